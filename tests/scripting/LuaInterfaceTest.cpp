#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/scripting/lua/ScriptTestSupport.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "support/TestData.h"

namespace {

using scripttest::Evaluate;
using scripttest::FakeHost;
using scripttest::LogCapture;

LuaInterface* printInterface = nullptr;

// The front end's print override: hands the line to the interface.
int PrintImpl(lua_State* L) {
  printInterface->Print(L);
  return 0;
}

ScriptHost* expectedHost = nullptr;

int HostIsFound(lua_State* L) {
  lua_pushboolean(L, GetHostFromLua(L) == expectedHost);
  return 1;
}

class LuaInterfaceTest : public ::testing::Test {
 protected:
  lua_State* L() { return lua.State()->Main(); }

  std::string Value(const std::string& expression) {
    const auto [ok, text] = Evaluate(L(), expression);
    EXPECT_TRUE(ok) << expression << ": " << text;
    return text;
  }

  std::filesystem::path Script(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
  }

  std::string LastLog() const { return log.lines.empty() ? std::string() : log.lines.back().text; }

  testsupport::TempDir dir;
  LogCapture log;
  FakeHost host;
  LuaInterface lua{&host};
};

TEST_F(LuaInterfaceTest, GlimHoldsTheTwelveConstantSubtables) {
  const std::vector<std::pair<std::string, int>> sizes = {
      {"status", 74},    {"model", 10},      {"rom", 22},
      {"ram", 11},       {"peripheral", 32}, {"peripheral_feature", 3},
      {"joystick", 13},  {"controller", 3},  {"file_type", 30},
      {"file_class", 9}, {"z80_state", 5},   {"msg_type", 4},
  };
  const std::string countEntries =
      "(function(t) local n = 0 for k, v in pairs(t) do"
      " assert(type(k) == 'string' and math.type(v) == 'integer') n = n + 1 end return n end)";
  for (const auto& [name, size] : sizes)
    EXPECT_EQ(Value(countEntries + "(glim." + name + ")"), std::to_string(size)) << name;
  // No function of the glim table is registered by this layer: only the subtables.
  EXPECT_EQ(
      Value("(function() local n = 0 for k, v in pairs(glim) do assert(type(v) == 'table') n = n + 1 end"
            " return n end)()"),
      "12");
  EXPECT_EQ(Value("package.loaded.glim == glim"), "true");
}

TEST_F(LuaInterfaceTest, ConstantValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"glim.status.ok", "0"},
      {"glim.status.not_found", "23"},
      {"glim.status.script_error", "30"},
      {"glim.status.prohibited", "32"},
      {"glim.status.unknown_break_type", "73"},
      {"glim.model.spectrum_48k", "1"},
      {"glim.model.spectrum_plus2A", "4"},
      {"glim.model.spectrum_plus2a", "nil"},
      {"glim.model.none", "9"},
      {"glim.rom.snapshot", "20"},
      {"glim.rom.any", "255"},
      {"glim.ram.page_chroma", "9"},
      {"glim.ram.any", "255"},
      {"glim.peripheral.kempston_mouse", "1"},
      {"glim.peripheral.zebra_joystick", "30"},
      {"glim.peripheral.none", "31"},
      {"glim.peripheral_feature.colour_board", "2"},
      {"glim.joystick.kempston", "5"},
      {"glim.joystick.zebra", "12"},
      {"glim.controller.controller_2", "2"},
      {"glim.file_type.asm", "26"},
      {"glim.file_type.z81", "28"},
      {"glim.file_type.none", "4294967295"},
      {"glim.file_class.screenshot", "8"},
      {"glim.z80_state.r_countdown_zero", "4"},
      {"glim.msg_type.info", "0"},
      {"glim.msg_type.success", "3"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(Value(expression), expected) << expression;
}

TEST_F(LuaInterfaceTest, HostIsFoundFromMainStateAndScriptCoroutine) {
  EXPECT_EQ(GetHostFromLua(L()), &host);
  expectedHost = &host;
  lua_register(L(), "host_is_found", HostIsFound);
  ASSERT_TRUE(lua.RunScriptFile(Script("host.lua", "found = host_is_found()")));
  EXPECT_EQ(Value("found"), "true");
  expectedHost = nullptr;
  // A state that never had the key finds no host.
  LuaState other(false);
  EXPECT_EQ(GetHostFromLua(other.Main()), nullptr);
}

TEST_F(LuaInterfaceTest, FolderIteratorMetatableIsRegistered) {
  EXPECT_EQ(luaL_getmetatable(L(), "Glimmerbox.dir"), LUA_TTABLE);
  lua_pop(L(), 1);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(LuaInterfaceTest, PrintJoinsValuesForTheHandler) {
  std::vector<std::string> lines;
  printInterface = &lua;
  lua_register(L(), "print", LuaFunction<PrintImpl>);
  EXPECT_TRUE(lua.RunScriptText("print('without handler')"));
  lua.printHandler = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_TRUE(lua.RunScriptText("print(`hello`)"));
  EXPECT_TRUE(lua.RunScriptText("print('a', 1, nil, true)"));
  EXPECT_TRUE(lua.RunScriptText("print(2.0, setmetatable({}, {__tostring = function() return 'T' end}))"));
  EXPECT_TRUE(lua.RunScriptText("print()"));
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "a\t1\tnil\ttrue", "2.0\tT", ""}));
  // A failing __tostring ends the text with an error and prints nothing.
  EXPECT_FALSE(
      lua.RunScriptText("print('x', setmetatable({}, {__tostring = function() error('no text') end}))"));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_NE(LastLog().find("no text"), std::string::npos) << LastLog();
  printInterface = nullptr;
}

