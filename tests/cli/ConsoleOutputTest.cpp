// glimcli's console text: user-message lines, colours and the column layout
// of the name listers.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ConsoleOutput.h"

namespace {

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConsole(out_, err_, false); }
  // The streams go with the test: later tests print to the real ones.
  void TearDown() override {
    Console().quiet = false;
    SetConsole(std::cout, std::cerr, false);
  }
  std::string Out() const { return out_.str(); }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ConsoleOutputTest, UserLinesSplitAtEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {"one\r\ntwo\rthree\n", "[USER] one\n[USER] two\n[USER] three\n"},
      {"a\n\nb", "[USER] a\n[USER] \n[USER] b\n"},
      {"", ""},
      {"\r\n", "[USER] \n"},
      {"last line without end", "[USER] last line without end\n"},
  };
  for (const Case& c : cases) {
    out_.str("");
    ShowUserLine(c.text);
    EXPECT_EQ(Out(), c.printed) << c.text;
  }
}

TEST_F(ConsoleOutputTest, LineCallbackCanStopEarly) {
  std::vector<std::string> seen;
  ForEachLine("1\n2\n3\n", [&](std::string_view line, std::size_t number) {
    seen.emplace_back(std::string(line) + "@" + std::to_string(number));
    return number < 1;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1@0", "2@1"}));
}

// Warnings and errors go to standard error, the rest to standard output;
// --quiet drops only the information messages.
TEST_F(ConsoleOutputTest, ProblemsGoToTheErrorStreamAndQuietDropsOnlyInformation) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    out_.str("");
    err_.str("");
    Console().quiet = quiet;
    ShowUserMessage("info", 0);
    ShowUserMessage("warn", 1);
    ShowUserMessage("err", 2);
    ShowUserMessage("done", 3);
    EXPECT_EQ(Out(), quiet ? "[USER] done\n" : "[USER] info\n[USER] done\n");
    EXPECT_EQ(err_.str(), "[USER] warn\n[USER] err\n");
  }
}

// Each stream is coloured only when it is a terminal itself.
TEST_F(ConsoleOutputTest, ColoursAreAnsiOnATerminalOnly) {
  ShowUserMessage("plain", 2);
  EXPECT_EQ(err_.str(), "[USER] plain\n");
  err_.str("");
  SetConsole(out_, err_, true, false);
  ShowUserMessage("bad", 2);
  ShowUserMessage("fine", 0);
  out_ << ConsoleYellow << "y" << ConsoleDefaultColour;
  EXPECT_EQ(err_.str(), "[USER] bad\n");
  EXPECT_EQ(Out(), "\x1b[93m[USER] fine\n\x1b[0m\x1b[93my\x1b[0m");
  out_.str("");
  err_.str("");
  SetConsole(out_, err_, false, true);
  ShowUserMessage("bad", 2);
  ShowUserMessage("", 1);  // colour set and restored, no line
  EXPECT_EQ(err_.str(), "\x1b[91m[USER] bad\n\x1b[0m\x1b[95m\x1b[0m");
  EXPECT_EQ(Out(), "");
}

TEST_F(ConsoleOutputTest, ColumnsFillTopToBottomThenLeftToRight) {
  // Ten names of up to 8 characters in 80 columns: 8 columns, 2 rows; the
  // last name of a row is padded unless it sits in the last column.
  std::vector<std::string> storage = {"jjjjjjjj", "b", "c", "d", "e", "f", "g", "h", "i", "a"};
  std::vector<std::string_view> names(storage.begin(), storage.end());
  PrintHeadingAndColumns(names, 80, "Names:");
  EXPECT_EQ(Out(),
            "Names: (10 items)\n"
            "-----------------\n"
            "a         c         e         g         i         \n"
            "b         d         f         h         jjjjjjjj  \n"
            "\n");
}

TEST_F(ConsoleOutputTest, ColumnEdgeCases) {
  std::vector<std::string_view> none;
  PrintHeadingAndColumns(none, 80, "Empty:");
  EXPECT_EQ(Out(), "Empty: (0 items)\n----------------\n");

  out_.str("");
  // Wider than the console: one name a line, no padding; sorting is by bytes.
  std::vector<std::string_view> wide = {"longer_than_width", "Zed", "abc"};
  PrintHeadingAndColumns(wide, 10, "T");
  EXPECT_EQ(Out(), "T (3 items)\n-----------\nZed\nabc\nlonger_than_width\n\n");

  out_.str("");
  std::vector<std::string_view> six = {"1", "2", "3", "4", "5", "6"};
  PrintHeadingAndColumns(six, 12, "S");  // room for 4 columns: 2 rows of 3
  EXPECT_EQ(Out(), "S (6 items)\n-----------\n1  3  5  \n2  4  6  \n\n");
}

}  // namespace
