#include "platform/Console.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Console, AttributesMapToAnsiForegroundColours) {
  const struct {
    std::uint16_t attribute;
    const char* ansi;
  } cases[] = {
      {10, "\x1b[92m"},    // bright green
      {11, "\x1b[96m"},    // bright cyan
      {12, "\x1b[91m"},    // bright red
      {13, "\x1b[95m"},    // bright magenta
      {14, "\x1b[93m"},    // bright yellow
      {0x1E, "\x1b[93m"},  // yellow on the console's blue background: the background stays
      {0xFA, "\x1b[92m"},
      {7, "\x1b[37m"},
      {1, "\x1b[34m"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::AnsiForeground(c.attribute), c.ansi) << c.attribute;
  EXPECT_EQ(platform::ColourText(12, "error", true), "\x1b[91merror\x1b[0m");
  EXPECT_EQ(platform::ColourText(12, "error", false), "error");
}

TEST(Console, PlainTextWhenTheStreamIsNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(platform::IsTerminal(file));
  platform::WriteColoured(file, 10, "done\n");
  std::rewind(file);
  char buffer[32] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  EXPECT_EQ(std::string(buffer, n), "done\n");
  std::fclose(file);
}

// Sets or clears $COLUMNS for one test and puts it back afterwards.
class ColumnsVariable {
 public:
  explicit ColumnsVariable(const char* value) {
    if (const char* old = std::getenv("COLUMNS")) old_ = old;
    value ? setenv("COLUMNS", value, 1) : unsetenv("COLUMNS");
  }
  ~ColumnsVariable() { old_ ? setenv("COLUMNS", old_->c_str(), 1) : unsetenv("COLUMNS"); }

 private:
  std::optional<std::string> old_;
};

TEST(Console, WidthFromTerminalThenColumnsThenEighty) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 132;
  size.ws_row = 40;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  {
    ColumnsVariable columns("100");
    EXPECT_EQ(platform::ConsoleWidth(slave), 132);  // the terminal's own size wins
  }
  close(master);
  close(slave);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const struct {
    const char* columns;
    int width;
  } cases[] = {{"100", 100}, {nullptr, 80}, {"abc", 80}, {"0", 80}, {"-5", 80}, {"120x", 80}, {"", 80}};
  for (const auto& c : cases) {
    ColumnsVariable columns(c.columns);
    EXPECT_EQ(platform::ConsoleWidth(fd), c.width) << (c.columns ? c.columns : "(unset)");
  }
  std::fclose(file);
}

TEST(Console, SafeTextEscapesControlsAndCutsLongLines) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain\ttext", "plain\ttext"},
      {"\x1b[2J", "\\x1B[2J"},
      {"bell\a and CR\r", "bell\\x07 and CR\\x0D"},
      {"del\x7f", "del\\x7F"},
      {"two\nlines", "two\nlines"},
      {"pound \xC2\xA3 and e \xC3\xA9", "pound \xC2\xA3 and e \xC3\xA9"},  // valid UTF-8 stays
      {"csi \xC2\x9B", "csi \\xC2\\x9B"},                                  // C1 control in UTF-8
      {"raw \x9B and \xA3", "raw \\x9B and \\xA3"},                          // not UTF-8
      {"cut \xE2\x82", "cut \\xE2\\x82"},                                    // a sequence cut short
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ConsoleSafeText(c.in), c.out) << c.in;

  // A line of short words has no stretch to shorten: it is cut at its end.
  std::string fits;
  while (fits.size() < platform::kConsoleLineLimit) fits += "a ";
  ASSERT_EQ(fits.size(), platform::kConsoleLineLimit);
  EXPECT_EQ(platform::ConsoleSafeText(fits), fits);
  const std::string cut = platform::ConsoleSafeText(fits + "b\nnext");
  EXPECT_EQ(cut, fits + " [...cut: the line has " + std::to_string(fits.size() + 1) + " bytes]\nnext");
  // Escapes count as printed: a control near the limit does not overrun it.
  const std::string words = fits.substr(0, platform::kConsoleLineLimit - 2);
  const std::string escaped = platform::ConsoleSafeText(words + "\x1b");
  EXPECT_EQ(escaped.substr(0, words.size() + 8), words + " [...cut");
}