TEST_F(LuaInterfaceTest, RunScriptFileReportsLoadFailures) {
  EXPECT_TRUE(lua.RunScriptFile(Script("ok.lua", "ran = 1")));
  EXPECT_TRUE(log.lines.empty());
  const auto missing = dir / "missing.lua";
  const struct {
    std::filesystem::path path;
    std::string logStart;
  } failures[] = {
      {missing, "[LUAI] error while loading script: cannot open " + missing.string()},
      {Script("syntax.lua", "ran ="),
       "[LUAI] error while loading script: " + (dir / "syntax.lua").string() + ":1:"},
      {Script("fails.lua", "error('early', 0)"), "[LUAI] error while loading script: early"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.path.string());
    log.lines.clear();
    EXPECT_FALSE(lua.RunScriptFile(failure.path));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, MessageStyle::error);  // seen even where information is not
    EXPECT_EQ(log.lines[0].text.rfind(failure.logStart, 0), 0u) << log.lines[0].text;
  }
}

TEST_F(LuaInterfaceTest, RunScriptTextReadsBackquotesAsDoubleQuotes) {
  EXPECT_TRUE(lua.RunScriptText("word = `it's`"));
  EXPECT_EQ(Value("word"), "it's");
  EXPECT_FALSE(lua.RunScriptText("error(`stop`)"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, MessageStyle::error);
  EXPECT_EQ(log.lines[0].text, "[LUA5] error executing buffer : [string \"(buffer)\"]:1: stop");
}

// os.exit leaves the process alone: the script stops, its status is kept for
// the front end, and nothing is reported as an error.
// The host's scripts may hold as much memory as the setting says, read
// before the host is made (glimcli) or after it (the screensaver, which
// makes its host before it reads its settings).
TEST(LuaInterfaceMemory, TheSettingCapsTheScriptsMemory) {
  testsupport::SettingsGuard guard;
  const std::string hog = "t = {} for i = 1, 48 do t[i] = string.rep('x', 1 << 20) .. i end";
  for (const bool readFirst : {true, false}) {
    for (const std::int32_t limit : {32, 1024}) {
      SCOPED_TRACE(std::to_string(limit) + (readFirst ? " read before the host" : " read after the host"));
      SettingsStore::Instance().ScriptMemoryLimitMiB = readFirst ? limit : 1024;
      FakeHost host;
      LuaInterface lua{&host};
      SettingsStore::Instance().ScriptMemoryLimitMiB = limit;
      EXPECT_EQ(lua.RunScriptText(hog), limit > 32);
      if (limit == 32) {
        EXPECT_EQ(lua.State()->ErrorText(), "not enough memory");
      }
    }
  }
}

TEST_F(LuaInterfaceTest, OsExitStopsTheScriptAndKeepsItsStatus) {
  const struct {
    const char* call;
    int status;
  } cases[] = {{"os.exit()", 0}, {"os.exit(true)", 0}, {"os.exit(false)", 1}, {"os.exit(5)", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    LuaInterface fresh(&host);
    log.lines.clear();
    EXPECT_FALSE(fresh.ExitCode());
    EXPECT_TRUE(fresh.RunScriptText(std::string("after = 0 ") + c.call + " after = 1"));
    ASSERT_TRUE(fresh.ExitCode());
    EXPECT_EQ(*fresh.ExitCode(), c.status);
    EXPECT_TRUE(log.lines.empty()) << log.lines[0].text;
  }
  // In a script file, before its first yield.
  EXPECT_TRUE(lua.RunScriptFile(Script("exit.lua", "os.exit(9)\nreached = 1")));
  ASSERT_TRUE(lua.ExitCode());
  EXPECT_EQ(*lua.ExitCode(), 9);
  EXPECT_EQ(Value("reached"), "nil");
  EXPECT_TRUE(log.lines.empty());
}

// A script that the user stops (the state's stop check says so) has not
// failed: as with os.exit, nothing reports it as an error, and the Lua that
// started it (a text run, a script that starts another) stops with it at
// once. Without the stop, the same kind of script's error is reported.
bool stopAsked = false;
LuaInterface* startingInterface = nullptr;

int AskStop(lua_State*) {
  stopAsked = true;
  return 0;
}

int RunFile(lua_State* L) {
  lua_pushboolean(L, startingInterface->RunScriptFile(luaL_checkstring(L, 1)));
  return 1;
}

TEST_F(LuaInterfaceTest, AStopTheUserAskedForIsNoScriptError) {
  const std::filesystem::path stops = Script("stops.lua", "ask_stop() while true do end");
  const std::filesystem::path fails = Script("fails.lua", "error('not a stop', 0)");
  const std::string runs = "ran = run_file('" + stops.string() + "') after = 1";
  const struct {
    const char* name;
    std::function<bool(LuaInterface&)> run;
    bool stopped;
    const char* logged;  // the one error line; none when empty
  } cases[] = {
      {"a script file", [&](LuaInterface& lua) { return lua.RunScriptFile(stops); }, true, ""},
      {"a text", [](LuaInterface& lua) { return lua.RunScriptText("ask_stop() while true do end"); }, true, ""},
      {"a script file that a text starts", [&](LuaInterface& lua) { return lua.RunScriptText(runs); }, true, ""},
      {"a script file that a script file starts",
       [&](LuaInterface& lua) { return lua.RunScriptFile(Script("outer.lua", runs)); }, true, ""},
      {"inside coroutine.wrap, which puts its position first",
       [](LuaInterface& lua) {
         return lua.RunScriptText("coroutine.wrap(function() ask_stop() while true do end end)()");
       },
       true, ""},
      {"a text that starts after the stop",
       [](LuaInterface& lua) {
         lua.RunScriptText("ask_stop() while true do end");
         return lua.RunScriptText("after = 1");
       },
       true, ""},
      {"a script file that starts after the stop",
       [&](LuaInterface& lua) {
         lua.RunScriptText("ask_stop() while true do end");
         return lua.RunScriptFile(Script("after.lua", "after = 1"));
       },
       true, ""},
      {"a script file's error", [&](LuaInterface& lua) { return lua.RunScriptFile(fails); }, false,
       "[LUAI] error while loading script: not a stop"},
      {"a text's error", [](LuaInterface& lua) { return lua.RunScriptText("error('not a stop', 0)"); }, false,
       "[LUA5] error executing buffer : not a stop"},
      // Once stopped, a text that does not compile has failed on its own.
      {"a text that does not compile after a stop",
       [](LuaInterface& lua) {
         lua.RunScriptText("ask_stop() while true do end");
         return lua.RunScriptText("ran =");
       },
       false, "[LUA5] error loading buffer : [string \"(buffer)\"]:1: unexpected symbol near <eof>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopAsked = false;
    LuaInterface fresh(&host);
    startingInterface = &fresh;
    fresh.State()->SetStopCheck([] { return stopAsked; });
    lua_register(fresh.State()->Main(), "ask_stop", AskStop);
    lua_register(fresh.State()->Main(), "run_file", RunFile);
    log.lines.clear();
    EXPECT_EQ(c.run(fresh), c.stopped);
    std::vector<std::string> logged;
    for (const auto& line : log.lines) logged.push_back(line.text);
    EXPECT_EQ(logged, std::string(c.logged).empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.logged});
    // The Lua that started a stopped script went no further.
    const auto [ok, after] = Evaluate(fresh.State()->Main(), "after");
    EXPECT_EQ(after, "nil");
    startingInterface = nullptr;
  }
}

TEST_F(LuaInterfaceTest, StartUpIsTimedWhenVerbose) {
  bool& verbose = SettingsStore::Instance().VerboseInformation;
  verbose = true;
  { LuaInterface timed(&host); }
  verbose = false;
  { LuaInterface quiet(&host); }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text.rfind("[TIMR] Initialising Lua 5.4.7 and extensions took ", 0), 0u)
      << log.lines[0].text;
}

TEST_F(LuaInterfaceTest, ConstantsListIsInListingOrder) {
  const std::vector<ConstantTable> tables = BuildConstantsList();
  std::vector<std::string> names;
  std::size_t entries = 0;
  for (const ConstantTable& table : tables) {
    names.emplace_back(table.name);
    entries += table.entries.size();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"file_type", "file_class", "model", "rom", "ram", "peripheral",
                                             "peripheral_feature", "joystick", "controller", "z80_state",
                                             "status", "msg_type"}));
  EXPECT_EQ(entries, 216u);
  ASSERT_EQ(tables.front().entries.size(), 30u);
  EXPECT_EQ(tables.front().entries.back().name, "none");
  EXPECT_EQ(tables.front().entries.back().value, 4294967295);
  ASSERT_EQ(tables.back().entries.size(), 4u);
  EXPECT_EQ(tables.back().entries.back().name, "success");
}

TEST_F(LuaInterfaceTest, PeripheralNamesAreLookedUpExactly) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"kempston_mouse", 1},
      {"zx_if1", 4},
      {"none", 31},
      {"zebra_joystick", 30},
      {"Kempston_mouse", std::nullopt},
      {"", std::nullopt},
      {"kempston", std::nullopt},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(LookupPeripheralName(name), value) << name;
}

}  // namespace
