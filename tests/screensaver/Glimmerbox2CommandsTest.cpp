// Commands that a script given as the saver's file starts end with the
// saver's run: at a headless run's frame limit, which ends it as --timeout
// ends glimcli's, at a signal, the watchdog or os.exit, with whatever they
// left running in the background. Each run has a generous cap against a
// hang; what it left running is found by the sleep's own argument.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/InterruptSignal.h"
#include "support/TestData.h"
#include "tests/screensaver/ProgramTestSupport.h"

namespace {

using savertest::Glimmerbox2Program;
using savertest::LeftRunning;

// Far longer than ending a command takes, far shorter than the sleeps.
constexpr auto kCap = std::chrono::seconds(30);

// How a run starts: its standard error going to `errors` (nowhere when
// empty), and, when `signal` is set, in a process group of its own (so that
// the signal reaches it and its commands together, as from a terminal) with
// the signal ignored, as nohup leaves it, or at its default.
struct StartAs {
  std::filesystem::path errors;
  int signal = 0;
  bool ignored = false;
};

// Starts Glimmerbox2 with `arguments`, its output going nowhere.
pid_t StartSaver(const std::vector<std::string>& arguments, const StartAs& as = {}) {
  std::vector<std::string> words{GLIMMERBOX2_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int errors = as.errors.empty() ? null : open(as.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errors, 2);
    if (as.signal != 0) {
      setpgid(0, 0);
      signal(as.signal, as.ignored ? SIG_IGN : SIG_DFL);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (as.signal != 0) setpgid(child, child);  // whichever of the two comes first
  return child;
}

// The text of `file`; empty when there is none.
std::string Text(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return {};
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

bool HasEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// The exit status once the run has ended; -1 when a signal ended it, or
// when it was still running at the cap (it is killed then).
int WaitAtMost(pid_t child, std::chrono::seconds cap) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (!HasEnded(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ended = HasEnded(child);
  if (!ended) kill(child, SIGKILL);
  int state = 0;
  waitpid(child, &state, 0);
  return ended && WIFEXITED(state) ? WEXITSTATUS(state) : -1;
}

// The frame limit ends a run whose script waits for a command, and one
// whose script left a command's file open: the command is ended rather
// than waited for, and the frames the run could draw are written.
TEST_F(Glimmerbox2Program, TheFrameLimitEndsTheScriptsCommands) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  struct Case {
    const char* name;
    std::string script;  // SLEEP stands for the unique sleep
    bool framesWritten;
  };
  const std::vector<Case> cases = {
      {"os.execute", "os.execute('SLEEP')", false},
      {"an io.popen file left open", "f = io.popen('SLEEP') while true do glim.sleep(0.05) end", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string argument = "1000." + std::to_string(getpid()) + std::to_string(++index);
    std::string script = c.script;
    script.replace(script.find("SLEEP"), 5, "sleep " + argument);
    const std::string number = std::to_string(index);
    const std::filesystem::path file = dir_ / ("s" + number + ".lua");
    const std::filesystem::path out = dir_ / ("out" + number);
    testsupport::WriteAll(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    const pid_t child = StartSaver({"--test", "--headless", "--frames", "50", "--output", out.string(), file.string()});
    ASSERT_GT(child, 0);
    EXPECT_NE(WaitAtMost(child, kCap), -1) << "killed, or still running " << kCap.count() << " s on";
    EXPECT_EQ(LeftRunning(argument), 0u) << "the command outlived the run";
    // Frames count from 0.
    if (c.framesWritten) {
      EXPECT_TRUE(std::filesystem::exists(out / "frame_00049.png"));
    }
  }
}

// What a command left running in the background ends with the saver's run,
// however the run ends.
TEST_F(Glimmerbox2Program, WhatCommandsLeftRunningEndsWithTheRun) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  struct Case {
    const char* name;
    const char* after;  // the script's text after the command
    int signal;         // sent once the command runs; 0: none
    const char* frames;
  };
  const std::vector<Case> cases = {
      {"the frame limit", "while true do glim.sleep(0.05) end", 0, "50"},
      {"SIGINT", "while true do glim.sleep(0.05) end", SIGINT, "1000000"},
      {"SIGTERM", "while true do glim.sleep(0.05) end", SIGTERM, "1000000"},
      {"SIGHUP", "while true do glim.sleep(0.05) end", SIGHUP, "1000000"},
      {"the watchdog", "while true do end", 0, "50"},
      {"os.exit", "os.exit(0)", 0, "50"},
  };
  struct Running {
    const Case* c;
    std::string argument;
    pid_t child = -1;
  };
  std::vector<Running> runs;
  for (const Case& c : cases) {
    Running& run = runs.emplace_back();
    run.c = &c;
    run.argument = "1000." + std::to_string(getpid()) + std::to_string(runs.size() + 20);
    const std::string script = "os.execute('sleep " + run.argument + " &') " + c.after;
    const std::string tag = std::to_string(runs.size());
    const std::filesystem::path file = dir_ / ("bg" + tag + ".lua");
    testsupport::WriteAll(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    run.child = StartSaver(
        {"--test", "--headless", "--frames", c.frames, "--output", (dir_ / ("out" + tag)).string(), file.string()});
    ASSERT_GT(run.child, 0);
  }
  for (Running& run : runs) {
    if (run.c->signal == 0) continue;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (testsupport::ProcessesWithArgument(run.argument).empty() && !HasEnded(run.child) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(run.child, run.c->signal);
  }
  for (Running& run : runs) {
    SCOPED_TRACE(run.c->name);
    const int status = WaitAtMost(run.child, kCap);
    EXPECT_NE(status, -1) << "killed, or still running " << kCap.count() << " s on";
    if (run.c->signal != 0) {
      EXPECT_EQ(status, 128 + run.c->signal);
    }
    EXPECT_EQ(LeftRunning(run.argument), 0u) << "the background command outlived the run";
  }
}

// A SIGINT or SIGHUP that the saver was started with ignored (nohup, a job
// that a shell script starts with &) stays ignored, by the saver and by the
// command its script waits for: sent to the saver's process group, as a
// terminal sends it, it neither stops the run nor ends the command, and the
// script goes on to its os.exit(0) once the test lets the command end.
// Started with the signal at its default, the same run is stopped as ever.
TEST_F(Glimmerbox2Program, ASignalIgnoredAtTheStartStaysIgnoredByTheRunAndItsCommands) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  int index = 0;
  for (const testsupport::SignalAtStart& c : testsupport::kSignalsAtStart) {
    SCOPED_TRACE(std::string(platform::InterruptSignalName(c.signal)) +
                 (c.ignored ? " ignored at the start" : " at its default"));
    const std::filesystem::path folder = dir_ / ("ignored" + std::to_string(++index));
    std::filesystem::create_directories(folder);
    const std::string running = (folder / "running").string();
    const std::string go = (folder / "go").string();
    const std::string result = (folder / "result").string();
    const std::string script = "local r = table.pack(os.execute('touch " + running + "; while [ ! -e " + go +
                               " ]; do sleep 0.02; done')) local f = io.open('" + result +
                               "', 'w') f:write(tostring(r[1]), ' ', r[2], ' ', r[3]) f:close() os.exit(0)";
    const std::filesystem::path file = folder / "waits.lua";
    testsupport::WriteAll(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::filesystem::path errors = folder / "errors.txt";
    const pid_t child = StartSaver(
        {"--test", "--headless", "--frames", "1000000", "--output", (folder / "out").string(), file.string()},
        {errors, c.signal, c.ignored});
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(running) && !HasEnded(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(running));
    ASSERT_EQ(kill(-child, c.signal), 0);
    testsupport::WriteAll(go, {});
    EXPECT_EQ(WaitAtMost(child, kCap), c.status);
    const std::string said = Text(errors);
    EXPECT_EQ(said.find("Glimmerbox2: interrupted by") == std::string::npos, c.ignored) << said;
    if (c.ignored) {
      EXPECT_EQ(Text(result), "true exit 0");
    }
  }
}

}  // namespace
