#include "platform/Console.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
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
  EXPECT_EQ(cut, fits + " [...1 of 2049 bytes cut]\nnext");
  // Escapes count as printed: a control near the limit does not overrun it.
  const std::string words = fits.substr(0, platform::kConsoleLineLimit - 2);
  EXPECT_EQ(platform::ConsoleSafeText(words + "\x1b"), words + " [...1 of 2047 bytes cut]");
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
  // The notice counts the bytes left out, and says whether the line's end
  // went with them.
  const std::regex notice(R"( \[(\.\.\.)?(\d+) of (\d+) bytes cut( at \[\.\.\.\])?\]$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = platform::ConsoleSafeText(c.line);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(out, found, notice)) << out;
    const std::string body = out.substr(0, out.size() - found.length(0));
    EXPECT_LE(body.size(), platform::kConsoleLineLimit);
    EXPECT_EQ(found[1].matched, !c.endKept) << found.str(0);
    EXPECT_EQ(found[4].matched, c.endKept) << found.str(0);
    EXPECT_EQ(found.str(3), std::to_string(c.line.size()));
    EXPECT_EQ(body.rfind(c.kept.front(), 0), 0u) << body;
    if (c.endKept) {
      EXPECT_EQ(body.substr(body.size() - std::min(body.size(), c.kept.back().size())), c.kept.back()) << body;
    }
    std::size_t at = 0;
    for (const std::string& part : c.kept) {
      at = body.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << body;
    }
    std::size_t marks = 0;
    for (std::size_t m = 0; (m = body.find("[...]", m)) != std::string::npos; m += 5) ++marks;
    EXPECT_EQ(marks, c.marks) << body;
    // The lines are of printable ASCII: what is left out is what the body
    // does not show.
    EXPECT_EQ(found.str(2), std::to_string(c.line.size() - (body.size() - 5 * marks)));
  }
  // The line is cut between characters as printed, never inside a character
  // or an escape, and a stretch that fits is left whole.
  const std::string out = platform::ConsoleSafeText(Repeated("\xC3\xA9\x01", 800) + " tail");
  EXPECT_NE(out.find("[...]"), std::string::npos) << out;
  std::string rest = out.substr(0, out.find(" tail [1383 of 2405 bytes cut at [...]]"));
  for (const std::string_view whole : {"\xC3\xA9", "\\x01", "[...]"})
    for (std::size_t at; (at = rest.find(whole)) != std::string::npos;) rest.erase(at, whole.size());
  EXPECT_EQ(rest, "");
}

