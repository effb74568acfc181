#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BASICSettings.h"
#include "basic/BASICProgramLister.h"
#include "basic/KeywordTables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A Spectrum/ZX81 line: big-endian number, little-endian length, body, end code.
Bytes Line(std::uint16_t number, const Bytes& body, std::uint8_t end = 0x0D) {
  const std::size_t length = body.size() + 1;
  Bytes line;
  line.reserve(length + 4);
  for (std::size_t value : {std::size_t{number} >> 8, std::size_t{number}, length, length >> 8}) {
    line.push_back(static_cast<std::uint8_t>(value));
  }
  for (std::uint8_t b : body) line.push_back(b);
  line.push_back(end);
  return line;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Texts(const std::vector<BASICLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

std::vector<std::string> ListSpectrum(const Bytes& area) {
  std::vector<BASICLine> lines;
  spectrum::ListProgram(memview(area), lines);
  return Texts(lines);
}

using Texts_ = std::vector<std::string>;  // expected listings

class BASICProgramLister : public ::testing::Test {
 protected:
  BASICListingSettings settings_{false, false, true};
};

const Bytes kPrint10{0xF5, '1', '0', 0x0E, 0x00, 0x00, 0x0A, 0x00, 0x00};  // PRINT 10 with its hidden 10

TEST_F(BASICProgramLister, ListsLinesWithTheirNumbers) {
  const Bytes area = Join({{0x00, 0x0A, 0x05, 0x00, 0xF5, 0x22, 0x41, 0x22, 0x0D},
                           Line(20, {'a', '=', '1'}),
                           Line(9999, {0xF3, 'a'}),
                           Line(16383, {0xE9})});
  std::vector<BASICLine> lines{{1, "kept"}};  // the listing is appended
  spectrum::ListProgram(memview(area), lines);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].line_number, 10u);
  EXPECT_EQ(lines[1].text, "  10 PRINT \"A\"");
  EXPECT_EQ(lines[2].text, "  20a=1");  // a plain character follows the number directly
  EXPECT_EQ(lines[3].text, "9999 NEXT a");
  EXPECT_EQ(lines[4].line_number, 16383u);
  EXPECT_EQ(lines[4].text, "16383 DIM ");
}

TEST_F(BASICProgramLister, StopsAtTheFirstImpossibleLineNumber) {
  EXPECT_EQ(ListSpectrum(Join({Line(10, {0xFB}), Line(0x4000, {0xFB}), Line(30, {0xFB})})), Texts_{"  10 CLS "});
  EXPECT_EQ(ListSpectrum(Join({Line(10, {0xFB}), {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}})), Texts_{"  10 CLS "});
  // Fewer than six bytes are no line at all, nor is a tail shorter than a header.
  EXPECT_TRUE(ListSpectrum({0x00, 0x0A, 0x01, 0x00, 0x0D}).empty());
  EXPECT_TRUE(ListSpectrum({}).empty());
  EXPECT_EQ(ListSpectrum(Join({Line(10, {0xFB}), {0x00, 0x14, 0x01, 0x00, 0x0D}})), Texts_{"  10 CLS "});
}

TEST_F(BASICProgramLister, ReportsLyingLengths) {
  // Zero length: the rest of the area is the line.
  EXPECT_EQ(ListSpectrum(Join({{0x00, 0x0A, 0x00, 0x00, 0xF5, '1', 0x0D}, Line(20, {0xF5, '2'})})),
            Texts_{"  10<<< 0-length line >>> PRINT 1\\013\\000\\020\\003\\000 PRINT 2"});
  // Longer than the rest: listed up to the end, and the listing ends.
  EXPECT_EQ(ListSpectrum(Join({Line(10, {0xF5, '1'}), {0x00, 0x14, 0xFF, 0x00, 0xF5, '2', 0x0D}})),
            (Texts_{"  10 PRINT 1", "  20<<< reported line length (255) exceeds remaining (3) >>> PRINT 2"}));
  // 9999 with the whole-memory length but not the anti-merge bytes.
  EXPECT_EQ(ListSpectrum({0x27, 0x0F, 0xFF, 0xFF, 0xF5, '1', 0x0D}),
            Texts_{"9999<<< reported line length (65535) exceeds remaining (3) >>> PRINT 1"});
}

TEST_F(BASICProgramLister, DetectsTheAntiMergeLine) {
  const Bytes area = Join({Line(10, {0xF5, '1'}), {0x27, 0x0F, 0xFF, 0xFF, 0x0D, 0x80}, Line(20, {0xFB})});
  std::vector<BASICLine> lines;
  spectrum::ListProgram(memview(area), lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].line_number, 9999u);
  EXPECT_EQ(lines[1].text, "9999<<< Tarrow Anti-Merge technology detected >>>");
}

