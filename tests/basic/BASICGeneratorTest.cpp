// The BASIC program generator: line formats, hidden numbers, errors, a
// comparison with Debian's zmakebas, and the ZX80/ZX81 loader programs read
// back through the program lister.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BASICSettings.h"
#include "ReferenceTools.h"
#include "basic/BASICGenerator.h"
#include "basic/BASICProgramLister.h"
#include "basic/KeywordTables.h"
#include "basic/ZX8xLoaderProgram.h"
#include "foundation/ProductInfo.h"
#include "support/TestData.h"

namespace {

// The build's revision as the loaders' REM line lists it: upper case, in
// round brackets.
std::string ListedCommit() {
  // ProductCommit stands in square brackets.
  std::string text = "(";
  // Cuts off the first and last character, the square brackets, and raises just the letters a to
  // f, so "[1a2f]" becomes "(1A2F)".
  for (const char c : ProductCommit.substr(1, ProductCommit.size() - 2))
    text += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  return text + ")";
}

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Takes the keyword table and the line format from the same model, so the tokens and the layout
// around them cannot belong to different machines.
BASICGenerator MakeGenerator(Model model) { return BASICGenerator(GetBASICKeywordTable(model), model); }

// Picks the lister by model and keeps the text of each line. Models other than the ZX81 and ZX80
// are read as Spectrum programs, so a program of another family would be misread, not refused.
Lines List(const Bytes& program, Model model) {
  std::vector<BASICLine> lines;
  if (model == Model::zx81) {
    basic::ListProgram(memview(program), *zx81::GetKeywordTable(), 126, lines);
  } else if (model == Model::zx80) {
    zx80::ListProgram(memview(program), lines);
  } else {
    spectrum::ListProgram(memview(program), lines);
  }
  Lines texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

// Pins the stored bytes themselves, where most of the other tests look at a listing. The line
// number is stored high byte first, but the length after it low byte first.
TEST(BASICGenerator, FirstLinesHaveTheStoredForm) {
  BASICGenerator spectrum = MakeGenerator(Model::spectrum_48k);
  spectrum.AddLine("CLEAR 25999");
  // The length 0D is 13 and counts all that follows it: the token, five digits, the marker 0E,
  // five bytes of hidden number and the line end. 25999 is 0x658F, stored as 8F 65 within those
  // five bytes.
  EXPECT_EQ(spectrum.GetProgram(), (Bytes{0x00, 0x0A, 0x0D, 0x00, 0xFD, '2', '5', '9', '9', '9', 0x0E, 0x00, 0x00,
                                          0x8F, 0x65, 0x00, 0x0D}));

  BASICGenerator zx81 = MakeGenerator(Model::zx81);
  zx81.AddLine("PRINT 5");
  // Here the hidden number is floating point even for a whole number: 5 is 0.625 times 2 to the
  // power of 3, so the exponent byte is 80 + 3 and the mantissa A0 is stored as 20, without its
  // top bit. The length 9 again includes the line end.
  EXPECT_EQ(zx81.GetProgram(),
            (Bytes{0x00, 0x0A, 0x09, 0x00, 0xF5, 0x21, 0x7E, 0x83, 0x20, 0x00, 0x00, 0x00, 0x76}));

  // The ZX80 keeps no length and no hidden numbers.
  BASICGenerator zx80 = MakeGenerator(Model::zx80);
  zx80.AddLine("PRINT 5");
  Bytes tokens;
  // The expected tokens come from the keyword table itself, so this part checks just the frame
  // that the generator puts round them.
  ASSERT_EQ(GetBASICKeywordTable(Model::zx80)->Tokenise("PRINT 5", tokens, Model::zx80), Status::ok);
  Bytes expected{0x00, 0x0A};
  expected.insert(expected.end(), tokens.begin(), tokens.end());
  expected.push_back(0x76);
  EXPECT_EQ(zx80.GetProgram(), expected);
  EXPECT_EQ(List(zx80.GetProgram(), Model::zx80), Lines{"  10 PRINT 5"});
}

// The settings object is passed to neither MakeGenerator nor List, but it has to stay: the
// brackets in the expected texts depend on it.
TEST(BASICGenerator, HiddenNumbersFollowTheDigitsTheyStandFor) {
  // The listing shows each hidden number in brackets after its digits.
  BASICListingSettings settings(true, false, false);
  struct Case {
    Model model;
    const char* text;
    const char* listed;
  };
  // Digits in a string get no hidden number, nor do those after a REM that opens the line. The
  // Spectrum rows list whole numbers plainly and the ZX81 rows with six decimals, in line with the
  // two stored forms.
  const Case cases[] = {
      {Model::spectrum_48k, "FOR i=1 TO 10: NEXT i", "  10 FOR i=1[1] TO 10[10]: NEXT i"},
      {Model::zx81, "FOR I=1 TO 10", "  10 FOR I=1[1.000000] TO 10[10.000000]"},
      {Model::spectrum_48k, "REM 42: PRINT 7", "  10 REM 42: PRINT 7"},
      {Model::zx81, "REM 42", "  10 REM 42"},
      {Model::spectrum_48k, "PRINT 1: REM 42", "  10 PRINT 1[1]: REM 42[42]"},
      {Model::spectrum_48k, "PRINT \"12\";3", "  10 PRINT \"12\";3[3]"},
      {Model::zx81, "PRINT \"12\";3", "  10 PRINT \"12\";3[3.000000]"},
      // An apostrophe inside a string leaves the rest of the line quoted.
      {Model::spectrum_48k, "PRINT \"it's\";3", "  10 PRINT \"it's\";3"},
      {Model::spectrum_48k, "LET a1=1.5", "  10 LET a1[1]=1[1].5[5]"},
      {Model::spectrum_48k, "GO TO 65535", "  10 GO TO 65535[65535]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BASICGenerator generator = MakeGenerator(c.model);
    generator.AddLine(c.text);
    EXPECT_EQ(List(generator.GetProgram(), c.model), Lines{c.listed});
  }
}

// A refused line must not leave half its bytes behind or use up a line number: after "PRINT 1" the
// last number stays 10 and the next 20.
TEST(BASICGenerator, RefusedLinesLeaveTheProgramAsItWas) {
  for (const Model model : {Model::spectrum_48k, Model::zx81}) {
    BASICGenerator generator = MakeGenerator(model);
    generator.AddLine("PRINT 1");
    const Bytes before = generator.GetProgram();
    const struct {
      const char* text;
      const char* error;
    } refused[] = {{"", "Empty BASIC line"}, {"LET A=70000", "Number out of range"},
                   {"PRINT 99999999999", "Number out of range"}};
    for (const auto& r : refused) {
      SCOPED_TRACE(r.text);
      try {
        generator.AddLine(r.text);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), r.error);
      }
      EXPECT_EQ(generator.GetProgram(), before);
      EXPECT_EQ(generator.GetLastLineNumber(), 10);
      EXPECT_EQ(generator.GetNextLineNumber(), 20);
    }
  }
}

// Eleven lines take the numbers from two digits to three, which also shows that the listing pads
// them to four columns.
TEST(BASICGenerator, LinesAreNumberedInTens) {
  BASICGenerator generator = MakeGenerator(Model::spectrum_48k);
  for (int i = 0; i < 11; ++i) generator.AddLine("STOP");
  const Lines listed = List(generator.GetProgram(), Model::spectrum_48k);
  ASSERT_EQ(listed.size(), 11u);
  EXPECT_EQ(listed.front(), "  10 STOP ");
  EXPECT_EQ(listed.back(), " 110 STOP ");
  EXPECT_EQ(generator.GetLastLineNumber(), 110);
  EXPECT_EQ(generator.GetNextLineNumber(), 120);

  // A model outside the three families adds nothing.
  BASICGenerator ace = MakeGenerator(Model::ace);
  ace.AddLine("STOP");
  EXPECT_TRUE(ace.GetProgram().empty());
}

// The same source goes through both programs. The generator numbers its lines itself, while the
// text file needs the numbers written out, so the counter here has to follow the generator's steps
// of ten from 10.
TEST(BASICGenerator, SpectrumProgramsMatchZmakebas) {
  GLIM_REQUIRE_TOOL("zmakebas");
  const Lines source{
      "CLEAR 25999",
      "LOAD \"\" CODE 26000,300",
      "RANDOMIZE USR 26000",
      "PRINT AT 10,5;\"HELLO 123\";TAB 3",
      "FOR i=1 TO 10 STEP 2: PRINT i: NEXT i",
      "REM 42 stays as typed",
      "IF INKEY$=\"\" THEN GO TO 70",
      "POKE 23606,0: BORDER 1: PAPER 7: INK 0",
      "DATA 0,1,255,256,65535",
  };
  BASICGenerator generator = MakeGenerator(Model::spectrum_48k);
  testsupport::TempDir dir;
  {
    // The inner block closes the file, and so writes it out in full, before zmakebas reads it.
    std::ofstream text(dir.Path() / "program.bas");
    int number = 10;
    for (const std::string& line : source) {
      generator.AddLine(line);
      text << number << " " << line << "\n";
      number += 10;
    }
  }
  ASSERT_EQ(reftools::RunTool({"zmakebas", "-o", (dir.Path() / "program.tap").string(),
                               (dir.Path() / "program.bas").string()},
                              dir.Path() / "zmakebas.out"),
            0);
  const Bytes reference = reftools::TapProgramBytes(testsupport::ReadAll(dir.Path() / "program.tap"));
  ASSERT_FALSE(reference.empty());
  BASICListingSettings settings(false, false, false);
  const Lines listed = List(generator.GetProgram(), Model::spectrum_48k);
  EXPECT_EQ(listed.size(), source.size());
  // Comparing listings first gives a readable difference; the byte comparison after it is the
  // stricter check and also covers lengths and hidden numbers.
  EXPECT_EQ(listed, List(reference, Model::spectrum_48k));
  EXPECT_EQ(generator.GetProgram(), reference);
}

TEST(ZX8xLoaderProgram, ZX81LoaderListsAsItsBASIC) {
  const Bytes code{0x3E, 0x07, 0xC9};
  BASICGenerator generator = MakeGenerator(Model::zx81);
  const std::uint16_t address = zx81::GenerateLoaderProgram(generator, code, 1);
  const Bytes& program = generator.GetProgram();
  BASICGenerator first = MakeGenerator(Model::zx81);
  first.AddLine(basic::GetLoaderProducerLine());
  const std::size_t p = first.GetProgram().size();
  // ZX81 programs start at 0x407D. The code lies behind the producer line of p bytes and five
  // more: two of line number, two of length and the REM token.
  EXPECT_EQ(address, 0x407D + p + 5);

  // Line 20: number, length 5, REM, the code, the line end.
  ASSERT_GE(program.size(), p + 9);
  EXPECT_EQ(Bytes(program.begin() + static_cast<std::ptrdiff_t>(p), program.begin() + static_cast<std::ptrdiff_t>(p + 9)),
            (Bytes{0, 20, 5, 0, 0xEA, 0x3E, 0x07, 0xC9, 0x76}));

  BASICListingSettings settings(false, false, false);
  const Lines listed = List(program, Model::zx81);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "  10 REM MADE BY GLIMMERBOX 2.0.0 " + ListedCommit());
  EXPECT_EQ(listed[2], "  30 RAND USR VAL \"" + std::to_string(address) + "\"");