// What a long line keeps, pinned: long runs of one character, escapes,
// characters of 2 to 4 bytes and bytes that are not UTF-8 where the cut
// falls, stretches of all of those kept whole beside one that is cut (their
// printed length decides how much of it is kept), paths with spaces and
// quote marks, lines on either side of the limit and lines with more
// stretches than the cut line can show.
TEST(Console, TheCutOfALongLineKeepsWholeCharacters) {
  const std::string folder(2100, 'n');
  const std::string word = std::string(43, 'a') + "\"" + std::string(43, 'b') + " " + std::string(43, 'c') + "\t";
  const struct {
    const char* name;
    std::string line;
    std::string out;
    std::string notice;
  } cases[] = {
      {"4 MB of \\1", std::string(4 << 20, '\x01'),
       Repeated("\\x01", 255) + "[...]" + Repeated("\\x01", 255),
       " [4193794 of 4194304 bytes cut at [...]]"},
      {"100000 x", std::string(100000, 'x'),
       Repeated("x", 1021) + "[...]" + Repeated("x", 1022),
       " [97957 of 100000 bytes cut at [...]]"},
      {"100000 of \\1", std::string(100000, '\x01'),
       Repeated("\\x01", 255) + "[...]" + Repeated("\\x01", 255),
       " [99490 of 100000 bytes cut at [...]]"},
      {"2048 x: whole", std::string(2048, 'x'),
       Repeated("x", 2048),
       ""},
      {"2049 x: the least cut", std::string(2049, 'x'),
       Repeated("x", 1021) + "[...]" + Repeated("x", 1022),
       " [6 of 2049 bytes cut at [...]]"},
      {"512 of \\1 print 2048 bytes", std::string(512, '\x01'),
       Repeated("\\x01", 512),
       ""},
      {"513 of \\1", std::string(513, '\x01'),
       Repeated("\\x01", 255) + "[...]" + Repeated("\\x01", 255),
       " [3 of 513 bytes cut at [...]]"},
      {"words to 2049: the end cut", Repeated("a ", 1024) + "b",
       Repeated("a ", 1024),
       " [...1 of 2049 bytes cut]"},
      {"three-byte characters", Repeated("\xE2\x82\xAC", 2000),
       Repeated("\xE2\x82\xAC", 340) + "[...]" + Repeated("\xE2\x82\xAC", 340),
       " [3960 of 6000 bytes cut at [...]]"},
      {"three-byte characters one byte on", Repeated("\xE2\x82\xAC", 2000) + "x",
       Repeated("\xE2\x82\xAC", 340) + "[...]" + Repeated("\xE2\x82\xAC", 340) + "x",
       " [3960 of 6001 bytes cut at [...]]"},
      {"three-byte characters two bytes on", Repeated("\xE2\x82\xAC", 2000) + "xy",
       Repeated("\xE2\x82\xAC", 340) + "[...]" + Repeated("\xE2\x82\xAC", 340) + "xy",
       " [3960 of 6002 bytes cut at [...]]"},
      {"four-byte characters", "/" + Repeated("\xF0\x9F\x98\x80", 1000) + "/x",
       std::string("/") + Repeated("\xF0\x9F\x98\x80", 255) + "[...]" + Repeated("\xF0\x9F\x98\x80", 255) + "/x",
       " [1960 of 4003 bytes cut at [...]]"},
      {"C1 controls", "x" + Repeated("\xC2\x9B", 1000),
       std::string("x") + Repeated("\\xC2\\x9B", 127) + "[...]" + Repeated("\\xC2\\x9B", 127),
       " [1492 of 2001 bytes cut at [...]]"},
      {"bytes that are not UTF-8 around a character", Repeated("\x80", 4000) + "\xC3\xA9" + Repeated("\x80", 4000),
       Repeated("\\x80", 255) + "[...]" + Repeated("\\x80", 255),
       " [7492 of 8002 bytes cut at [...]]"},
      {"sequences cut short", Repeated("\xE2\x82", 1500),
       Repeated("\\xE2\\x82", 127) + "\\xE2[...]" + Repeated("\\x82\\xE2", 127) + "\\x82",
       " [2490 of 3000 bytes cut at [...]]"},
      {"escapes and characters", Repeated("\xC3\xA9\x01", 800) + " tail",
       Repeated("\xC3\xA9\\x01", 169) + "\xC3\xA9[...]" + Repeated("\\x01\xC3\xA9", 169) + "\\x01 tail",
       " [1383 of 2405 bytes cut at [...]]"},
      {"controls, DEL and letters, whole", "(" + Repeated("ab\x7F\x01" "cd\x1F~", 53) + ") " + std::string(1500, 'y'),
       std::string("(") + Repeated("ab\\x7F\\x01cd\\x1F~", 53) + ") " + Repeated("y", 569) + "[...]" + Repeated("y", 570),
       " [361 of 1927 bytes cut at [...]]"},
      {"characters and a stray byte, whole", "(" + Repeated("\xC3\xA9\xE2\x82\xAC\x80", 100) + ") " + std::string(1500, 'y'),
       std::string("(") + Repeated("\xC3\xA9\xE2\x82\xAC\\x80", 100) + ") " + Repeated("y", 570) + "[...]" + Repeated("y", 570),
       " [360 of 2103 bytes cut at [...]]"},
      {"short words between quote marks, spaces and tabs", Repeated(word, 20),
       Repeated(word, 15) + std::string(43, 'a') + "\"" + std::string(24, 'b'), " [...592 of 2640 bytes cut]"},
      {"a quoted path and its missing folder",
       "Cannot create \"" + folder + "/x.wav\" (the folder \"" + folder + "\" does not exist)",
       std::string("Cannot create \"") + Repeated("n", 497) + "[...]" + Repeated("n", 492) + "/x.wav\" (the folder \"" + Repeated("n", 497) + "[...]" + Repeated("n", 498) + "\" does not exist)",
       " [2216 of 4253 bytes cut at [...]]"},
      {"a path with a space", "Unable to load my folder/" + std::string(3000, 'n') + "/x.z80 (the name is too long)",
       std::string("Unable to load my folder/") + Repeated("n", 994) + "[...]" + Repeated("n", 995) + "/x.z80 (the name is too long)",
       " [1011 of 3054 bytes cut at [...]]"},
      {"long words between tabs", Repeated(std::string(2100, 'z') + "\t", 40),
       Repeated(Repeated("z", 32) + "[...]" + Repeated("z", 32) + "\x09", 29) + Repeated("z", 18),
       " [...82137 of 84040 bytes cut]"},
      {"more words than the line shows", Repeated(std::string(100, 'y') + " ", 3000),
       Repeated(Repeated("y", 32) + "[...]" + Repeated("y", 32) + " ", 29) + Repeated("y", 18),
       " [...301097 of 303000 bytes cut]"},
      {"short words and a long one", Repeated("ab ", 3000) + std::string(5000, 'x'),
       Repeated("ab ", 682) + "ab",
       " [...11952 of 14000 bytes cut]"},
      {"quote marks alone", std::string(2049, '"'),
       Repeated("\"", 2048),
       " [...1 of 2049 bytes cut]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ConsoleSafeText(c.line), c.out + c.notice);
  }
}

}  // namespace