TEST_F(BASICProgramLister, HiddenNumbers) {
  // The five bytes are never listed as codes (0xF5 would be PRINT).
  const Bytes area = Join({Line(10, kPrint10), Line(20, {0xF5, '3', 0x0E, 0x00, 0x00, 0xF5, 0x00, 0x00})});
  EXPECT_EQ(ListSpectrum(area), (Texts_{"  10 PRINT 10", "  20 PRINT 3"}));
  BASICListingSettings::Set(true, false, true);
  EXPECT_EQ(ListSpectrum(area), (Texts_{"  10 PRINT 10[10]", "  20 PRINT 3[245]"}));
  BASICListingSettings::Set(true, true, true);
  EXPECT_EQ(ListSpectrum(area), (Texts_{"  10 PRINT 10", "  20 PRINT 3[245]"}));
  // A marker whose bytes run past the end of the area.
  EXPECT_EQ(ListSpectrum(Line(30, {0xF5, '1', 0x0E, 0x00, 0x00})), Texts_{"  30 PRINT 1[Not Enough FP Data]"});
}

TEST_F(BASICProgramLister, HidesDataLines) {
  Bytes few_values{0xEA};  // REM, then 98 bytes of 9 values: 99 bytes of 10 values
  for (int i = 0; i < 98; ++i) few_values.push_back(static_cast<std::uint8_t>('A' + i % 9));
  Bytes many_values{0xEA};  // the same length with 20 values
  for (int i = 0; i < 98; ++i) many_values.push_back(static_cast<std::uint8_t>('A' + i % 19));
  Bytes code{0x3E};  // machine code straight after the number
  for (int i = 0; i < 98; ++i) code.push_back(static_cast<std::uint8_t>(0x80 + i % 12));

  const std::vector<std::string> listed =
      ListSpectrum(Join({Line(10, few_values), Line(20, many_values), Line(30, code)}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "  10 REM [99 bytes of data hidden by Glimmerbox]");
  EXPECT_EQ(listed[1].substr(0, 15), "  20 REM ABCDEF");
  EXPECT_EQ(listed[1].size(), 4u + 5u + 98u);
  EXPECT_EQ(listed[2], "  30>[99 bytes of data hidden by Glimmerbox]");

  BASICListingSettings::Set(false, false, false);
  EXPECT_EQ(ListSpectrum(Line(10, few_values))[0].substr(0, 15), "  10 REM ABCDEF");
}

TEST_F(BASICProgramLister, ZX81Programs) {
  // ZX81 codes: PRINT 245, digits from 28, hidden numbers behind 126, NEWLINE 118.
  const Bytes area = Join({Line(10, {245, 29, 28, 126, 0x00, 0x00, 0x0A, 0x00, 0x00}, 118),
                           Line(20, {245, 29, 126, 0x00, 0x00, 0x02, 0x00, 0x00}, 118),
                           {0x76, 0x76}});
  std::vector<BASICLine> lines;
  basic::ListProgram(memview(area), *zx81::GetKeywordTable(), 126, lines);
  EXPECT_EQ(Texts(lines), (Texts_{"  10 PRINT 10", "  20 PRINT 1"}));
  BASICListingSettings::Set(true, true, true);
  lines.clear();
  basic::ListProgram(memview(area), *zx81::GetKeywordTable(), 126, lines);
  EXPECT_EQ(Texts(lines), (Texts_{"  10 PRINT 10", "  20 PRINT 1[2]"}));
}

std::vector<std::string> ListZX80(const Bytes& area) {
  std::vector<BASICLine> lines;
  zx80::ListProgram(memview(area), lines);
  return Texts(lines);
}

TEST_F(BASICProgramLister, ZX80Programs) {
  // ZX80: number, codes, 118; no length field, no hidden numbers.
  EXPECT_EQ(ListZX80({0x00, 0x0A, 244, 38, 118, 0x00, 0x14, 254, 38, 39, 118}),
            (Texts_{"  10 PRINT A", "  20 REM AB"}));
  EXPECT_EQ(ListZX80({0x00, 0x0A, 236, 29, 28, 118, 0x00, 0x14, 244, 1, 38}),  // last line cut off
            (Texts_{"  10 GO TO 10", "  20 PRINT \"A"}));
  EXPECT_EQ(ListZX80({0x00, 0x0A, 244, 118, 0x40, 0x00, 254, 118}), Texts_{"  10 PRINT "});
  EXPECT_EQ(ListZX80({0x00, 0x0A, 118, 0x76}), Texts_{"  10"});
  EXPECT_TRUE(ListZX80({0x00, 0x0A, 118}).empty());  // shorter than 4 bytes
}

}  // namespace
