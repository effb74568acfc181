// The Spectrum tokeniser and program lister against Debian's zmakebas (BASIC
// text to a TAP file) and listbasic (fuse-emulator-utils, a TAP file to text).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BASICSettings.h"
#include "ReferenceTools.h"
#include "basic/BASICProgramLister.h"
#include "basic/KeywordTables.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

using reftools::ReadLines;
using reftools::RunTool;

// The listing format of this lister, written so that zmakebas reads it back:
// plain space keeping, no VAL$ (zmakebas makes it VAL and "$").
const Lines kSource{
    "  10 REM hello there",
    "  20 PRINT \"A\";a$;AT 1,2;TAB 3",
    "  30 LET total=1: GO TO 10",
    "  40 IF INKEY$=\"\" THEN GO SUB 100",
    "  50 DATA 1.5,-3,1e5,BIN 101,65535,65536",
    "  60 FOR i=1 TO 10 STEP 2: NEXT i",
    "  70 PRINT PI*2 OR 1<=2<>3>=4",
    "  80 DEF FN f(x)=x*x: PRINT FN f(3)",
    "  90 BORDER 0: PAPER 7: INK 0: CLS ",
    " 100 RETURN ",
    " 110 REM AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDEEEEEEEEEEFFFFFFFFFFGGGGGGGGGGHHHHHHHHHHIIIIIIIIIIJJJJJJJJJJ",
    " 120 PRINT CODE \"A\";SCREEN$ (1,2);ATTR (1,2);USR 3;\"print\"",
    " 130 OPEN #4,\"p\": CLOSE #4: RANDOMIZE USR 0",
    "9999 STOP ",
};

class BASICReferenceTools : public ::testing::Test {
 protected:
  void SetUp() override {
    GLIM_REQUIRE_TOOL("zmakebas");
    std::ofstream(dir_ / "program.bas") << [] {
      std::string text;
      for (const auto& line : kSource) text += line + "\n";
      return text;
    }();
    ASSERT_EQ(RunTool({"zmakebas", "-o", (dir_ / "program.tap").string(), (dir_ / "program.bas").string()},
                      dir_ / "zmakebas.out"),
              0);
    program_ = reftools::TapProgramBytes(testsupport::ReadAll(dir_ / "program.tap"));
    ASSERT_FALSE(program_.empty());
  }

  static Lines List(const Bytes& program) {
    std::vector<BASICLine> lines;
    spectrum::ListProgram(memview(program), lines);
    Lines texts;
    for (const auto& l : lines) texts.push_back(l.text);
    return texts;
  }

  // Offset of the first hidden-number marker after `digits` in the program.
  std::size_t MarkerAfter(const std::string& digits) const {
    const std::string text(program_.begin(), program_.end());
    return text.find(digits + '\x0E') + digits.size();
  }

  testsupport::TempDir dir_;
  Bytes program_;
  BASICListingSettings settings_{false, false, false};
};

TEST_F(BASICReferenceTools, ProgramsListAsTheirSource) {
  EXPECT_EQ(List(program_), kSource);
  // Line 110 carries 100 bytes of ten values: with data hiding on it shows a note.
  BASICListingSettings::Set(false, false, true);
  Lines expected = kSource;
  expected[10] = " 110 REM [101 bytes of data hidden by Glimmerbox]";
  EXPECT_EQ(List(program_), expected);
}

TEST_F(BASICReferenceTools, TokeniserMatchesZmakebas) {
  // Each line of the program, without its hidden numbers and end code, is what
  // the tokeniser makes of the listed text after the number field.
  const BASICKeywordTable& table = *spectrum::GetKeywordTable48();
  std::size_t p = 0;
  for (const std::string& source : kSource) {
    ASSERT_LE(p + 4, program_.size());
    const std::size_t length = program_[p + 2] | program_[p + 3] << 8;
    Bytes expected;
    for (std::size_t i = p + 4; i < p + 4 + length - 1; ++i) {
      if (program_[i] == 0x0E) {
        i += 5;  // the marker and the five bytes
        continue;
      }
      expected.push_back(program_[i]);
    }
    p += 4 + length;
    Bytes tokens;
    EXPECT_EQ(table.Tokenise(source.substr(4), tokens, Model::spectrum_48k), Status::ok);
    EXPECT_EQ(tokens, expected) << source;
  }
}

TEST_F(BASICReferenceTools, ListingMatchesListbasic) {
  GLIM_REQUIRE_TOOL("listbasic");
  ASSERT_EQ(RunTool({"listbasic", (dir_ / "program.tap").string()}, dir_ / "listbasic.out"), 0);
  // listbasic right-aligns the number in five columns, this lister in four.
  const auto trim_front = [](Lines lines) {
    for (auto& l : lines) l.erase(0, l.find_first_not_of(' '));
    return lines;
  };
  EXPECT_EQ(trim_front(List(program_)), trim_front(ReadLines(dir_ / "listbasic.out")));
}

TEST_F(BASICReferenceTools, HiddenNumbersThatDifferFromTheirDigits) {
  BASICListingSettings::Set(true, true, false);
  // zmakebas stores the true values, so only the exponent form stands out.
  Lines expected = kSource;
  expected[4] = "  50 DATA 1.5,-3,1e5[100000.000000],BIN 101,65535,65536";
  EXPECT_EQ(List(program_), expected);

  // GO TO 10 made to jump to 20, and BIN 101 made 6.
  program_[MarkerAfter("10") + 3] = 20;
  program_[MarkerAfter("101") + 3] = 6;
  expected[2] = "  30 LET total=1: GO TO 10[20]";
  expected[4] = "  50 DATA 1.5,-3,1e5[100000.000000],BIN 101[6],65535,65536";
  EXPECT_EQ(List(program_), expected);

  BASICListingSettings::Set(true, false, false);
  EXPECT_EQ(List(program_)[5], "  60 FOR i=1[1] TO 10[10] STEP 2[2]: NEXT i");
}

TEST_F(BASICReferenceTools, ProtectionTricks) {
  // Anti-merge line appended: the listing ends with it.
  Bytes merged = program_;
  merged.insert(merged.end(), {0x27, 0x0F, 0xFF, 0xFF, 0x0D, 0x80, 0x00, 0x0A, 0x02, 0x00, 0xFB, 0x0D});
  Lines expected = kSource;
  expected.push_back("9999<<< Tarrow Anti-Merge technology detected >>>");
  EXPECT_EQ(List(merged), expected);

  // The last line (9999 STOP, 6 bytes) with a length of 0, then one too long.
  const std::size_t last = program_.size() - 6;
  ASSERT_EQ(program_[last + 4], 0xE2);
  Bytes zero = program_;
  zero[last + 2] = 0;
  expected = kSource;
  expected.back() = "9999<<< 0-length line >>> STOP ";
  EXPECT_EQ(List(zero), expected);
  Bytes overlong = program_;
  overlong[last + 3] = 0x7F;
  expected.back() = "9999<<< reported line length (32514) exceeds remaining (2) >>> STOP ";
  EXPECT_EQ(List(overlong), expected);
}

}  // namespace