std::string Repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A line too long for the console keeps its start and its end, so that a
// message quoting a long path still says why after it: the longest stretches
// without a space or a quote mark lose their middles, as much as the line
// needs; a line they cannot bring under the limit is then cut at its end.
TEST(Console, ALongLineKeepsItsStartAndEnd) {
  const std::string folder(2100, 'n');
  const std::string dots = Repeated("./", 2045) + "xy.wav";  // 4096 bytes
  const std::string many = Repeated("word ", 600);
  const struct {
    const char* name;
    std::string line;
    std::vector<std::string> kept;  // in this order; the first starts the line
    bool endKept;                   // the last of them ends it
    std::size_t marks;
  } cases[] = {
      {"a path and its missing folder",
       "Cannot create \"" + folder + "/x.wav\" (the folder \"" + folder + "\" does not exist)",
       {"Cannot create \"nnnn", "nnnn[...]nnnn", "nnnn/x.wav\" (the folder \"nnnn", "nnnn[...]nnnn",
        "nnnn\" does not exist)"},
       true, 2},
      {"a path longer than a path can be", "Cannot create \"" + dots + "\" (the path is longer than 4095 bytes)",
       {"Cannot create \"././", "[...]", "/xy.wav\" (the path is longer than 4095 bytes)"}, true, 1},
      {"a path with a space, not quoted",
       "Unable to load my folder/" + std::string(3000, 'n') + "/x.z80 (the name is too long)",
       {"Unable to load my folder/nnnn", "nnnn[...]nnnn", "nnnn/x.z80 (the name is too long)"}, true, 1},
      {"the longest stretch alone", "\"" + std::string(2000, 'a') + "\" and \"" + std::string(300, 'b') + "\"",
       {"\"aaaa", "aaaa[...]aaaa", "aaaa\" and \"" + std::string(300, 'b') + "\""}, true, 1},
      {"too many words besides", std::string(3000, 'n') + " " + many + "end",
       {"nnnn", "nnnn[...]nnnn", "nnnn word word"}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = platform::ConsoleSafeText(c.line);
    const std::string notice = " [...cut: the line has " + std::to_string(c.line.size()) + " bytes]";
    ASSERT_GT(out.size(), notice.size());
    EXPECT_EQ(out.substr(out.size() - notice.size()), notice);
    const std::string body = out.substr(0, out.size() - notice.size());
    EXPECT_LE(body.size(), platform::kConsoleLineLimit);
    EXPECT_EQ(body.rfind(c.kept.front(), 0), 0u) << body;
    if (c.endKept)
      EXPECT_EQ(body.substr(body.size() - std::min(body.size(), c.kept.back().size())), c.kept.back()) << body;
    std::size_t at = 0;
    for (const std::string& part : c.kept) {
      at = body.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << body;
    }
    std::size_t marks = 0;
    for (std::size_t m = 0; (m = body.find("[...]", m)) != std::string::npos; m += 5) ++marks;
    EXPECT_EQ(marks, c.marks) << body;
  }
  // The line is cut between characters as printed, never inside a character
  // or an escape, and a stretch that fits is left whole.
  const std::string out = platform::ConsoleSafeText(Repeated("\xC3\xA9\x01", 800) + " tail");
  EXPECT_NE(out.find("[...]"), std::string::npos) << out;
  std::string rest = out.substr(0, out.find(" tail [...cut: the line has 2405 bytes]"));
  for (const std::string_view whole : {"\xC3\xA9", "\\x01", "[...]"})
    for (std::size_t at; (at = rest.find(whole)) != std::string::npos;) rest.erase(at, whole.size());
  EXPECT_EQ(rest, "");
}

}  // namespace
