// Scripts that spend their time where the watchdog's count hook does not
// look (long C calls in a loop, a blocking read, a child process, a removed
// hook) still end within seconds of --timeout's limit or of the first Ctrl-C
// or SIGTERM. These are liveness checks with a generous wall-clock cap, not
// measures of speed: every case runs at once, each in a sandbox of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"

namespace watchdogtest {

using clitest::Contains;
using clitest::RunResult;
using clitest::Sandbox;

// How long a case may take after its limit or its signal: far more than it
// needs, far less than the scripts would run unwatched.
constexpr int kCapSeconds = 10;

enum class Trigger { timeout, sigint, sigterm, ctrlC };
enum class Form { prescript, postscript, file, coroutineInFile };

struct Case {
  const char* name;
  std::string body;
  Trigger trigger;
  Form form;
  bool pipeInput = false;  // standard input an open pipe that never ends
};

// Each script prints "busy" where its long part starts, so that a signal
// comes while that runs.
std::string ScriptText(const Case& c) {
  if (c.form == Form::coroutineInFile) return "coroutine.wrap(function() " + c.body + " end)()";
  return c.body;
}

// Long C calls that the count hook sees only between them, in a loop that
// runs a few instructions a call. Quick Lua comes first, as a script's
// set-up would, so that the hook's period has grown to a thousand
// instructions; a coroutine made then starts with the whole period to run,
// so without an alarm its first look would come some three hundred calls in.
std::string SlowLoop(const std::string& setUp, const std::string& call) {
  return setUp + " for i = 1, 100000 do end print('busy') coroutine.wrap(function() while true do " + call +
         " end end)()";
}
const std::string kConcat = SlowLoop(
    "local t = {} for i = 1, 1000 do t[i] = ('x'):rep(20) end "
    "while #t < (1 << 18) do table.move(t, 1, #t, #t + 1) end",
    "local s = table.concat(t, ',')");
// The same without the coroutine, as a plain script would run it.
const std::string kPlainConcat =
    "local t = {} for i = 1, 1000 do t[i] = ('x'):rep(20) end "
    "while #t < (1 << 18) do table.move(t, 1, #t, #t + 1) end for i = 1, 100000 do end "
    "print('busy') while true do local s = table.concat(t, ',') end";
const std::string kSort =
    SlowLoop("local t = {} for i = 1, 1 << 18 do t[i] = (i * 7919) % 262147 end", "table.sort(t)");
const std::string kUpper = SlowLoop("local s = ('x'):rep(1 << 14):rep(1 << 10)", "local u = s:upper()");
const std::string kReverse = SlowLoop("local s = ('x'):rep(1 << 14):rep(1 << 10)", "local r = s:reverse()");
const std::string kUnhooked = "print('busy') debug.sethook() while true do end";
// The same with slow calls, which spend the watchdog's budget too slowly to
// be stopped by it before a signal comes.
const std::string kUnhookedUpper = "debug.sethook() " + kUpper;
const std::string kRead = "print('busy') local x = io.read('a')";
const std::string kExecute = "print('busy') while true do os.execute('sleep 0.5') end";
const std::string kMatch = "print('busy') local x = ('a'):rep(5000):find('.-.-.-.-.-b')";
const std::string kPopen =
    "print('busy') while true do local f = io.popen('sleep 0.5') f:read('a') f:close() end";

struct Running {
  const Case* c;
  std::unique_ptr<Sandbox> sandbox;
  int input[2] = {-1, -1};
  pid_t child = -1;
};

TEST(GlimcliWatchdog, ScriptsEndSoonAfterTheLimitOrTheFirstSignal) {
  const std::vector<Case> cases = {
      {"table.concat outside a coroutine", kPlainConcat, Trigger::timeout, Form::prescript},
      {"table.concat in a loop", kConcat, Trigger::timeout, Form::prescript},
      {"table.concat in a loop", kConcat, Trigger::sigint, Form::file},
      {"table.concat in a loop", kConcat, Trigger::sigterm, Form::coroutineInFile},
      {"table.concat in a loop", kConcat, Trigger::timeout, Form::coroutineInFile},
      {"table.sort in a loop", kSort, Trigger::timeout, Form::file},
      {"table.sort in a loop", kSort, Trigger::sigterm, Form::prescript},
      {"string.upper in a loop", kUpper, Trigger::timeout, Form::postscript},
      {"string.upper in a loop", kUpper, Trigger::sigint, Form::prescript},
      {"string.reverse in a loop", kReverse, Trigger::sigint, Form::file},
      {"the watchdog's hook removed", kUnhooked, Trigger::timeout, Form::prescript},
      {"the watchdog's hook removed", kUnhookedUpper, Trigger::sigint, Form::file},
      {"the watchdog's hook removed", kUnhookedUpper, Trigger::sigterm, Form::coroutineInFile},
      {"reading a pipe that stays open", kRead, Trigger::timeout, Form::prescript, true},
      {"reading a pipe that stays open", kRead, Trigger::sigint, Form::file, true},
      {"reading a pipe that stays open", kRead, Trigger::sigterm, Form::prescript, true},
      {"os.execute in a loop", kExecute, Trigger::ctrlC, Form::prescript},
      {"os.execute in a loop", kExecute, Trigger::ctrlC, Form::file},
      {"io.popen in a loop", kPopen, Trigger::ctrlC, Form::file},
      {"a match that backtracks for ever", kMatch, Trigger::sigint, Form::prescript},
      {"a match that backtracks for ever", kMatch, Trigger::sigterm, Form::file},
  };
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  std::vector<Running> runs;
  for (const Case& c : cases) {
    Running& run = runs.emplace_back();
    run.c = &c;
    run.sandbox = std::make_unique<Sandbox>();
    Sandbox& sandbox = *run.sandbox;
    const std::string script = ScriptText(c);
    std::vector<std::string> arguments{"--noloadconfig", "--machine", "48k"};
    // Three seconds, so that the set-up of a slow case ends inside the limit
    // however busy the machine.
    if (c.trigger == Trigger::timeout) arguments.insert(arguments.end(), {"--timeout", "3"});
    switch (c.form) {
      case Form::prescript: arguments.insert(arguments.end(), {"--prescript", script}); break;
      case Form::postscript: arguments.insert(arguments.end(), {"--postscript", script}); break;
      case Form::file:
      case Form::coroutineInFile:
        testsupport::WriteAll(sandbox.Work() / "busy.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
        arguments.insert(arguments.end(), {"--load", "busy.lua"});
        break;
    }
    if (c.pipeInput) {
      ASSERT_EQ(pipe(run.input), 0);
      sandbox.SetInput(run.input[0]);
    }
    if (c.trigger == Trigger::ctrlC) sandbox.SetOwnProcessGroup();
    run.child = sandbox.StartRun(arguments);
    if (c.pipeInput) close(run.input[0]);
  }
  // Once each script runs: its signal, well inside its loop.
  for (Running& run : runs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Contains(run.sandbox->OutputSoFar(), "[LUA ] busy") && std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(run.child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == run.child) {
        // On a slow machine a limit may pass while the script still sets up.
        if (run.c->trigger != Trigger::timeout)
          ADD_FAILURE() << run.c->name << ": ended before it was busy\n" << run.sandbox->OutputSoFar();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Running& run : runs) {
    switch (run.c->trigger) {
      case Trigger::timeout: break;
      case Trigger::sigint: kill(run.child, SIGINT); break;
      case Trigger::sigterm: kill(run.child, SIGTERM); break;
      // The terminal's Ctrl-C reaches the run and the command it waits for.
      case Trigger::ctrlC: kill(-run.child, SIGINT); break;
    }
  }
  for (Running& run : runs) {
    const Case& c = *run.c;
    SCOPED_TRACE(std::string(c.name) + (c.trigger == Trigger::timeout ? ", --timeout"
                                        : c.trigger == Trigger::sigterm ? ", SIGTERM"
                                                                        : ", SIGINT") +
                 (c.form == Form::prescript    ? ", --prescript"
                  : c.form == Form::postscript ? ", --postscript"
                  : c.form == Form::file       ? ", script file"
                                               : ", coroutine in a script file"));
    const RunResult result = run.sandbox->WaitAtMost(run.child, kCapSeconds);
    if (run.input[1] >= 0) close(run.input[1]);
    if (result.signal == SIGKILL) {
      ADD_FAILURE() << "still running " << kCapSeconds << " s on\n" << result.out << result.err;
      continue;
    }
    switch (c.trigger) {
      case Trigger::timeout:
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_TRUE(Contains(result.out + result.err, "Script not responding")) << result.out << result.err;
        break;
      case Trigger::sigint:
      case Trigger::ctrlC:
        EXPECT_EQ(result.status, 130) << result.out << result.err;
        break;
      case Trigger::sigterm:
        EXPECT_EQ(result.status, 143) << result.out << result.err;
        break;
    }
    if (c.trigger != Trigger::timeout) {
      EXPECT_TRUE(Contains(result.out + result.err, "Script stopped: the run was interrupted")) << result.out
                                                                                                  << result.err;
    }
  }
}

// glim.still_here gives the watchdog a full budget wherever Lua is watched:
// in a script file and in the text of --prescript, --postscript and a
// snippet alike. A loop of some twenty million instructions that calls it
// between stretches of two hundred thousand runs to its end; the same loop
// without it ends with "Script not responding"; and one that calls it for
// ever still ends at --timeout's limit by the clock.
TEST(GlimcliWatchdog, StillHereKeepsAWatchedScriptGoingWhereverItRuns) {
  enum class Place { prescript, postscript, snippet, file };
  enum class Loop { stillHere, without, forEver };
  const auto text = [](Loop loop) {
    const std::string stretch = "for i = 1, 100000 do n = n + i end";
    switch (loop) {
      case Loop::stillHere:
        return "local n = 0 for j = 1, 100 do " + stretch + " glim.still_here() end print('done')";
      case Loop::without: return "local n = 0 for j = 1, 100 do " + stretch + " end print('done')";
      case Loop::forEver: return "local n = 0 while true do " + stretch + " glim.still_here() end";
    }
    return std::string();
  };
  const char* placeNames[] = {"--prescript", "--postscript", "a snippet", "a script file"};
  const char* loopNames[] = {"calling glim.still_here", "without glim.still_here",
                             "calling glim.still_here for ever"};
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  struct Started {
    Place place;
    Loop loop;
    std::unique_ptr<Sandbox> sandbox;
    pid_t child = -1;
  };
  std::vector<Started> runs;
  for (const Place place : {Place::prescript, Place::postscript, Place::snippet, Place::file}) {
    for (const Loop loop : {Loop::stillHere, Loop::without, Loop::forEver}) {
      Started& run = runs.emplace_back(Started{place, loop, std::make_unique<Sandbox>()});
      Sandbox& sandbox = *run.sandbox;
      const std::string script = text(loop);
      std::vector<std::string> arguments{"--machine", "48k"};
      if (loop == Loop::forEver) arguments.insert(arguments.end(), {"--timeout", "2"});
      switch (place) {
        case Place::prescript: arguments.insert(arguments.end(), {"--prescript", script}); break;
        case Place::postscript: arguments.insert(arguments.end(), {"--postscript", script}); break;
        case Place::snippet: {
          // A first run makes the database; snippet 3 then holds the loop.
          ASSERT_EQ(sandbox.Run({"--machine", "48k"}).status, 0);
          sqlite3* db = nullptr;
          ASSERT_EQ(sqlite3_open(sandbox.DatabasePath().c_str(), &db), SQLITE_OK);
          sqlite3_stmt* update = nullptr;
          ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE snippet SET snp_code=? WHERE snp_type=0 AND snp_num=3;", -1,
                                       &update, nullptr),
                    SQLITE_OK);
          sqlite3_bind_text(update, 1, script.c_str(), -1, SQLITE_TRANSIENT);
          EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
          sqlite3_finalize(update);
          EXPECT_EQ(sqlite3_changes(db), 1);
          sqlite3_close(db);
          arguments.insert(arguments.end(), {"--snippet", "3"});
          break;
        }
        case Place::file:
          testsupport::WriteAll(sandbox.Work() / "loop.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
          arguments.insert(arguments.end(), {"--load", "loop.lua"});
          break;
      }
      if (place != Place::snippet) arguments.push_back("--noloadconfig");
      run.child = sandbox.StartRun(arguments);
    }
  }
  for (Started& run : runs) {
    SCOPED_TRACE(std::string(placeNames[static_cast<int>(run.place)]) + ", " + loopNames[static_cast<int>(run.loop)]);
    // Far longer than any of them needs, even on a busy machine.
    const RunResult result = run.sandbox->WaitAtMost(run.child, 60);
    ASSERT_NE(result.signal, SIGKILL) << "still running a minute on\n" << result.out << result.err;
    const std::string all = result.out + result.err;
    if (run.loop == Loop::stillHere) {
      EXPECT_EQ(result.status, 0) << all;
      EXPECT_TRUE(Contains(result.out, "[LUA ] done")) << all;
      EXPECT_FALSE(Contains(all, "Script not responding")) << all;
    } else {
      EXPECT_EQ(result.status, 1) << all;
      EXPECT_FALSE(Contains(result.out, "[LUA ] done")) << all;
      EXPECT_TRUE(Contains(all, "Script not responding")) << all;
    }
  }
}

// A print is no long computation: a line of 4 MB (a memory dump, a file's
// text) printed under --timeout 5, whose watchdog allows the script five
// seconds by the clock (the print takes a tenth of one on a quiet machine),
// ends the run well; the console shows the line's start and end and says how
// much of it was cut.
TEST(GlimcliWatchdog, ALongPrintIsNotStoppedForItsCut) {
  const Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const RunResult run = sandbox.Run({"--machine", "48k", "--timeout", "5", "--noloadconfig", "--prescript",
                                     "print(string.rep('\\1', 4 * 1024 * 1024))"});
  const std::string all = run.out + run.err;
  EXPECT_EQ(run.status, 0) << all.substr(0, 4096);
  EXPECT_FALSE(Contains(all, "Script not responding")) << all.substr(0, 4096);
  EXPECT_TRUE(Contains(run.out, "\\x01[...]\\x01")) << run.out.substr(0, 4096);
  EXPECT_TRUE(Contains(run.out, "\\x01 [4193796 of 4194311 bytes cut at [...]]\n")) << run.out.substr(0, 4096);
}

// Commands that scripts start belong to the run: once it is stopped (the
// limit, the first SIGINT or SIGTERM sent to the program alone) the command
// a script waits for, or whose io.popen file is still open, gets SIGTERM
// and then SIGKILL, the script stops and the run ends within about two
// seconds, leaving no command behind (each sleeps with an argument of its
// own, looked for afterwards).
TEST(GlimcliWatchdog, CommandsThatScriptsStartEndWithTheRun) {
  enum class Kind { popenRead, popenOpen, execute };
  struct CommandCase {
    Kind kind;
    Trigger trigger;
    Form form;
  };
  const std::vector<CommandCase> cases = {
      {Kind::popenRead, Trigger::timeout, Form::prescript},   {Kind::popenRead, Trigger::timeout, Form::postscript},
      {Kind::popenRead, Trigger::timeout, Form::file},        {Kind::popenRead, Trigger::timeout, Form::coroutineInFile},
      {Kind::popenRead, Trigger::sigint, Form::prescript},    {Kind::popenRead, Trigger::sigterm, Form::prescript},
      {Kind::popenRead, Trigger::sigint, Form::file},         {Kind::popenRead, Trigger::sigterm, Form::coroutineInFile},
      {Kind::popenOpen, Trigger::timeout, Form::prescript},   {Kind::popenOpen, Trigger::timeout, Form::postscript},
      {Kind::popenOpen, Trigger::timeout, Form::file},        {Kind::popenOpen, Trigger::timeout, Form::coroutineInFile},
      {Kind::popenOpen, Trigger::sigint, Form::postscript},   {Kind::popenOpen, Trigger::sigterm, Form::file},
      {Kind::execute, Trigger::timeout, Form::prescript},     {Kind::execute, Trigger::timeout, Form::postscript},
      {Kind::execute, Trigger::timeout, Form::file},          {Kind::execute, Trigger::timeout, Form::coroutineInFile},
      {Kind::execute, Trigger::sigint, Form::prescript},      {Kind::execute, Trigger::sigint, Form::postscript},
      {Kind::execute, Trigger::sigint, Form::file},           {Kind::execute, Trigger::sigint, Form::coroutineInFile},
      {Kind::execute, Trigger::sigterm, Form::prescript},     {Kind::execute, Trigger::sigterm, Form::file},
  };
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  constexpr int kLimitSeconds = 3;
  struct CommandRun {
    const CommandCase* c;
    std::string argument;  // the sleep's own, unique to the case
    std::unique_ptr<Sandbox> sandbox;
    pid_t child = -1;
    std::chrono::steady_clock::time_point trigger{};  // the limit or the signal
    std::optional<std::chrono::steady_clock::time_point> ended;
    // When the run was seen to stop its script at the limit, and to reach
    // the limit of its emulated time, which it runs after that script.
    std::optional<std::chrono::steady_clock::time_point> scriptStopped, framesDone;
  };
  std::vector<CommandRun> runs;
  for (const CommandCase& c : cases) {
    CommandRun& run = runs.emplace_back();
    run.c = &c;
    run.argument = "1000." + std::to_string(getpid()) + std::to_string(runs.size() + 10);
    run.sandbox = std::make_unique<Sandbox>();
    const std::string sleep = "'sleep " + run.argument + "'";
    std::string body;
    switch (c.kind) {
      case Kind::popenRead: body = "print('busy') local f = io.popen(" + sleep + ") local x = f:read('a')"; break;
      case Kind::popenOpen: body = "f = io.popen(" + sleep + ") print('busy')"; break;
      case Kind::execute: body = "print('busy') os.execute(" + sleep + ")"; break;
    }
    const std::string script = ScriptText(Case{"", body, c.trigger, c.form});
    std::vector<std::string> arguments{"--noloadconfig", "--machine", "48k"};
    // --verbose reports when the run's frames are done.
    if (c.trigger == Trigger::timeout)
      arguments.insert(arguments.end(), {"--timeout", std::to_string(kLimitSeconds), "--verbose"});
    switch (c.form) {
      case Form::prescript: arguments.insert(arguments.end(), {"--prescript", script}); break;
      case Form::postscript: arguments.insert(arguments.end(), {"--postscript", script}); break;
      case Form::file:
      case Form::coroutineInFile:
        testsupport::WriteAll(run.sandbox->Work() / "busy.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
        arguments.insert(arguments.end(), {"--load", "busy.lua"});
        break;
    }
    run.trigger = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    run.child = run.sandbox->StartRun(arguments);
  }
  const auto hasEnded = [](const CommandRun& run) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(run.child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == run.child;
  };
  for (CommandRun& run : runs) {
    if (run.c->trigger == Trigger::timeout) continue;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Contains(run.sandbox->OutputSoFar(), "[LUA ] busy") && std::chrono::steady_clock::now() < deadline &&
           !hasEnded(run))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The signals go to the program alone, not to its group.
  for (CommandRun& run : runs) {
    if (run.c->trigger == Trigger::timeout) continue;
    if (hasEnded(run)) ADD_FAILURE() << "ended before its signal\n" << run.sandbox->OutputSoFar();
    run.trigger = std::chrono::steady_clock::now();
    kill(run.child, run.c->trigger == Trigger::sigint ? SIGINT : SIGTERM);
  }
  // Each end as it comes, for at most kCapSeconds after the last trigger.
  auto last = std::chrono::steady_clock::now();
  for (const CommandRun& run : runs) last = std::max(last, run.trigger);
  while (std::chrono::steady_clock::now() < last + std::chrono::seconds(kCapSeconds)) {
    bool all = true;
    for (CommandRun& run : runs) {
      const auto now = std::chrono::steady_clock::now();
      if (!run.ended && run.c->trigger == Trigger::timeout) {
        const std::string text = run.sandbox->OutputSoFar() + run.sandbox->ErrorsSoFar();
        if (!run.scriptStopped && Contains(text, "Script not responding")) run.scriptStopped = now;
        if (!run.framesDone && Contains(text, " frames took ")) run.framesDone = now;
      }
      if (!run.ended && hasEnded(run)) run.ended = now;
      all = all && run.ended.has_value();
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (CommandRun& run : runs) {
    const CommandCase& c = *run.c;
    SCOPED_TRACE(std::string(c.kind == Kind::popenRead   ? "reading io.popen's file"
                             : c.kind == Kind::popenOpen ? "io.popen's file left open"
                                                         : "os.execute") +
                 (c.trigger == Trigger::timeout ? ", --timeout"
                  : c.trigger == Trigger::sigterm ? ", SIGTERM"
                                                  : ", SIGINT") +
                 (c.form == Form::prescript    ? ", --prescript"
                  : c.form == Form::postscript ? ", --postscript"
                  : c.form == Form::file       ? ", script file"
                                               : ", coroutine in a script file"));
    const RunResult result = run.sandbox->WaitAtMost(run.child, 0);
    EXPECT_EQ(testsupport::KillProcessesWithArgument(run.argument), 0u) << "the command outlived the run";
    if (!run.ended) {
      ADD_FAILURE() << "still running " << kCapSeconds << " s on\n" << result.out << result.err;
      continue;
    }
    // About two seconds: SIGKILL follows SIGTERM a second later. The limit
    // is the clock's for a waiting script, and then the emulated time's for
    // the rest of the run, which runs its frames after the script.
    if (run.framesDone) run.trigger = *run.framesDone;
    else if (run.scriptStopped) run.trigger = *run.scriptStopped;
    const auto late = *run.ended - run.trigger;
    EXPECT_LT(late, std::chrono::seconds(4))
        << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms\n"
        << result.out << result.err;
    const bool waiting = c.kind != Kind::popenOpen;
    switch (c.trigger) {
      case Trigger::timeout:
        EXPECT_EQ(result.status, waiting ? 1 : 0) << result.out << result.err;
        EXPECT_EQ(Contains(result.out + result.err, "Script not responding"), waiting) << result.out << result.err;
        break;
      case Trigger::sigint:
      case Trigger::ctrlC:
        EXPECT_EQ(result.status, 130) << result.out << result.err;
        break;
      case Trigger::sigterm:
        EXPECT_EQ(result.status, 143) << result.out << result.err;
        break;
    }
    if (c.trigger != Trigger::timeout && waiting) {
      EXPECT_TRUE(Contains(result.out + result.err, "Script stopped: the run was interrupted")) << result.out
                                                                                                  << result.err;
    }
  }
}

// A second signal ends the run at once and kills the command it waited
// for, even one that outlives SIGTERM, the first signal's, whose SIGKILL
// was still to come.
TEST(GlimcliWatchdog, ASecondSignalKillsTheCommandsAtOnce) {
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::string argument = "1000." + std::to_string(getpid()) + "88";
  Sandbox sandbox;
  const pid_t child = sandbox.StartRun({"--noloadconfig", "--machine", "48k", "--prescript",
                                        "print('busy') os.execute([[trap '' TERM; sleep " + argument + "]])"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!Contains(sandbox.OutputSoFar(), "[LUA ] busy") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(child, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child, SIGINT);
  const RunResult result = sandbox.WaitAtMost(child, kCapSeconds);
  // SIGKILL takes a moment to end a process; the grace's own SIGKILL would
  // come some 800 ms later, and never after the program has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.status, 130) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, "a second SIGINT ended the run at once")) << result.err;
  EXPECT_EQ(testsupport::KillProcessesWithArgument(argument), 0u) << "the command outlived the run";
}

// Waits until a process with `argument` runs, for at most a minute (a
// sanitizer build starts slowly), or until `child` has ended.
bool WaitForProcessWith(const std::string& argument, pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!testsupport::ProcessesWithArgument(argument).empty()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The processes with `argument` once those that are ending have had a
// moment to go: none, when the run ended them.
std::size_t LeftRunning(const std::string& argument) {
  for (int look = 0; look < 100 && !testsupport::ProcessesWithArgument(argument).empty(); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return testsupport::KillProcessesWithArgument(argument);
}

// What a script's command started and left running in the background ends
// with the run once the run is stopped, however it stops (the limit, a
// signal sent to glimcli alone, the watchdog, os.exit), even when the
// command itself returned long before; a run that ends without being
// stopped leaves it running, as standard Lua does.
TEST(GlimcliWatchdog, WhatCommandsLeftRunningEndsWithAStoppedRun) {
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  enum class Stop { timeout, sigint, sigterm, sighup, watchdog, exit, none };
  struct StopForm {
    Stop stop;
    const char* name;
    const char* after;  // the script's text after the command
    int status;
  };
  const std::vector<StopForm> stops = {
      {Stop::timeout, "--timeout", "", 0},
      {Stop::sigint, "SIGINT", "while true do glim.still_here() end", 130},
      {Stop::sigterm, "SIGTERM", "while true do glim.still_here() end", 143},
      {Stop::sighup, "SIGHUP", "while true do glim.still_here() end", 129},
      {Stop::watchdog, "the watchdog", "while true do end", 1},
      {Stop::exit, "os.exit", "os.exit(3)", 3},
      {Stop::none, "no stop", "", 0},
  };
  const std::vector<std::pair<const char*, std::string>> starts = {
      {"os.execute", "os.execute('SLEEP &')"},
      {"io.popen closed", "io.popen('SLEEP &'):close()"},
      {"io.popen left open", "f = io.popen('SLEEP > /dev/null &')"},
  };
  struct StopRun {
    const StopForm* stop;
    std::string name;
    std::string argument;
    std::unique_ptr<Sandbox> sandbox;
    pid_t child = -1;
  };
  std::vector<StopRun> runs;
  for (const StopForm& stop : stops) {
    for (const auto& [startName, start] : starts) {
      StopRun& run = runs.emplace_back();
      run.stop = &stop;
      run.name = std::string(startName) + ", " + stop.name;
      run.argument = "1000." + std::to_string(getpid()) + std::to_string(runs.size() + 200);
      run.sandbox = std::make_unique<Sandbox>();
      std::string script = start;
      script.replace(script.find("SLEEP"), 5, "sleep " + run.argument);
      script += std::string(" print('busy') ") + stop.after;
      testsupport::WriteAll(run.sandbox->Work() / "bg.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
      std::vector<std::string> arguments{"--noloadconfig", "--machine", "48k", "--load", "bg.lua"};
      if (stop.stop == Stop::timeout) arguments.insert(arguments.end(), {"--timeout", "2"});
      run.child = run.sandbox->StartRun(arguments);
    }
  }
  for (StopRun& run : runs) {
    const Stop stop = run.stop->stop;
    if (stop != Stop::sigint && stop != Stop::sigterm && stop != Stop::sighup) continue;
    EXPECT_TRUE(WaitForProcessWith(run.argument, run.child)) << run.name;
    kill(run.child, stop == Stop::sigint ? SIGINT : stop == Stop::sigterm ? SIGTERM : SIGHUP);
  }
  for (StopRun& run : runs) {
    SCOPED_TRACE(run.name);
    const RunResult result = run.sandbox->WaitAtMost(run.child, 30);
    EXPECT_EQ(result.status, run.stop->status) << result.out << result.err;
    if (run.stop->stop == Stop::none) {
      // Left running, as standard Lua leaves it.
      EXPECT_EQ(testsupport::KillProcessesWithArgument(run.argument), 1u) << "the background command was ended";
    } else {
      EXPECT_EQ(LeftRunning(run.argument), 0u) << "the background command outlived the run";
    }
  }
}

// A second signal kills every command, however many run.
TEST(GlimcliWatchdog, ASecondSignalKillsAHundredCommands) {
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::string argument = "1000." + std::to_string(getpid()) + "99";
  Sandbox sandbox;
  // The commands outlive the first signal's SIGTERM.
  const pid_t child = sandbox.StartRun(
      {"--noloadconfig", "--machine", "48k", "--prescript",
       "f = {} for i = 1, 100 do f[i] = io.popen([[trap '' TERM; sleep " + argument +
           "]]) end print('busy') while true do glim.still_here() end"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (testsupport::ProcessesWithArgument(argument).size() < 100 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (const std::size_t started = testsupport::ProcessesWithArgument(argument).size(); started != 100) {
    sandbox.WaitAtMost(child, 0);
    testsupport::KillProcessesWithArgument(argument);
    FAIL() << started << " commands started\n" << sandbox.OutputSoFar() << sandbox.ErrorsSoFar();
  }
  ASSERT_TRUE(testsupport::SignalTogether(child, {SIGINT, SIGTERM}));
  const RunResult result = sandbox.WaitAtMost(child, kCapSeconds);
  EXPECT_TRUE(result.status == 130 || result.status == 143) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, "ended the run at once")) << result.err;
  EXPECT_EQ(LeftRunning(argument), 0u) << "commands outlived the run";
}

// Quotes a word for the shell.
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Run on a terminal, as a user runs it (script(1) gives the run one, with
// the run in its foreground group), a command that os.execute runs has the
// terminal while it runs, as a shell's foreground job has: it reads what
// the user types, and the user's Ctrl-C reaches it and stops the run.
TEST(GlimcliWatchdog, ACommandHasTheTerminalWhileTheRunWaitsForIt) {
  if (!Sandbox().HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  if (!testsupport::HaveTool("script")) GTEST_SKIP() << "script(1) not found";
  const std::string argument = "1000." + std::to_string(getpid()) + "77";
  struct TerminalCase {
    const char* name;
    std::string command;
    std::string typed;
    int status;
    const char* shown;
  };
  const std::vector<TerminalCase> cases = {
      {"reading the terminal", "read x; echo got-$x", "hello\n", 0, "got-hello"},
      {"Ctrl-C", "sleep " + argument, "\x03", 130, "Script stopped: the run was interrupted"},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    std::string line = ShellQuoted(GLIMCLI_PATH);
    for (const std::string& word : {std::string("--noloadconfig"), std::string("--machine"), std::string("48k"),
                                    std::string("--prescript"),
                                    "print('busy') os.execute(" + ShellQuoted(c.command) + ")"}) {
      line += " " + ShellQuoted(word);
    }
    sandbox.SetProgram("/usr/bin/script");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    sandbox.SetInput(input[0]);
    const pid_t child = sandbox.StartRun({"-qec", line, "/dev/null"});
    close(input[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Contains(sandbox.OutputSoFar(), "[LUA ] busy") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(write(input[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
    const RunResult result = sandbox.WaitAtMost(child, kCapSeconds);
    close(input[1]);
    EXPECT_EQ(testsupport::KillProcessesWithArgument(argument), 0u) << "the command outlived the run";
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, c.shown)) << result.out << result.err;
  }
}

}  // namespace watchdogtest
