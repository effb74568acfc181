// The scripting functions as scripts meet them: each file in tests/cli/lua
// runs under glimcli with the ktest module and must end with a summary that
// counts passes and no failure. The standard texts that the functions share
// with Lua itself are compared with Debian's lua5.4.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/glim/GlimFunctions.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

std::filesystem::path LuaFolder() { return testsupport::SourceDir() / "tests" / "cli" / "lua"; }

class GlimcliLuaScript : public ::testing::TestWithParam<const char*> {};

// The ROM files whose rows a set leaves out when the machines of the run
// lack them (helpers.lua, H.has and H.boots), beyond a Spectrum that boots:
// the original ROMs, for the rows of their own text, editor, menus and first
// bytes (the free ROMs stand in for them otherwise); the ROMs of add-ons and
// other machines, which come only with the test material; and the ROMs of
// other Spectrum models the set boots, original or free, which a test
// material that has the 48K's original ROM must have as well.
struct ScriptMaterial {
  std::vector<std::string> originalROMs;  // "48.rom", "128-0.rom"
  std::vector<std::string> otherROMs;     // "if1-2.rom", "ace.rom"
  std::vector<std::string> bootROMs;      // "128-0.rom", "128-1.rom"
};
const std::map<std::string, ScriptMaterial> kScriptMaterial = {
    {"machines_and_devices.lua", {{}, {"if1-2.rom", "mf128.rom"}, {}}},
    {"memory_and_state.lua", {{"128-0.rom"}, {"if1-2.rom"}, {}}},
    {"registers_and_text.lua", {{"48.rom"}, {}, {}}},
    {"basic_and_keyboard.lua", {{"48.rom", "128-0.rom"}, {}, {"128-0.rom", "128-1.rom"}}},
    {"microdrive.lua", {{"48.rom"}, {"if1-2.rom"}, {}}},
    {"assembler.lua", {{}, {"ace.rom", "zx81.rom", "zx80.rom"}, {}}},
    {"debugger_display.lua", {{"48.rom"}, {}, {}}},
    {"recording.lua",
     {{},
      {},
      {"128-0.rom", "128-1.rom", "plus3-40-0.rom", "plus3-40-1.rom", "plus3-40-2.rom", "plus3-40-3.rom"}}},
};

// What the set `script` reads in GLIMMERBOX_TEST_MATERIAL: a heading, then
// for each of its ROM files its path in the test material (after "boot "
// for one the machines boot on), a tab and why the machines lack it, empty
// when they have it. They boot on the test material's ROMs only when it has
// the 48K's; otherwise on the free ones.
std::string MaterialLines(const std::string& script) {
  std::string lines = "ROM files of " + script + "\n";
  const auto material = kScriptMaterial.find(script);
  if (material == kScriptMaterial.end()) return lines;
  for (const std::string& name : material->second.originalROMs) {
    std::vector<std::string> needs = modeltest::SharedROMs({"48.rom"});
    if (name != "48.rom") needs.push_back("roms/" + name);
    lines += "roms/" + name + "\t" + modeltest::MissingMaterial(needs) + "\n";
  }
  for (const std::string& name : material->second.otherROMs)
    lines += "roms/" + name + "\t" + modeltest::MissingMaterial({}, {name}) + "\n";
  for (const std::string& name : material->second.bootROMs)
    lines += "boot roms/" + name + "\t" + modeltest::MissingSpectrumROMs({name}) + "\n";
  return lines;
}

TEST_P(GlimcliLuaScript, EndsWithASummaryWithoutFailures) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  sandbox.SetEnvironment("GLIMMERBOX_TEST_MATERIAL", MaterialLines(GetParam()));
  const RunResult run = sandbox.Run({"--noloadconfig", "--load", (LuaFolder() / GetParam()).string()});
  const std::string all = run.out + run.err;
  const std::string marker = "[TEST] Tests Summary: Total passes: ";
  const std::size_t at = all.rfind(marker);
  ASSERT_NE(at, std::string::npos) << all;
  long passes = -1;
  long failures = -1;
  ASSERT_EQ(std::sscanf(all.c_str() + at + marker.size(), "%ld, Total failures: %ld", &passes, &failures), 2) << all;
  EXPECT_GT(passes, 0) << all;
  EXPECT_EQ(failures, 0) << all;
  EXPECT_EQ(all.find("FAIL in"), std::string::npos) << all;
  EXPECT_EQ(run.status, 0) << all;
  // Rows the script could not run here (a ROM or a tool missing) are named on
  // a line of their own: the test then ends skipped, naming them.
  testsupport::RowsLeftOut rows;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    const std::string mark = "left out: ";
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::string what = line.substr(at + mark.size());
    const std::size_t why = what.rfind(" (");
    if (why == std::string::npos || !what.ends_with(")")) {
      rows.LeaveOut(what, "no reason given");
    } else {
      rows.LeaveOut(what.substr(0, why), what.substr(why + 2, what.size() - why - 3));
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(rows);
}

