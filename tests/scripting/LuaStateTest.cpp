#include <gtest/gtest.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "tests/scripting/lua/ScriptTestSupport.h"
#include "platform/ThreadAlarm.h"
#include "scripting/lua/LuaState.h"
#include "support/TestData.h"

namespace {

using scripttest::Evaluate;
using scripttest::LogCapture;

// Stands in for glim.sleep: hands control back to whoever resumed the script.
int Nap(lua_State* L) { return lua_yield(L, 0); }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The processor time this thread has used. Unlike the clock on the wall it
// stands still while a busy machine runs other processes, so a bound on a
// script that computes holds under load and still catches one that computes
// on for seconds after it should have stopped.
std::chrono::nanoseconds ThreadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class LuaStateTest : public ::testing::Test {
 protected:
  std::filesystem::path Script(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
  }

  static void AddNap(LuaState& state) { lua_register(state.Main(), "nap", Nap); }

  static std::string Global(LuaState& state, const char* name) {
    return Evaluate(state.Main(), std::string("tostring(") + name + ")").second;
  }

  testsupport::TempDir dir;
  LogCapture capture;
  std::vector<scripttest::LogLine>& log = capture.lines;
};

TEST_F(LuaStateTest, ScriptWithoutYieldRunsEntirelyInsideStart) {
  LuaState state(false);
  EXPECT_EQ(state.StartScriptFile(Script("a.lua", "x = 42")), LUA_OK);
  EXPECT_EQ(Global(state, "x"), "42");
  EXPECT_FALSE(state.IsResumable());
  EXPECT_NE(state.ScriptThread(), nullptr);  // an ended script is kept until the next start
  EXPECT_EQ(state.Resume(), LUA_ERRERR);
}

TEST_F(LuaStateTest, YieldAndResumeWithSleep) {
  LuaState state(false);
  AddNap(state);
  const auto path =
      Script("loop.lua", "count = 0\nfor i = 1, 3 do count = count + 1 nap() end\ndone = true\n");
  ASSERT_EQ(state.StartScriptFile(path), LUA_YIELD);
  EXPECT_TRUE(state.IsResumable());
  EXPECT_EQ(Global(state, "count"), "1");
  EXPECT_EQ(state.Resume(), LUA_YIELD);
  EXPECT_EQ(state.Resume(), LUA_YIELD);
  EXPECT_EQ(Global(state, "count"), "3");
  EXPECT_EQ(Global(state, "done"), "nil");
  EXPECT_EQ(state.Resume(), LUA_OK);
  EXPECT_EQ(Global(state, "done"), "true");
  EXPECT_FALSE(state.IsResumable());
  EXPECT_EQ(state.Resume(), LUA_ERRERR);
  EXPECT_TRUE(state.ErrorText().empty());
}

TEST_F(LuaStateTest, WatchdogStopsScriptThatNeverYields) {
  const std::vector<std::string> scripts = {
      "while true do end",
      // The error can be caught, but the watchdog keeps firing until the script ends.
      "while true do pcall(function() while true do end end) end",
      "local function spin() while true do end end\nspin()",
  };
  for (const std::string& text : scripts) {
    SCOPED_TRACE(text);
    LuaState state(false);
    EXPECT_EQ(state.StartScriptFile(Script("spin.lua", text)), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(state.ErrorText(), "Script not responding")) << state.ErrorText();
    EXPECT_FALSE(state.IsResumable());
    EXPECT_EQ(state.ScriptThread(), nullptr);
    EXPECT_EQ(state.Resume(), LUA_ERRERR);
  }
}

TEST_F(LuaStateTest, WatchdogBudgetIsPerResumeWhenRearmed) {
  // Each stretch between yields is about 3,000,000 instructions: two of them
  // together exceed the budget, one alone does not.
  const auto path = Script(
      "work.lua", "local x = 0\nfor r = 1, 3 do\n  for i = 1, 1500000 do x = x + i end\n  nap()\nend\n");
  {
    LuaState state(false);
    AddNap(state);
    ASSERT_EQ(state.StartScriptFile(path), LUA_YIELD);
    state.ArmWatchdog();
    ASSERT_EQ(state.Resume(), LUA_YIELD);
    state.ArmWatchdog();
    ASSERT_EQ(state.Resume(), LUA_YIELD);
    state.ArmWatchdog();
    EXPECT_EQ(state.Resume(), LUA_OK) << state.ErrorText();
  }
  {
    LuaState state(false);
    AddNap(state);
    ASSERT_EQ(state.StartScriptFile(path), LUA_YIELD);
    EXPECT_EQ(state.Resume(), LUA_ERRRUN);  // the budget left over from the first stretch runs out
    EXPECT_TRUE(EndsWith(state.ErrorText(), "Script not responding"));
  }
}

TEST_F(LuaStateTest, ErrorValuesBecomeTextAsLuaPrintsThem) {
  // Numbers must read exactly as tostring gives them in the same interpreter.
  const std::vector<std::string> numbers = {
      "42", "2.0", "-0.0", "1e100", "0.1", "1/0", "-1/0", "math.mininteger", "2^63", "-7"};
  for (const std::string& value : numbers) {
    SCOPED_TRACE(value);
    LuaState state(false);
    EXPECT_EQ(state.StartScriptFile(Script("e.lua", "error(" + value + ")")), LUA_ERRRUN);
    EXPECT_EQ(state.ErrorText(), Evaluate(state.Main(), "tostring(" + value + ")").second);
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"error(42)", "42"},
      {"error(2.0)", "2.0"},
      {"error('boom', 0)", "boom"},
      // Values without a text say at least what they are.
      {"error({})", "<nullptr error msg on Lua stack> (error object is a table value)"},
      {"error(nil)", "<nullptr error msg on Lua stack> (error object is a nil value)"},
      {"error(true)", "<nullptr error msg on Lua stack> (error object is a boolean value)"},
      {"error(print)", "<nullptr error msg on Lua stack> (error object is a function value)"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    LuaState state(false);
    EXPECT_EQ(state.StartScriptFile(Script("e.lua", text)), LUA_ERRRUN);
    EXPECT_EQ(state.ErrorText(), expected);
  }
}

TEST_F(LuaStateTest, LoadFailuresReleaseTheScript) {
  LuaState state(false);
  const auto missing = dir / "missing.lua";
  EXPECT_EQ(state.StartScriptFile(missing), LUA_ERRFILE);
  EXPECT_EQ(state.ErrorText().rfind("cannot open " + missing.string(), 0), 0u) << state.ErrorText();
  EXPECT_EQ(state.ScriptThread(), nullptr);

  EXPECT_EQ(state.StartScriptFile(Script("bad.lua", "x = = 1")), LUA_ERRSYNTAX);
  EXPECT_NE(state.ErrorText().find("bad.lua:1:"), std::string::npos) << state.ErrorText();
  EXPECT_FALSE(state.IsResumable());

  // A precompiled chunk is refused: scripts are loaded as text only.
  const auto binary = dir / "binary.lua";
  const std::string dump = "local f = io.open('" + binary.string() +
                           "', 'wb') f:write(string.dump(function() x = 1 end)) f:close()";
  ASSERT_EQ(state.RunText(dump.data(), dump.size()), LUA_OK);
  EXPECT_EQ(state.StartScriptFile(binary), LUA_ERRSYNTAX);
  EXPECT_NE(state.ErrorText().find("binary chunk"), std::string::npos) << state.ErrorText();
}

// Script text read from an archive is named "archive:member". A name longer
// than Lua's error texts hold keeps its end, as a script file's path does, so
// that the archive and the member stay in the text; a short one is whole.
TEST_F(LuaStateTest, ScriptTextKeepsTheEndOfItsNameInErrors) {
  const std::string longName = "/srv/" + std::string(70, 'f') + "/and-deeper/broken.zip:bad.lua";
  const struct {
    std::string name;
    std::string text;
    int status;
    std::string expected;
  } cases[] = {
      {longName, "x = 1\nthis is not lua", LUA_ERRSYNTAX,
       "..." + longName.substr(longName.size() - 56) + ":2: syntax error near 'is'"},
      {longName, "x = 1\nerror('boom')", LUA_ERRRUN, "..." + longName.substr(longName.size() - 56) + ":2: boom"},
      {"s.zip:bad.lua", "error('boom')", LUA_ERRRUN, "s.zip:bad.lua:1: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    LuaState state(false);
    EXPECT_EQ(state.StartScriptText(c.text, c.name), c.status);
    EXPECT_EQ(state.ErrorText(), c.expected);
  }
}

TEST_F(LuaStateTest, RunTextLogsLoadAndRunFailures) {
  LuaState state(false);
  const struct {
    std::string text;
    int status;
    std::string logged;  // empty: nothing logged
  } cases[] = {
      {"y = 7", LUA_OK, ""},
      {"error('boom')", LUA_ERRRUN, "[LUA5] error executing buffer : [string \"(buffer)\"]:1: boom"},
      {"x = ", LUA_ERRSYNTAX,
       "[LUA5] error loading buffer : [string \"(buffer)\"]:1: unexpected symbol near <eof>"},
      {"coroutine.yield()", LUA_ERRRUN,
       "[LUA5] error executing buffer : attempt to yield from outside a coroutine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    EXPECT_EQ(state.RunText(c.text.data(), c.text.size()), c.status);
    if (c.logged.empty()) {
      EXPECT_TRUE(log.empty());
      EXPECT_TRUE(state.ErrorText().empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].level, MessageStyle::error);
      EXPECT_EQ(log[0].text, c.logged);
    }
  }
  EXPECT_EQ(Global(state, "y"), "7");
  EXPECT_EQ(lua_gettop(state.Main()), 0);
}

TEST_F(LuaStateTest, ResumeWithNothingToResumeChangesNothing) {
  LuaState state(false);
  const std::string text = "error('kept')";
  state.RunText(text.data(), text.size());
  const std::string before = state.ErrorText();
  EXPECT_EQ(state.Resume(), LUA_ERRERR);
  EXPECT_EQ(state.ErrorText(), before);
  EXPECT_EQ(state.ScriptThread(), nullptr);
  EXPECT_FALSE(state.IsResumable());
}

TEST_F(LuaStateTest, LibrariesOfFullStateAndSandbox) {
  const std::vector<std::string> sandboxOnly = {"package", "coroutine", "io", "os", "utf8", "debug"};
  const std::vector<std::string> removed = {"require", "load", "loadfile", "loadstring", "dofile"};
  LuaState full(false);
  LuaState sandbox(true);
  for (const std::string& name : sandboxOnly) {
    EXPECT_EQ(Global(full, name.c_str()).substr(0, 5), "table") << name;
    EXPECT_EQ(Global(sandbox, name.c_str()), "nil") << name;
  }
  for (const std::string& name : removed) EXPECT_EQ(Global(sandbox, name.c_str()), "nil") << name;
  EXPECT_EQ(Global(full, "load").substr(0, 8), "function");
  for (const char* expression :
       {"string.format('%03d', 7)", "math.floor(2.5)", "table.concat({1, 2}, ',')",
        "select(2, pcall(error, 'e', 0))", "tostring(setmetatable({}, {}) ~= nil)"}) {
    const auto [ok, value] = Evaluate(sandbox.Main(), expression);
    EXPECT_TRUE(ok) << expression << ": " << value;
  }
  EXPECT_EQ(Evaluate(sandbox.Main(), "string.format('%03d', 7)").second, "007");
}

TEST_F(LuaStateTest, SandboxMemoryIsCapped) {
  LuaState sandbox(true);
  const std::vector<std::string> hogs = {
      "local t = {} for i = 1, 100 do t[i] = string.rep('x', 1 << 20) end",
      "s = string.rep('x', 1 << 30)",
  };
  for (const std::string& text : hogs) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sandbox.RunText(text.data(), text.size()), LUA_ERRMEM);
    EXPECT_EQ(sandbox.ErrorText(), "not enough memory");
    // The state is still usable once the garbage is gone.
    const std::string after = "collectgarbage() ok = #string.rep('y', 1 << 20)";
    EXPECT_EQ(sandbox.RunText(after.data(), after.size()), LUA_OK);
  }
}

