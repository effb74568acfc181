#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic/BASICVariablesLister.h"
#include "basic/KeywordTables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pairs = std::vector<BASICVariableText>;

// Five-byte small integers (0 to 65535).
Bytes Int(unsigned value) {
  return {0x00, 0x00, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0x00};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Pairs List(const Bytes& area, Model model = Model::spectrum_48k) {
  Pairs pairs;
  basic::ListVariables(memview(area), pairs, *GetBASICKeywordTable(model), model);
  return pairs;
}

TEST(BASICVariablesLister, SpectrumNumbersAndStrings) {
  EXPECT_EQ(List({0x61, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x80}), (Pairs{{"a", "10"}}));
  EXPECT_EQ(List(Join({{0x42, 3, 0}, {'X', 'Y', 'Z'}, {0x43, 0, 0}, {0x44, 2, 0, 0xF5, 0x60}, {0x80}})),
            (Pairs{{"b$", "\"XYZ\""}, {"c$", "\"\""}, {"d$", "\" PRINT {UKP}\""}}));
  // Long names: further letters up to the one with bit 7; a digit 1 shows as q.
  EXPECT_EQ(List(Join({{0xA1, 0x62, 0x63, 0xB1}, Int(7), {0x80}})), (Pairs{{"abcq", "7"}}));
  EXPECT_EQ(List(Join({{0x7A}, {0x81, 0x40, 0, 0, 0}})), (Pairs{{"z", "1.500000"}}));  // no end marker
}

TEST(BASICVariablesLister, StringLongerThanTheAreaListsEmpty) {
  // The walk goes on from the byte after the length.
  EXPECT_EQ(List(Join({{0x42, 200, 0}, {0x61}, Int(7), {0x80}})), (Pairs{{"b$", "\"\""}, {"a", "7"}}));
}

TEST(BASICVariablesLister, Arrays) {
  // a(2,3): total length 1 + 2 x 2 + 5 x 6, elements with the last subscript fastest.
  Bytes numeric{0x81, 35, 0, 2, 2, 0, 3, 0};
  for (unsigned v = 1; v <= 6; ++v) numeric = Join({numeric, Int(v * 10)});
  EXPECT_EQ(
      List(Join({numeric, {0x80}})),
      (Pairs{
          {"a(1,1)", "10"}, {"a(1,2)", "20"}, {"a(1,3)", "30"}, {"a(2,1)", "40"}, {"a(2,2)", "50"}, {"a(2,3)", "60"}}));
  // c$(2,2) holding A, B, C and PRINT.
  EXPECT_EQ(List({0xC3, 9, 0, 2, 2, 0, 2, 0, 'A', 'B', 'C', 0xF5, 0x80}),
            (Pairs{{"c$(1,1)", "\"A\""}, {"c$(1,2)", "\"B\""}, {"c$(2,1)", "\"C\""}, {"c$(2,2)", "\" PRINT \""}}));
  // One dimension of three.
  EXPECT_EQ(List({0xD8, 6, 0, 1, 3, 0, 'x', 'y', 'z', 0x80}),
            (Pairs{{"x$(1)", "\"x\""}, {"x$(2)", "\"y\""}, {"x$(3)", "\"z\""}}));
}

TEST(BASICVariablesLister, MalformedArraysEndTheWalk) {
  const Bytes before = Join({{0x61}, Int(1)});
  const Bytes after = Join({{0x62}, Int(2), {0x80}});
  const Bytes bad[] = {
      {0xC3, 10, 0, 2, 2, 0, 2, 0, 'A', 'B', 'C', 'D', 'E'},  // total disagrees with the sizes
      {0xC3, 9, 0, 2, 2, 0, 0, 0, 'A', 'B', 'C', 'D'},        // a size of 0
      {0xC3, 9, 0, 0, 2, 0, 2, 0, 'A', 'B', 'C', 'D'},        // no dimensions
      {0xC3, 0xFF, 0xFF, 2, 2, 0, 2, 0, 'A', 'B', 'C', 'D'},  // total beyond the area
      {0xC3, 5, 0, 2, 0x2C, 0x01, 0x2C, 0x01, 'A'},           // 300 x 300 elements
      {0x81, 11, 0, 1, 2, 0, 0, 0, 0, 0, 0},                  // too few elements for the sizes
  };
  for (const Bytes& array : bad) {
    EXPECT_EQ(List(Join({before, array, after})), (Pairs{{"a", "1"}})) << array.size();
  }
  EXPECT_EQ(List(Join({before, {0xC3, 9, 0, 2}})), (Pairs{{"a", "1"}}));  // cut short
  // A numeric array of more than 12800 elements (over 64000 bytes) is refused too.
  Bytes big{0x81, 0, 0, 1, 0x01, 0x32};  // one dimension of 12801
  const std::size_t total = 1 + 2 + 5 * 12801;
  big[1] = static_cast<std::uint8_t>(total);
  big[2] = static_cast<std::uint8_t>(total >> 8);
  big.resize(big.size() + 5 * 12801);
  EXPECT_TRUE(List(big).empty());
}

TEST(BASICVariablesLister, ForLoops) {
  const Bytes loop = Join({{0xE9}, Int(1), Int(10), Int(1), {20, 0, 2}});
  EXPECT_EQ(List(Join({loop, {0x80}})), (Pairs{{"i", "FOR 1 TO 10 STEP 1 @ line 20:2"}}));
  EXPECT_EQ(List(Join({loop, {0x80}}), Model::spectrum_16k), (Pairs{{"i", "FOR 1 TO 10 STEP 1 @ line 20:2"}}));
  EXPECT_EQ(List(Join({loop, {0x80}}), Model::spectrum_plus3), (Pairs{{"i", "FOR 1 TO 10 STEP 1 @ line 20:2"}}));
  // Without the statement byte at the end of the area.
  EXPECT_EQ(List(Join({{0xE9}, Int(1), Int(10), Int(1), {20, 0}})), (Pairs{{"i", "FOR 1 TO 10 STEP 1 @ line 20"}}));
  // Too short for value, limit, step and line.
  EXPECT_TRUE(List(Join({{0xE9}, Int(1), Int(10), Int(1), {20}})).empty());
}

TEST(BASICVariablesLister, ZX81) {
  // ZX81 letters: A is code 38 (low bits 6), I code 46; no statement byte after a FOR.
  const Bytes area = Join({{0xEE},
                           Int(1),
                           Int(10),
                           Int(1),
                           {20, 0},
                           {0x66},
                           Int(5),
                           {0x46, 2, 0, 45, 46},
                           {0xA6, 0x27, 0x1C | 0x80},
                           Int(3),
                           {0x80}});
  EXPECT_EQ(List(area, Model::zx81), (Pairs{{"I", "FOR 1 TO 10 STEP 1 @ line 20"},
                                            {"A", "5"},
                                            {"A$", "\"HI\""},
                                            {"ABW", "3"}}));  // a digit 0 in a name shows as W
}

TEST(BASICVariablesLister, EndsAtKindsZeroAndOne) {
  EXPECT_TRUE(List({0x01, 0x61, 0, 0, 1, 0, 0}).empty());
  EXPECT_TRUE(List({0x3F, 0x61, 0, 0, 1, 0, 0}).empty());
  EXPECT_TRUE(List({0x80, 0x61, 0, 0, 1, 0, 0}).empty());
  EXPECT_TRUE(List({}).empty());
  EXPECT_TRUE(List({0x61, 0, 0, 1, 0}).empty());  // a number one byte short
  Pairs kept{{"x", "y"}};                         // results are appended
  basic::ListVariables(memview(Join({{0x61}, Int(3)})), kept, *spectrum::GetKeywordTable48(), Model::spectrum_48k);
  EXPECT_EQ(kept, (Pairs{{"x", "y"}, {"a", "3"}}));
}

Pairs ListZX80(const Bytes& area) {
  Pairs pairs;
  zx80::ListVariables(memview(area), pairs, *GetBASICKeywordTable(Model::zx80));
  return pairs;
}

TEST(BASICVariablesLister, ZX80) {
  // ZX80 letters: A is code 38 (low bits 6); values are 16-bit integers.
  EXPECT_EQ(ListZX80({0x66, 0x0A, 0x00, 0xA6, 2, 1, 0, 2, 0, 0xFB, 0xFF, 0x80}),
            (Pairs{{"A", "10"}, {"A(0)", "1"}, {"A(1)", "2"}, {"A(2)", "-5"}}));
  EXPECT_EQ(ListZX80({0x46, 39, 40 | 0x80, 0x00, 0x80, 0x86, 45, 46, 1, 0xE6, 1, 0, 10, 0, 20, 0, 0x80}),
            (Pairs{{"ABC", "-32768"}, {"A$", "\"HI\""}, {"A", "FOR 1 TO 10 @ line 20"}}));
  EXPECT_EQ(ListZX80({0x86, 45, 46, 47}), (Pairs{{"A$", "\"HIJ\""}}));  // string cut off by the end
  EXPECT_TRUE(ListZX80({0x86, 45, 1}).empty());                         // shorter than 3 bytes
  EXPECT_TRUE(ListZX80({0xC6, 0, 0, 0}).empty());                       // kind 6 ends the walk
  EXPECT_TRUE(ListZX80({0xA6, 2, 1, 0, 2, 0}).empty());                 // array one value short
  EXPECT_EQ(ListZX80({0x66, 0x0A, 0x00, 0x66, 0x0A}), (Pairs{{"A", "10"}}));
  EXPECT_EQ(ListZX80({0xE6, 1, 0, 10, 0, 0xFF, 0xFF}), (Pairs{{"A", "FOR 1 TO 10 @ line 65535"}}));
}

TEST(BASICVariablesLister, ReadInt16AsText) {
  const Bytes bytes{0xFB, 0xFF, 0x00, 0x80, 0x01};
  memview view(bytes);
  EXPECT_EQ(basic::ReadInt16AsText(view), "-5");
  EXPECT_EQ(basic::ReadInt16AsText(view), "-32768");
  EXPECT_EQ(basic::ReadInt16AsText(view), "");
  EXPECT_EQ(view.size(), 1u);
}

}  // namespace