INSTANTIATE_TEST_SUITE_P(Files, GlimcliLuaScript,
                         ::testing::Values("script_control.lua", "ktest_and_dir.lua", "messages_and_loading.lua",
                                           "paths_and_hashing.lua", "machine_queries.lua",
                                           "machines_and_devices.lua", "memory_and_state.lua", "breakpoints.lua",
                                           "run_control_and_tape.lua", "registers_and_text.lua",
                                           "tape_to_breakpoint.lua", "basic_and_keyboard.lua", "microdrive.lua", "spooling.lua", "recording.lua", "debugger_display.lua",
                                           "assembler.lua"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// --listlua names every function of the glim table once, sorted down the
// columns that fit the console (80 in the sandbox), under a heading with
// their count; the calls and what they do are on the reference page.
TEST(GlimcliLuaScriptCheck, ListLuaNamesEveryGlimFunctionInColumns) {
  Sandbox sandbox;
  const RunResult run = sandbox.Run({"--listlua"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> names;
  for (const GlimFunction& entry : GlimFunctionTable())
    if (entry.name[0] != '_') names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  const std::string heading = "Functions in the glim table: (" + std::to_string(names.size()) + " items)";
  const std::string start = "Lua extension functions supplied by Glimmerbox:\n\n" + heading + "\n" +
                            std::string(heading.size(), '-') + "\n";
  ASSERT_EQ(run.out.substr(0, start.size()), start) << run.out;
  ASSERT_TRUE(run.out.ends_with("\n\n")) << run.out;

  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(run.out.substr(start.size(), run.out.size() - start.size() - 1));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_FALSE(rows.empty());
  EXPECT_GT(rows.front().size(), 1u) << "one name a line is no columns";
  std::vector<std::string> downTheColumns;
  for (std::size_t column = 0; column < rows.front().size(); ++column)
    for (const std::vector<std::string>& row : rows)
      if (column < row.size()) downTheColumns.push_back(row[column]);
  EXPECT_EQ(downTheColumns, names);
}

// A run whose script records a failure must fail the check above: the summary
// then counts it and names the set, and glimcli exits with 1.
TEST(GlimcliLuaScriptCheck, AFailedComparisonShowsInTheSummary) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::filesystem::path script = sandbox.Work() / "fails.lua";
  const std::string text = "ktest.begin('A') ktest.add('one', 1, 1.0) ktest.ende()";
  testsupport::WriteAll(script, std::vector<std::uint8_t>(text.begin(), text.end()));
  const RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  const std::string all = run.out + run.err;
  EXPECT_NE(all.find("[TEST] FAILED: At least one test failed in the test set A"), std::string::npos) << all;
  EXPECT_NE(all.find("[TEST]   FAIL in A: one. Expected <1> to be <1.0>"), std::string::npos) << all;
  EXPECT_NE(all.find("[TEST] Tests Summary: Total passes: 0, Total failures: 1"), std::string::npos) << all;
  EXPECT_EQ(run.status, 1) << all;
}

// The exit status tells a shell whether the script's comparisons held,
// whether or not its sets were ended, and through os.exit(0) as well.
TEST(GlimcliLuaScriptCheck, FailedComparisonsFailTheRun) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"ktest.begin('A') ktest.add('one', 1, 1) ktest.add_notequal('two', 1, 2) ktest.ende()", 0},
      {"ktest.begin('A') ktest.begin('B') ktest.add('one', 1, 2) ktest.ende() ktest.add('two', 2, 2) ktest.ende()",
       1},
      // Left open: no summary, yet the failure counts.
      {"ktest.begin('A') ktest.add_notequal('one', 1, 1)", 1},
      {"ktest.begin('A') ktest.add('one', 1, 2) ktest.ende() os.exit(0)", 1},
      {"ktest.begin('A') ktest.add('one', 1, 2) ktest.ende() os.exit(3)", 3},
      {"ktest.begin('A') ktest.add('one', 1, 1) ktest.ende() os.exit(0)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::filesystem::path script = sandbox.Work() / "check.lua";
    const std::string text = c.script;
    testsupport::WriteAll(script, std::vector<std::uint8_t>(text.begin(), text.end()));
    const RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
  }
}

// The test script of docs/lua.md runs as a user would copy it: a folder of
// good snapshots passes, and one that does not load fails the run.
TEST(GlimcliLuaScriptCheck, TheReferencePagesTestScriptRuns) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::string page = clitest::ReadText(testsupport::SourceDir() / "docs" / "lua.md");
  const std::size_t section = page.find("## Test scripts");
  ASSERT_NE(section, std::string::npos);
  const std::size_t start = page.find("```lua\n", section);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = page.find("```\n", start + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string text = page.substr(start + 7, end - start - 7);
  const std::filesystem::path script = sandbox.Work() / "checks.lua";
  testsupport::WriteAll(script, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::filesystem::path folder = sandbox.Work() / "Snapshots";
  std::filesystem::create_directories(folder);
  // A 48K SNA: 27 bytes of registers (SP at 0x8000) and 48 KiB of RAM.
  std::vector<std::uint8_t> sna(27 + 49152, 0);
  sna[23] = 0x00;
  sna[24] = 0x80;
  sna[25] = 1;
  testsupport::WriteAll(folder / "good.sna", sna);
  testsupport::WriteAll(folder / "notes.txt", std::vector<std::uint8_t>{'x'});
  RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  std::string all = run.out + run.err;
  EXPECT_NE(all.find("[TEST] Tests Summary: Total passes: 2, Total failures: 0"), std::string::npos) << all;
  EXPECT_EQ(run.status, 0) << all;

  testsupport::WriteAll(folder / "cut.sna", std::vector<std::uint8_t>(100, 0));
  run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  all = run.out + run.err;
  EXPECT_NE(all.find("[TEST] Tests Summary: Total passes: 2, Total failures: 1"), std::string::npos) << all;
  EXPECT_EQ(run.status, 1) << all;
}

// What the script prints through print, without glimcli's prefix.
std::string PrintedLines(const std::string& out) {
  std::string printed;
  const std::string prefix = "[LUA ] ";
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) printed += line.substr(prefix.size()) + "\n";
  return printed;
}

// The argument and coroutine errors the functions raise are Lua's own texts:
// the linked Lua prints the same lines as Debian's interpreter for the
// standard functions that fail the same way.
TEST(GlimcliLuaScriptCheck, StandardTextsMatchDebianLua) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  if (std::system("lua5.4 -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "lua5.4 is not installed";
  const std::filesystem::path script = LuaFolder() / "standard_texts.lua";
  const std::filesystem::path reference = sandbox.Work() / "reference.txt";
  ASSERT_EQ(std::system(("lua5.4 '" + script.string() + "' >'" + reference.string() + "'").c_str()), 0);
  const RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  const std::string expected = clitest::ReadText(reference);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(PrintedLines(run.out), expected);
}

// Lua's own loaders in glimcli keep the files they run as inputs of the
// run; otherwise they are the standard ones: the same results, error texts,
// chunk names and levels as Debian's lua5.4 gives, both run in the same
// scratch folder, which the script fills with its files.
TEST(GlimcliLuaScriptCheck, LuasOwnLoadersMatchDebianLua) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  if (std::system("lua5.4 -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "lua5.4 is not installed";
  const std::filesystem::path script = LuaFolder() / "standard_loaders.lua";
  const std::filesystem::path reference = sandbox.Work() / "reference.txt";
  ASSERT_EQ(std::system(("cd '" + sandbox.Work().string() + "' && lua5.4 '" + script.string() + "' >'" +
                         reference.string() + "' </dev/null")
                            .c_str()),
            0);
  const std::string expected = clitest::ReadText(reference);
  ASSERT_FALSE(expected.empty());
  const RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(PrintedLines(run.out), expected) << run.err;
}

// Lua's own loaders look at a file before they open it, as glim.dofile
// does: a pipe with a program waiting to write to it, a folder, a device and
// a link to one, named to dofile, loadfile or package.loadlib or found by
// require on package.path or package.cpath (the C root searcher too), are
// refused with Lua's error for a file it cannot open and the reason;
// package.searchpath names them as Lua's does. None is opened, so the writer
// still waits and a reader of its own gets its text afterwards. dofile() and
// loadfile() without a name read standard input (a pipe here) as Lua's do.
TEST(GlimcliLuaScriptCheck, LuasOwnLoadersRefuseWhatIsNoRegularFile) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  std::filesystem::create_directory(sandbox.Work() / "folder");
  std::filesystem::create_symlink("/dev/zero", sandbox.Work() / "zero");
  testsupport::WaitingWriter writer(sandbox.Work() / "pipe");
  ASSERT_TRUE(writer.Ready());
  const struct {
    const char* file;  // its module name follows the last '/'
    const char* reason;
  } cases[] = {{"./folder", "is a folder"},
               {"./zero", "is not a regular file"},
               {"/dev/zero", "is not a regular file"},
               {"./pipe", "is not a regular file"}};
  std::string script =
      "local function show(label, ...)\n"
      "  local out = { label }\n"
      "  for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end\n"
      "  print((table.concat(out, ' '):gsub('\\n', '|')))\n"
      "end\n"
      "show('dofile stdin', dofile())\n"
      "show('loadfile stdin', debug.getinfo(loadfile(), 'S').source)\n";
  std::string expected = "dofile stdin from stdin\nloadfile stdin =stdin\n";
  for (const auto& c : cases) {
    const std::string file = c.file;
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    const std::string module = file.substr(folder.size());
    script += "package.path, package.cpath = '" + folder + "?', ''\n" +
              "show('dofile', pcall(dofile, '" + file + "'))\n" +
              "show('loadfile', loadfile('" + file + "'))\n" +
              "show('require', pcall(require, '" + module + "'))\n" +
              "show('searchpath', package.searchpath('" + module + "', package.path))\n" +
              "package.path, package.cpath = '', '" + folder + "?'\n" +
              "show('require C', pcall(require, '" + module + "'))\n" +
              "show('require C root', pcall(require, '" + module + ".sub'))\n" +
              "show('loadlib', package.loadlib('" + file + "', 'luaopen_x'))\n";
    const std::string refusal = "cannot open " + file + ": " + c.reason;
    const std::string from = "' from file '" + file + "':|\t" + refusal + "\n";
    expected += "dofile false " + refusal + "\n" + "loadfile nil " + refusal + "\n" +
                "require false error loading module '" + module + from + "searchpath " + file + "\n" +
                "require C false error loading module '" + module + from +
                "require C root false error loading module '" + module + ".sub" + from + "loadlib nil " +
                refusal + " open\n";
  }
  testsupport::WriteAll(sandbox.Work() / "loaders.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string text = "return 'from stdin'\n";
  ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(input[1]);
  sandbox.SetInput(input[0]);
  // Under timeout(1): a loader that opens the pipe once its writer has gone
  // would wait for ever (the pipe comes last, so that the other cases show).
  sandbox.SetProgram("/usr/bin/timeout");
  const RunResult run =
      sandbox.Run({"-s", "KILL", "30", GLIMCLI_PATH, "--noloadconfig", "--machine", "48k", "--load", "loaders.lua"});
  close(input[0]);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(PrintedLines(run.out), expected) << run.err;
  EXPECT_FALSE(writer.WasOpened()) << "glimcli opened the pipe";
  std::string end;
  EXPECT_EQ(writer.Collect(end), "hi\n");
  EXPECT_EQ(end, "exit 0");
}

// The row of docs/lua.md that documents glim.<name>; empty when there is none.
std::string ReferenceRow(const std::string& page, const std::string& name) {
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("| `glim." + name + "(", 0) == 0) return line;
  return {};
}

// Runs `script` (Lua) on a 48K in glimcli; what it printed, a line for each print.
std::string PrintedByScript(const Sandbox& sandbox, const std::string& script) {
  const std::filesystem::path file = sandbox.Work() / "texts.lua";
  testsupport::WriteAll(file, std::vector<std::uint8_t>(script.begin(), script.end()));
  const RunResult run = sandbox.Run({"--noloadconfig", "--machine", "48k", "--load", file.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return PrintedLines(run.out);
}

// The examples of the reference page, written in a row as "`glim.call(...)`
// gives `results`", give those results when run on a 48K: both sides are
// run as Lua, and the values and their count must match. The rows whose
// words alone were misread (what expand_basic_command takes, which "@"
// dbg_expand replaces, what the page tables hold) each show one at least.
TEST(GlimcliLuaScriptCheck, TheReferencePagesExamplesGiveWhatTheySay) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::string page = clitest::ReadText(testsupport::SourceDir() / "docs" / "lua.md");
  struct Example {
    std::string function;  // whose row it is in
    std::string call;
    std::string results;
  };
  std::vector<Example> examples;
  for (const GlimFunction& entry : GlimFunctionTable()) {
    const std::string row = ReferenceRow(page, entry.name);
    const std::string gives = "` gives `";
    for (std::size_t at = row.find(gives); at != std::string::npos; at = row.find(gives, at + 1)) {
      const std::size_t callStart = row.rfind('`', at - 1);
      const std::size_t resultsEnd = row.find('`', at + gives.size());
      if (callStart == std::string::npos || resultsEnd == std::string::npos) continue;
      const std::string call = row.substr(callStart + 1, at - callStart - 1);
      if (call.rfind("glim.", 0) == 0)
        examples.push_back({entry.name, call, row.substr(at + gives.size(), resultsEnd - at - gives.size())});
    }
  }
  for (const char* name : {"expand_basic_command", "dbg_expand", "get_ram_pages", "get_rom_pages"}) {
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [&](const Example& example) { return example.function == name; }))
        << "the row of glim." << name << " shows no example of what it gives";
  }

  std::string script =
      "local function check(code, results)\n"
      "  local ok, got = pcall(function() return table.pack(code()) end)\n"
      "  if not ok then print('raises ' .. tostring(got)) return end\n"
      "  local wanted = table.pack(results())\n"
      "  local same = got.n == wanted.n\n"
      "  for i = 1, math.max(got.n, wanted.n) do same = same and got[i] == wanted[i] end\n"
      "  local shown = {}\n"
      "  for i = 1, got.n do\n"
      "    shown[i] = type(got[i]) == 'string' and string.format('%q', got[i]) or tostring(got[i])\n"
      "  end\n"
      "  print(same and 'as written' or 'gives ' .. table.concat(shown, ', '))\n"
      "end\n";
  for (const Example& example : examples)
    script += "check(function() return " + example.call + " end, function() return " + example.results + " end)\n";
  std::istringstream printed(PrintedByScript(sandbox, script));
  for (const Example& example : examples) {
    std::string line;
    std::getline(printed, line);
    EXPECT_EQ(line, "as written") << "glim." << example.function << ": `" << example.call << "` gives `"
                                  << example.results << "`";
  }
}

// The status that `text` says a case gives: the word after the first
// " gives " that follows `condition` in the same sentence, without its
// backquotes and punctuation; empty when the text says none.
std::string StatusTextGives(std::string text, const std::string& condition) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::string lower = text;
  std::string wanted = condition;
  for (std::string* word : {&lower, &wanted})
    std::transform(word->begin(), word->end(), word->begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find(wanted);
  if (at == std::string::npos) return {};
  const std::size_t gives = text.find(" gives ", at);
  const std::size_t sentenceEnd = text.find(". ", at);
  if (gives == std::string::npos || (sentenceEnd != std::string::npos && sentenceEnd < gives)) return {};
  std::string status;
  for (std::size_t i = gives + 7; i < text.size() && text[i] != ' '; ++i)
    if (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_') status += text[i];
  return status;
}

// A recording's or a picture's file name that is refused gives the status
// that its row of the reference page (and the README, for an empty GIF
// name) says for that kind of name: each name is given to the function,
// and the status it returns is compared with the texts.
TEST(GlimcliLuaScriptCheck, TheTextsSayTheStatusARefusedNameGives) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  std::filesystem::create_directories(sandbox.Work() / "folder.gif");
  std::filesystem::create_directories(sandbox.Work() / "folder.wav");
  struct Case {
    const char* function;
    const char* condition;  // as the texts name it
    std::string path;       // a Lua expression
  };
  std::vector<Case> cases;
  for (const auto& [function, extension] : {std::pair{"save_gif", ".gif"}, std::pair{"start_recording_gif", ".gif"},
                                            std::pair{"start_recording_audio", ".wav"}}) {
    cases.push_back({function, "an empty name", "''"});
    cases.push_back({function, "a missing folder", std::string("'nodir/x") + extension + "'"});
    cases.push_back({function, "longer than 255 bytes", std::string("string.rep('n', 252) .. '") + extension + "'"});
    cases.push_back({function, "a folder", std::string("'folder") + extension + "'"});
  }
  std::string script =
      "local function name(status)\n"
      "  for k, v in pairs(glim.status) do if v == status then return k end end\n"
      "  return tostring(status)\n"
      "end\n";
  for (const Case& c : cases) script += "print(name(glim." + std::string(c.function) + "(" + c.path + ")))\n";
  std::istringstream printed(PrintedByScript(sandbox, script));
  const std::string page = clitest::ReadText(testsupport::SourceDir() / "docs" / "lua.md");
  const std::string readme = clitest::ReadText(testsupport::SourceDir() / "README.md");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + ", " + c.condition);
    std::string given;
    std::getline(printed, given);
    const std::string row = ReferenceRow(page, c.function);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(StatusTextGives(row, c.condition), given) << row;
    if (std::string_view(c.function) != "start_recording_audio" && std::string_view(c.condition) == "an empty name") {
      EXPECT_EQ(StatusTextGives(readme, "an empty name for a GIF"), given) << "README.md";
    }
  }
}

}  // namespace