TEST_F(LuaStateTest, SandboxWatchesTopLevelCode) {
  LuaState sandbox(true);
  for (const std::string text :
       {"while true do end", "while true do pcall(function() while true do end end) end"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sandbox.RunText(text.data(), text.size()), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(sandbox.ErrorText(), "Script not responding")) << sandbox.ErrorText();
  }
  const std::string fine = "x = 1";
  EXPECT_EQ(sandbox.RunText(fine.data(), fine.size()), LUA_OK);
}

TEST_F(LuaStateTest, SandboxRefusesFinalizers) {
  LuaState sandbox(true);
  const std::string finalizer =
      "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()";
  EXPECT_EQ(sandbox.RunText(finalizer.data(), finalizer.size()), LUA_ERRRUN);
  EXPECT_NE(sandbox.ErrorText().find("__gc"), std::string::npos) << sandbox.ErrorText();
  const auto [ok, value] = Evaluate(sandbox.Main(), "setmetatable({}, {__index = {a = 5}}).a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, "5");
}

TEST_F(LuaStateTest, TextOnTheFullStateIsWatchedToo) {
  LuaState state(false);
  for (const std::string text :
       {"while true do end", "while true do pcall(function() while true do end end) end"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(state.RunText(text.data(), text.size()), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(state.ErrorText(), "Script not responding")) << state.ErrorText();
  }
  // The watchdog leaves with the text: a later long run has its own budget.
  EXPECT_EQ(lua_gethook(state.Main()), nullptr);
  const std::string fine = "local x = 0 for i = 1, 2000000 do x = x + i end";  // about 4,000,000 instructions
  EXPECT_EQ(state.RunText(fine.data(), fine.size()), LUA_OK);
}

TEST_F(LuaStateTest, FullStateMemoryIsCappedWhenAsked) {
  LuaState state(false, 32u << 20);
  const std::string hog = "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1 << 20) .. i end";
  EXPECT_EQ(state.StartScriptFile(Script("hog.lua", hog)), LUA_ERRMEM);
  EXPECT_EQ(state.ErrorText(), "not enough memory");
  const std::string after = "collectgarbage() ok = #string.rep('y', 1 << 20)";
  EXPECT_EQ(state.RunText(after.data(), after.size()), LUA_OK);
  EXPECT_EQ(Global(state, "ok"), "1048576");
}

// Lua runs finalizers with hooks off; the full state runs those written in
// Lua in a watched thread, so one that loops ends in the collector and when
// the state closes, and its error is logged.
TEST_F(LuaStateTest, FinalizersThatLoopAreStopped) {
  {
    LuaState state(false);
    const std::string text =
        "setmetatable({}, {__gc = function() while true do end end}) collectgarbage() after = 'yes'";
    EXPECT_EQ(state.RunText(text.data(), text.size()), LUA_OK) << state.ErrorText();
    EXPECT_EQ(Global(state, "after"), "yes");
    const std::string atClose = "keep = setmetatable({}, {__gc = function() while true do end end})";
    EXPECT_EQ(state.RunText(atClose.data(), atClose.size()), LUA_OK);
  }  // closing runs the second finalizer
  std::size_t stopped = 0;
  for (const auto& line : log)
    if (line.text.find("[LUA5] error in __gc metamethod") == 0 && EndsWith(line.text, "Script not responding"))
      ++stopped;
  EXPECT_EQ(stopped, 2u);
  // A finalizer that works still runs, with its object.
  LuaState state(false);
  const std::string text = "setmetatable({name = 'o'}, {__gc = function(o) seen = o.name end}) collectgarbage()";
  EXPECT_EQ(state.RunText(text.data(), text.size()), LUA_OK);
  EXPECT_EQ(Global(state, "seen"), "o");
}

// Stands in for glim.still_here: re-arms the watchdog of the running script.
LuaState* rearmState = nullptr;
int Rearm(lua_State*) {
  rearmState->ArmWatchdog();
  return 0;
}

// Re-arming the watchdog from the Lua that runs keeps it going, in a script
// file and in text run on the main state alike: the loop below runs some
// twenty million instructions, a few hundred thousand between two re-arms.
// Without them both stop with "Script not responding".
TEST_F(LuaStateTest, RearmingKeepsScriptFilesAndTextRunsGoing) {
  const auto loop = [](bool rearm) {
    return std::string("local n = 0 for j = 1, 100 do for i = 1, 100000 do n = n + i end ") +
           (rearm ? "rearm() " : "") + "end done = true";
  };
  for (const bool rearm : {true, false}) {
    for (const bool file : {true, false}) {
      SCOPED_TRACE(std::string(file ? "script file" : "text") + (rearm ? ", re-armed" : ", not re-armed"));
      LuaState state(false);
      rearmState = &state;
      lua_register(state.Main(), "rearm", Rearm);
      const std::string text = loop(rearm);
      const int status = file ? state.StartScriptFile(Script("loop.lua", text)) : state.RunText(text.data(), text.size());
      if (rearm) {
        EXPECT_EQ(status, LUA_OK) << state.ErrorText();
        EXPECT_EQ(Global(state, "done"), "true");
      } else {
        EXPECT_EQ(status, LUA_ERRRUN);
        EXPECT_TRUE(EndsWith(state.ErrorText(), "Script not responding")) << state.ErrorText();
      }
    }
  }
}

TEST_F(LuaStateTest, RunLimitEndsAScriptThatKeepsRearmingTheWatchdog) {
  LuaState state(false);
  rearmState = &state;
  lua_register(state.Main(), "rearm", Rearm);
  state.SetRunLimit(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(state.StartScriptFile(Script("busy.lua", "while true do pcall(rearm) end")), LUA_ERRRUN);
  EXPECT_TRUE(EndsWith(state.ErrorText(), "Script not responding")) << state.ErrorText();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // Without a limit re-arming keeps a long script alive past the budget.
  LuaState unlimited(false);
  rearmState = &unlimited;
  lua_register(unlimited.Main(), "rearm", Rearm);
  EXPECT_EQ(unlimited.StartScriptFile(Script("long.lua", "for i = 1, 4000000 do if i % 1000 == 0 then rearm() end end")),
            LUA_OK)
      << unlimited.ErrorText();
  rearmState = nullptr;
}

// Lua that spends its time where no count hook looks: inside one call of the
// pattern matcher, in a loop of cheap calls on a long subject, in a message
// handler that Lua runs from inside the watchdog's hook, or spread over
// coroutines. Each ends soon after the run limit, or at once.
TEST_F(LuaStateTest, RunLimitEndsLuaThatSpendsItsTimeInsideCFunctions) {
  struct Case {
    const char* text;
    const char* error;
    bool sandbox;  // the sandbox stops it as well, with no run limit
  };
  const Case cases[] = {
      {"x = ('a'):rep(200):find(('a*'):rep(12) .. 'b')", "pattern too complex for a subject of 200 bytes", true},
      {"x = ('x'):rep(40):find(('x?'):rep(40) .. ('x'):rep(40))", "pattern too complex for a subject of 40 bytes",
       true},
      {"local s = ('a'):rep(1 << 20) for i = 1, 1e9 do s:gsub('a', 'b') end", "Script not responding", false},
      {"xpcall(function() error('x') end, function() while true do end end)", "Script not responding", true},
      {"xpcall(function() while true do end end, function() while true do end end)", "Script not responding", true},
      {"while true do xpcall(error, function() while true do end end) end", "Script not responding", true},
      {"while true do coroutine.wrap(function() for i = 1, 1e5 do end end)() end", "Script not responding", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LuaState state(false);
    state.SetRunLimit(std::chrono::milliseconds(300));
    const auto start = ThreadTime();
    EXPECT_EQ(state.StartScriptFile(Script("c.lua", c.text)), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(state.ErrorText(), c.error)) << state.ErrorText();
    EXPECT_LT(ThreadTime() - start, std::chrono::seconds(5));
    if (!c.sandbox) continue;
    LuaState sandbox(true);
    EXPECT_EQ(sandbox.RunText(c.text, std::strlen(c.text)), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(sandbox.ErrorText(), c.error)) << sandbox.ErrorText();
  }
}

// Stands in for a host function that takes its time (writing a file).
int Slow(lua_State*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

// When each call of tick() came.
std::vector<std::chrono::steady_clock::time_point> gTicks;
int Tick(lua_State*) {
  gTicks.push_back(std::chrono::steady_clock::now());
  return 0;
}

// Loops whose every instruction is a long C call (each of tens of
// milliseconds or more), where a look every thousand instructions would come
// after many seconds: each ends soon after the run limit, and soon after the
// stop check says the run was interrupted, with the reason. "Soon" is
// counted in the loop's own calls, which tick() marks, so that a busy
// machine that slows every call does not change the count: once the stop is
// due, the call that runs then ends and at most a few more start, where a
// look every thousand instructions would let a hundred start. The long
// subjects are made before the limit starts to count.
TEST_F(LuaStateTest, LoopsOfSlowCCallsEndSoonAfterTheLimitOrAStop) {
  const char* subjects = "a = ('a'):rep(1 << 20) x = ('x'):rep(1 << 23)";
  const char* scripts[] = {
      "while true do tick() slow() end",
      "for i = 1, 1e9 do tick() local s = ('x'):rep(1 << 23) end",
      "while true do tick() a:gsub('a', 'b') end",
      "while true do tick() x:upper() end",
  };
  for (const char* script : scripts) {
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE(std::string(script) + (interrupt ? " (interrupted)" : " (run limit)"));
      LuaState state(false);
      lua_register(state.Main(), "slow", Slow);
      lua_register(state.Main(), "tick", Tick);
      ASSERT_EQ(state.RunText(subjects, std::strlen(subjects)), LUA_OK);
      gTicks.clear();
      const auto start = std::chrono::steady_clock::now();
      const auto due = start + std::chrono::milliseconds(300);
      if (interrupt) {
        state.SetStopCheck([due] { return std::chrono::steady_clock::now() > due; });
      } else {
        state.SetRunLimit(std::chrono::milliseconds(300));
      }
      EXPECT_EQ(state.StartScriptFile(Script("slow.lua", script)), LUA_ERRRUN);
      EXPECT_TRUE(EndsWith(state.ErrorText(), interrupt ? "Script stopped: the run was interrupted"
                                                        : "Script not responding"))
          << state.ErrorText();
      const auto late = std::count_if(gTicks.begin(), gTicks.end(), [due](auto tick) { return tick > due; });
      EXPECT_LE(late, 8) << "of " << gTicks.size() << " calls";
    }
  }
}

// The same after a stretch of quick Lua, which lets the hook's period grow
// to a thousand instructions, so that only the alarm can look in time; in
// coroutines, which run with hooks of their own; and with the watchdog's
// hook taken off by the script, or another hook set in its place.
TEST_F(LuaStateTest, LongCallsAfterQuickLuaAndRemovedHooksEndSoonAfterTheLimitOrAStop) {
  const std::string busy =
      "local s = ('x'):rep(1 << 15):rep(1 << 10) for i = 1, 1e5 do end while true do local u = s:upper() end";
  const std::string scripts[] = {
      busy,
      "coroutine.wrap(function() " + busy + " end)()",
      "local co = coroutine.create(function() " + busy + " end) coroutine.resume(co)",
      "local t = {} for i = 1, 1 << 20 do t[i] = i % 1000 end while true do table.sort(t) end",
      "debug.sethook() while true do end",
      "debug.sethook() " + busy,
      "coroutine.wrap(function() debug.sethook() while true do end end)()",
      "debug.sethook(function() end, 'l') while true do end",
      "debug.sethook(coroutine.running(), function() end, '', 1e9) while true do end",
  };
  for (const std::string& script : scripts) {
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE(script + (interrupt ? " (interrupted)" : " (run limit)"));
      LuaState state(false);
      const auto start = ThreadTime();
      // The interruption comes as a signal handler brings it: the flag, then
      // every alarm rung.
      std::atomic<bool> interrupted{false};
      std::thread interrupter;
      if (interrupt) {
        state.SetStopCheck([&interrupted] { return interrupted.load(); });
        interrupter = std::thread([&interrupted] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          interrupted.store(true);
          platform::RingEveryAlarm();
        });
      } else {
        state.SetRunLimit(std::chrono::milliseconds(300));
      }
      EXPECT_EQ(state.StartScriptFile(Script("busy.lua", script)), LUA_ERRRUN);
      if (interrupter.joinable()) interrupter.join();
      // A loop of quick instructions may spend its budget first.
      const bool stoppedInTime = EndsWith(state.ErrorText(), "Script not responding") ||
                                 (interrupt && EndsWith(state.ErrorText(), "Script stopped: the run was interrupted"));
      EXPECT_TRUE(stoppedInTime) << state.ErrorText();
      EXPECT_LT(ThreadTime() - start, std::chrono::seconds(5));
    }
  }
}

// A script's own hook runs beside the watchdog as it would alone: its count
// and line events come, debug.gethook names it, and it comes off again.
TEST_F(LuaStateTest, AScriptsOwnHookRunsAsItWouldAlone) {
  LuaState state(false);
  const std::string text =
      "local n = 0 debug.sethook(function() n = n + 1 end, '', 100) for i = 1, 10000 do end debug.sethook() "
      "counted = n\n"
      "local lines = 0 debug.sethook(function(e, l) lines = lines + 1 end, 'l')\n"
      "local a = 1\n"
      "local b = 2\n"
      "local f, m, c = debug.gethook() debug.sethook() seen = lines .. ' ' .. m .. ' ' .. c .. ' ' .. tostring(f ~= nil)\n"
      "gone = tostring(debug.gethook())\n"
      "ok, wrapped = pcall(coroutine.wrap(function() error('boom') end))\n";
  ASSERT_EQ(state.StartScriptFile(Script("hook.lua", text)), LUA_OK) << state.ErrorText();
  const int counted = std::stoi(Global(state, "counted"));
  EXPECT_GE(counted, 95);
  EXPECT_LE(counted, 110);
  EXPECT_EQ(Global(state, "seen"), "3 l 0 true");
  EXPECT_EQ(Global(state, "gone"), "nil");
  EXPECT_TRUE(EndsWith(Global(state, "wrapped"), "hook.lua:7: boom")) << Global(state, "wrapped");
}

// Without a run limit no pattern is refused, and one that would backtrack
// for ever still ends when the run is stopped; the matches that run where
// they can be stopped give what they give anywhere else.
TEST_F(LuaStateTest, WithoutARunLimitLongMatchesEndAtAStopAndKeepTheirResults) {
  LuaState stopped(false);
  const auto start = std::chrono::steady_clock::now();
  const auto startTime = ThreadTime();
  stopped.SetStopCheck([start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
  // Each would run for seconds more; the match left behind ends by itself.
  for (const char* text : {"x = ('a'):rep(160):find('.-.-.-.-b')", "x = ('a'):rep(160):gsub('.-.-.-.-b', '')"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stopped.StartScriptFile(Script("m.lua", text)), LUA_ERRRUN);
    EXPECT_TRUE(EndsWith(stopped.ErrorText(), "Script stopped: the run was interrupted")) << stopped.ErrorText();
    EXPECT_LT(ThreadTime() - startTime, std::chrono::seconds(5));
  }
  const std::string line = "'  ' .. ('k'):rep(300) .. '  =  ' .. ('v'):rep(300) .. ' '";
  const std::string expressions[] = {
      "table.concat({(" + line + "):match('^%s*(.-)%s*=%s*(.-)%s*$')}, ',')",
      "table.concat({(" + line + "):find('%s*()(k-)%s*=%s*(v-)%s*$', 2)}, ',')",
      "table.concat({(" + line + "):gsub('%s*(k-)%s*=%s*(v-)%s*$', '%2=%1')}, ',')",
      "select(2, pcall(string.find, (" + line + "), '(k-)(v-)(.-)%'))",
      "tostring((('a'):rep(40)):match('.-.-.-.-.-b'))",
  };
  for (const std::string& expression : expressions) {
    SCOPED_TRACE(expression);
    LuaState watched(false);
    watched.SetStopCheck([] { return false; });
    LuaState plain(false);
    const std::string text = "result = " + expression;
    EXPECT_EQ(watched.StartScriptFile(Script("w.lua", text)), LUA_OK) << watched.ErrorText();
    EXPECT_EQ(plain.StartScriptFile(Script("w.lua", text)), LUA_OK) << plain.ErrorText();
    EXPECT_EQ(Global(watched, "result"), Global(plain, "result"));
  }
}

// Patterns that cannot backtrack far pass the bound, and without a run limit
// the full state matches whatever it is given.
TEST_F(LuaStateTest, PatternsThatCannotBacktrackFarAreMatched) {
  const std::pair<const char*, const char*> cases[] = {
      {"select(2, ('a'):rep(100000):gsub('a', 'b'))", "100000"},
      {"('key=value'):match('^(.-)=(.*)$')", "key"},
      {"('x'):rep(100000):find('[%]a-z]b', 1)", "nil"},  // a '-' in a set repeats nothing
      {"('a'):rep(5000):find('%b()')", "nil"},
      {"('ab'):rep(3):find('(a)b%1', 1)", "1"},
      // A repeat that ends the pattern adds no backtracking.
      {"select(2, ('a b  '):rep(25000):gsub('%s+', ' '))", "50000"},
      {"('x'):rep(100000):find('x(y*)')", "1"},
  };
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    LuaState state(false);
    state.SetRunLimit(std::chrono::seconds(60));
    const std::string text = std::string("result = tostring(") + expression + ")";
    EXPECT_EQ(state.StartScriptFile(Script("p.lua", text)), LUA_OK) << state.ErrorText();
    EXPECT_EQ(Global(state, "result"), expected);
  }
  // A pattern the bound refuses (its backtracking could be long) though this
  // subject matches at once.
  const std::string text = "x = select(2, ('a'):rep(100000):find('a*$'))";
  LuaState unbounded(false);
  EXPECT_EQ(unbounded.RunText(text.data(), text.size()), LUA_OK) << unbounded.ErrorText();
  EXPECT_EQ(Global(unbounded, "x"), "100000");
  LuaState bounded(false);
  bounded.SetRunLimit(std::chrono::seconds(60));
  EXPECT_EQ(bounded.RunText(text.data(), text.size()), LUA_ERRRUN);
  EXPECT_TRUE(EndsWith(bounded.ErrorText(), "pattern too complex for a subject of 100000 bytes")) << bounded.ErrorText();
}

// The guarded xpcall still hands the error to the handler and its result to
// the caller, and a coroutine may yield inside it.
TEST_F(LuaStateTest, XpcallKeepsItsMeaning) {
  LuaState state(false);
  AddNap(state);
  const std::string text =
      "ok, v = xpcall(function() error('boom', 0) end, function(e) return 'handled ' .. e end)\n"
      "a, b, c = xpcall(function(x, y) nap() return x + y, 'two' end, print, 1, 2)\n"
      "done = tostring(a) .. ' ' .. tostring(b) .. ' ' .. tostring(c)";
  ASSERT_EQ(state.StartScriptFile(Script("x.lua", text)), LUA_YIELD) << state.ErrorText();
  EXPECT_EQ(Global(state, "v"), "handled boom");
  EXPECT_EQ(Global(state, "ok"), "false");
  EXPECT_EQ(state.Resume(), LUA_OK) << state.ErrorText();
  EXPECT_EQ(Global(state, "done"), "true 3 two");
}

// Starts `selfPath` again from inside itself, as glim.load of the running
// script does, and records how deep the starts went.
LuaState* nestState = nullptr;
std::filesystem::path selfPath;
int deepest = 0;
int StartSelf(lua_State*) {
  ++deepest;
  nestState->StartScriptFile(selfPath);
  return 0;
}

TEST_F(LuaStateTest, ScriptFilesNestToAFixedDepth) {
  LuaState state(false);
  nestState = &state;
  lua_register(state.Main(), "startself", StartSelf);
  selfPath = Script("self.lua", "startself()");
  deepest = 0;
  state.StartScriptFile(selfPath);
  EXPECT_EQ(deepest, static_cast<int>(kMaxScriptNesting));
  EXPECT_FALSE(state.NestingTooDeep());  // cleared once the outermost returned
  nestState = nullptr;
}

TEST_F(LuaStateTest, SpecialFilesAreRefusedAsScripts) {
  LuaState state(false);
  const std::filesystem::path pipe = dir / "pipe.lua";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(state.StartScriptFile(pipe), LUA_ERRFILE);
  EXPECT_TRUE(EndsWith(state.ErrorText(), "pipe.lua: is not a regular file")) << state.ErrorText();
  EXPECT_EQ(state.StartScriptFile(dir.Path()), LUA_ERRFILE);
  EXPECT_TRUE(EndsWith(state.ErrorText(), ": is a folder")) << state.ErrorText();
}

// Once a script asks to end the program, no Lua code that is still running
// goes on, even inside pcall.
int RequestExitThree(lua_State* L) {
  LuaState* state = nestState;
  state->RequestExit(3);
  return luaL_error(L, "ended");
}

TEST_F(LuaStateTest, AnExitStopsEveryRunningLevel) {
  LuaState state(false);
  nestState = &state;
  lua_register(state.Main(), "quit", RequestExitThree);
  const std::string text = "pcall(quit) carried = 'on'";
  EXPECT_EQ(state.RunText(text.data(), text.size()), LUA_ERRRUN);
  EXPECT_EQ(state.exitCode, 3);
  EXPECT_EQ(Global(state, "carried"), "nil");
  nestState = nullptr;
}

// A script that starts another script file while it runs (as loading a .lua file
// from a script does) must not have its own thread collected under it.
LuaState* restartState = nullptr;
std::filesystem::path restartPath;

int Restart(lua_State* L) {
  lua_pushinteger(L, restartState->StartScriptFile(restartPath));
  return 1;
}

TEST_F(LuaStateTest, ScriptMayStartAnotherScriptWhileRunning) {
  LuaState state(false);
  AddNap(state);
  lua_register(state.Main(), "restart", Restart);
  restartState = &state;
  // The second script collects garbage while the first waits in restart().
  restartPath =
      Script("second.lua", "collectgarbage() collectgarbage() second = 'started' nap() second = 'resumed'");
  const auto first = Script("first.lua",
                            "started = restart()\n"
                            "collectgarbage() collectgarbage()\n"
                            "local t = {} for i = 1, 1000 do t[i] = {i} end\n"
                            "first = 'went on' nap() first = 'never'\n");
  EXPECT_EQ(state.StartScriptFile(first), LUA_YIELD);
  EXPECT_EQ(Global(state, "started"), "1");
  EXPECT_EQ(Global(state, "first"), "went on");
  EXPECT_EQ(Global(state, "second"), "started");
  // The second script is the one resumed now; the first is dropped.
  ASSERT_TRUE(state.IsResumable());
  EXPECT_EQ(state.Resume(), LUA_OK);
  EXPECT_EQ(Global(state, "second"), "resumed");
  EXPECT_EQ(Global(state, "first"), "went on");
  const std::string gc = "collectgarbage()";
  EXPECT_EQ(state.RunText(gc.data(), gc.size()), LUA_OK);
  restartState = nullptr;
}

// An owner tells whether a script file it started ran at all: the stop
// that came before it stops it at its first instruction, while one stopped
// later, or one that waits, failed or started another, has run.
bool stopNow = false;
int StopNow(lua_State*) {
  stopNow = true;
  return 0;
}

TEST_F(LuaStateTest, CountsTheScriptFilesTheStopCameBefore) {
  restartPath = Script("waits.lua", "nap() done = true");
  const struct {
    const char* name;
    std::string text;
    bool stoppedBefore;  // the stop came before the script started
    std::uint64_t stoppedAtStart;
  } cases[] = {
      {"one that ends at once", "x = 1", false, 0},
      {"one that waits", "nap()", false, 0},
      {"one that starts another that waits", "restart()", false, 0},
      {"one that fails", "error('no')", false, 0},
      {"one that does not compile", "x =", false, 0},
      {"one that the stop comes to while it runs", "stop_now() while true do end", false, 0},
      {"one that starts after the stop", "ran = true", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LuaState state(false);
    AddNap(state);
    lua_register(state.Main(), "restart", Restart);
    lua_register(state.Main(), "stop_now", StopNow);
    restartState = &state;
    stopNow = c.stoppedBefore;
    state.SetStopCheck([] { return stopNow; });
    state.StartScriptFile(Script("script.lua", c.text));
    EXPECT_EQ(state.ScriptFilesStoppedAtStart(), c.stoppedAtStart);
    lua_getglobal(state.Main(), "ran");
    EXPECT_FALSE(lua_toboolean(state.Main(), -1));
    lua_pop(state.Main(), 1);
    restartState = nullptr;
  }
}

}  // namespace