  // Without code the program is the producer line alone, at the same address.
  BASICGenerator empty = MakeGenerator(Model::zx81);
  // The address depends on the producer line and not on the code, so it can be asked for before
  // there is any code to place.
  EXPECT_EQ(zx81::GenerateLoaderProgram(empty, {}, 1), address);
  EXPECT_EQ(empty.GetProgram(), first.GetProgram());
}

// Runs each call style through the same checks. The code is the last thing in the program apart
// from one closing byte, so its length does not influence its address.
TEST(ZX8xLoaderProgram, ZX80LoaderHidesTheCodeBehindTheProgramEnd) {
  const Bytes code{0x01, 0x02, 0x03, 0x04};
  struct Case {
    int style;
    const char* call;
    std::size_t digitsAt;  // offset of the address's digits in line 20
  };
  const Case cases[] = {{0, "  20 PRINT USR(", 7}, {1, "  20 RANDOMISE USR(", 7}, {2, "  20 LET R=USR(", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    BASICGenerator generator = MakeGenerator(Model::zx80);
    const std::uint16_t address = zx80::GenerateLoaderProgram(generator, code, c.style);
    const Bytes& program = generator.GetProgram();
    // ZX80 programs start at 0x4028, so taking that off turns the machine address into an offset
    // in the program bytes.
    const std::size_t codeAt = address - 0x4028u;
    ASSERT_EQ(program.size(), codeAt + code.size() + 1);
    EXPECT_EQ(Bytes(program.begin() + static_cast<std::ptrdiff_t>(codeAt), program.end() - 1), code);
    EXPECT_EQ(program[codeAt - 2], 0x76);  // the REM line ends early
    EXPECT_EQ(program[codeAt - 1], 0x80);  // and the program ends there

    // The machine target starts code where the loader without code says.
    BASICGenerator empty = MakeGenerator(Model::zx80);
    EXPECT_EQ(zx80::GenerateLoaderProgram(empty, {}, c.style), address);

    const Lines listed = List(program, Model::zx80);
    ASSERT_GE(listed.size(), 4u);
    EXPECT_EQ(listed[0], "  10 REM MADE BY GLIMMERBOX 2.0.0 " + ListedCommit());
    EXPECT_EQ(listed[1], c.call + std::to_string(address) + ")");
    EXPECT_EQ(listed[2], "  30 STOP ");
    // The digits stand where the style puts them, two bytes of line number in.
    BASICGenerator producer = MakeGenerator(Model::zx80);
    producer.AddLine(basic::GetLoaderProducerLine());
    Bytes digits;
    GetBASICKeywordTable(Model::zx80)->Tokenise(std::to_string(address), digits, Model::zx80);
    // The call is the second line, so its digits are looked for behind the producer line. Five
    // bytes are compared because an address above 0x4028, 16424, has five digits.
    const std::size_t at = producer.GetProgram().size() + c.digitsAt;
    EXPECT_EQ(Bytes(program.begin() + static_cast<std::ptrdiff_t>(at), program.begin() + static_cast<std::ptrdiff_t>(at + 5)),
              digits);
  }
}

}  // namespace
