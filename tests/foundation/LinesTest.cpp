/*
 * Exercises the line helpers on in-memory text: splitting and counting, stopping a walk early,
 * reading fixed-width fields, comparing two texts line by line and normalising BASIC listings.
 * Most tests run a table of inputs with expected results and print the failing input. The local
 * Lines helper gathers what ForEachLine delivers, so the split and GetLineCount can be held to the
 * same expected list.
 */
#include "foundation/Lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  utils::ForEachLine(memview(text), [&](std::string_view& line, std::size_t index) {
    // The index is zero-based, so it equals the number of lines gathered before this one.
    EXPECT_EQ(index, lines.size());
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

using V = std::vector<std::string>;

TEST(Lines, SplitsOnLfCrAndCrLf) {
  const struct {
    std::string text;
    V lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\r", {""}},
      {"abc", {"abc"}},
      {"abc\n", {"abc"}},
      {"abc\n\n", {"abc", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"a\r", {"a"}},
      {"\n\nx", {"", "", "x"}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.text), c.lines) << testing::PrintToString(c.text);
    EXPECT_EQ(utils::GetLineCount(memview(c.text)), c.lines.size()) << testing::PrintToString(c.text);
  }
  // A null pointer counts as no lines even with a length of 10.
  EXPECT_EQ(utils::GetLineCount(memview(nullptr, 10)), 0u);
}

TEST(Lines, WalkStopsWhenTheCallbackSaysSo) {
  std::vector<std::string> seen;
  utils::ForEachLine(memview(std::string_view("one\ntwo\nthree\n")), [&](std::string_view& line, std::size_t) {
    seen.emplace_back(line);
    // The line is stored before the result is returned, so "two" is still seen although it ends
    // the walk; "three" never arrives.
    return line != "two";
  });
  EXPECT_EQ(seen, (V{"one", "two"}));
}

TEST(Lines, StringFromFixedField) {
  EXPECT_EQ(utils::StringFromFixedField("ABC\0XYZ", 7), "ABC");
  // With no NUL inside the width, the width itself cuts the text: 4 of the 8 characters remain.
  EXPECT_EQ(utils::StringFromFixedField("ABCDEFGH", 4), "ABCD");
  EXPECT_EQ(utils::StringFromFixedField("\0BC", 3), "");
  // The field is not NUL-terminated: nothing beyond the width is read.
  const char field[3] = {'X', 'Y', 'Z'};
  EXPECT_EQ(utils::StringFromFixedField(field, 3), "XYZ");
}

TEST(Lines, CompareStringsAsLines) {
  const struct {
    std::string a, b;
    utils::CompareStringAsLinesResult result;
    std::size_t countA, countB, index;
    const char* lineA;
    const char* lineB;
  } cases[] = {
      {"a\nb", "a\r\nb\r\n", utils::CompareStringAsLinesResult::equal, 2, 2, 0, "unset", "unset"},
      {"a\nb", "a\nc", utils::CompareStringAsLinesResult::different_line, 2, 2, 1, "b", "c"},
      {"a", "a\nb", utils::CompareStringAsLinesResult::different_line_count, 1, 2, 0, "unset", "unset"},
      {"", "", utils::CompareStringAsLinesResult::equal, 0, 0, 0, "unset", "unset"},
      {"x\ny", "x\nyy", utils::CompareStringAsLinesResult::different_line, 2, 2, 1, "y", "yy"},
  };
  for (const auto& c : cases) {
    // The 99s and "unset" show which outputs get written. Both counts and the index are set in
    // every case, the index to 0 when no differing line is reported, while the two line views
    // change only for different_line.
    std::size_t countA = 99, countB = 99, index = 99;
    std::string_view lineA = "unset", lineB = "unset";
    EXPECT_EQ(utils::CompareStringsAsLines(c.a.data(), c.a.size(), c.b.data(), c.b.size(), countA, countB, lineA,
                                           lineB, index),
              c.result)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_EQ(countA, c.countA);
    EXPECT_EQ(countB, c.countB);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(lineA, c.lineA);
    EXPECT_EQ(lineB, c.lineB);
  }
}

TEST(Lines, CompressBASICLines) {
  // Lines that do not start with a number after leading blanks vanish, runs of spaces shrink to
  // one, and spaces around a colon go. Letters become capitals even inside quotes, a doubled
  // backslash becomes a single one, and a tab after the line number stays.
  const struct {
    std::string text;
    std::string out;
  } cases[] = {
      {"  10  print  \"a\"  :  go to 10", "10 PRINT \"A\":GO TO 10\n"},
      {"\t20 let a = 1", "20 LET A = 1\n"},
      {"10 PRINT \"\\\\\"", "10 PRINT \"\\\"\n"},
      {"x10 print", ""},
      {"; a comment\n\n  \r\n30 cls\r\n40\tstop", "30 CLS\n40\tSTOP\n"},
      {"10 print \"\xA3\"", "10 PRINT \"\xA3\"\n"},  // the pound byte is not a letter
      {"10 a :: b", "10 A::B\n"},
  };
  for (const auto& c : cases) {
    const auto out = utils::CompressBASICLines(c.text.data(), c.text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << testing::PrintToString(c.text);
  }
}

}  // namespace
