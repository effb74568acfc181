// glimcli stopped by Ctrl-C, SIGTERM or SIGHUP part-way through a long run:
// the first signal ends the run at its next frame with every output written
// and valid, a second ends it at once; neither leaves a temporary file
// behind, and nor does SIGKILL, which no program can catch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileUtils.h"
#include "platform/InterruptSignal.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/tape/TapeFixtures.h"

namespace interrupttest {

using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

// The writers' temporary files in `folder`: those with a name, and the
// unnamed ones that the run `run` holds open there while it writes them.
std::vector<std::filesystem::path> TemporaryFiles(const std::filesystem::path& folder, pid_t run = 0) {
  return testsupport::TemporaryFilesIn(folder, run);
}

// Writes a file in `folder` from a process of its own, as the next run
// writing there would, and removes the file again.
void WriteOnceFromAnotherProcess(const std::filesystem::path& folder) {
  const pid_t writer = fork();
  if (writer == 0) _exit(utils::WriteFileAtomically(folder / "next.bin", std::string_view("next")) == Status::ok ? 0 : 1);
  int state = 0;
  ASSERT_EQ(waitpid(writer, &state, 0), writer);
  EXPECT_TRUE(WIFEXITED(state) && WEXITSTATUS(state) == 0);
  std::filesystem::remove(folder / "next.bin");
}

// Polls until `ready` holds, for at most a minute (a sanitizer build starts slowly).
bool WaitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ToolAccepts(const std::string& tool, const std::filesystem::path& file) {
  std::string output;
  return testsupport::RunTool({tool, file.string()}, output);
}

// A run that would take far longer than any test: recording a GIF and a WAV
// (their temporary files show that it has started) and saving at the end.
const std::vector<std::string> kLongRun = {"--machine",    "48k",      "--load", "game.tap", "--timeout",
                                           "100000",       "--makegif=long.gif", "--recaudio=long.wav",
                                           "--save",       "long.z80", "--noloadconfig"};

class GlimcliInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
    testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
  }

  // Starts `arguments` and waits until its recordings are being written.
  pid_t StartRecording(const std::vector<std::string>& arguments) {
    const pid_t child = sandbox_.StartRun(arguments);
    EXPECT_TRUE(WaitUntil([&] { return TemporaryFiles(sandbox_.Work(), child).size() >= 2; }));
    return child;
  }

  Sandbox sandbox_;
};

TEST_F(GlimcliInterrupt, TheFirstSignalEndsTheRunWithEveryOutputWritten) {
  GLIM_REQUIRE_TOOL("gifsicle");
  GLIM_REQUIRE_TOOL("soxi");
  for (const auto& [signal, name, status] : {std::tuple{SIGINT, "SIGINT", 130}, std::tuple{SIGTERM, "SIGTERM", 143},
                                       std::tuple{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(name);
    for (const char* file : {"long.gif", "long.wav", "long.z80"}) std::filesystem::remove(sandbox_.Work() / file);
    const pid_t child = StartRecording(kLongRun);
    // Some frames into the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(child, signal), 0);
    const RunResult run = sandbox_.Wait(child);
    EXPECT_EQ(run.status, status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, std::string("The run was interrupted by ") + name)) << run.err;
    EXPECT_TRUE(ToolAccepts("gifsicle", sandbox_.Work() / "long.gif")) << run.out << run.err;
    EXPECT_TRUE(ToolAccepts("soxi", sandbox_.Work() / "long.wav")) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "long.z80")) << run.out << run.err;
    EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
  }
}

// A signal while the run is starting ends it within seconds too, with the
// signal's status: here the start reads a registry file of 150,000 keys
// (4.7 MB), and the signal comes as soon as the run has its handlers, while
// the file is read or before, not once the run has gone through it.
TEST_F(GlimcliInterrupt, ASignalWhileTheRunStartsEndsIt) {
  testsupport::WriteRegistryOfManyKeys(sandbox_.Config() / "registry.ini", 150'000);
  for (const auto& [signal, name, status] : {std::tuple{SIGINT, "SIGINT", 130}, std::tuple{SIGTERM, "SIGTERM", 143},
                                             std::tuple{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(name);
    const pid_t child = sandbox_.StartRun(kLongRun);
    ASSERT_TRUE(testsupport::WaitUntilCatching(child, signal));
    ASSERT_EQ(kill(child, signal), 0);
    // Far longer than the run takes to end on the busiest machine.
    const RunResult run = sandbox_.WaitAtMost(child, 20);
    EXPECT_EQ(run.status, status) << run.signal << run.out << run.err;
    EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
  }
}

// A SIGINT or SIGHUP that the run was started with ignored (nohup, a job
// that a shell script starts with &) stays ignored, by the run and by the
// command its script waits for: sent to the run's process group, as a
// terminal sends it, it neither stops the run nor ends the command, and the
// run ends by itself once the test lets the command end. Started with the
// signal at its default, the same run is stopped as ever.
TEST_F(GlimcliInterrupt, ASignalIgnoredAtTheStartStaysIgnoredByTheRunAndItsCommands) {
  const std::string script =
      "print('result', os.execute('echo running $ROW; while [ ! -e go ]; do sleep 0.02; done')) print('after')";
  testsupport::WriteAll(sandbox_.Work() / "waits.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  sandbox_.SetOwnProcessGroup();
  int row = 0;
  for (const testsupport::SignalAtStart& c : testsupport::kSignalsAtStart) {
    const std::string name = platform::InterruptSignalName(c.signal);
    SCOPED_TRACE(name + (c.ignored ? " ignored at the start" : " at its default"));
    sandbox_.SetEnvironment("ROW", std::to_string(++row));
    sandbox_.SetIgnoredAtStart(c.signal, c.ignored);
    std::filesystem::remove(sandbox_.Work() / "go");
    const pid_t child = sandbox_.StartRun({"--noloadconfig", "--machine", "48k", "--load", "waits.lua"});
    ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), "running " + std::to_string(row)); }));
    ASSERT_EQ(kill(-child, c.signal), 0);
    testsupport::WriteAll(sandbox_.Work() / "go", {});
    const RunResult run = sandbox_.WaitAtMost(child, 60);
    sandbox_.SetIgnoredAtStart(c.signal, false);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Contains(run.err, "The run was interrupted by " + name), !c.ignored) << run.err;
    if (c.ignored) {
      EXPECT_TRUE(Contains(run.out, "[LUA ] result\ttrue\texit\t0\n[LUA ] after\n")) << run.out;
    }
  }
}

// The run is stopped while both signals are sent, so that they arrive
// together, as when a user presses Ctrl-C twice in quick succession.
TEST_F(GlimcliInterrupt, ASecondSignalEndsTheRunAtOnceAndRemovesItsTemporaryFiles) {
  const pid_t child = StartRecording(kLongRun);
  ASSERT_TRUE(testsupport::SignalTogether(child, {SIGINT, SIGTERM}));
  const RunResult run = sandbox_.Wait(child);
  EXPECT_TRUE(run.status == 130 || run.status == 143) << run.status << run.out << run.err;
  EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
  // Nothing was completed: the outputs are not there at all, and the second
  // signal, the one the status reports, says so.
  const std::string second = run.status == 130 ? "SIGINT" : "SIGTERM";
  EXPECT_TRUE(Contains(run.err, "glimcli: a second " + second +
                                    " ended the run at once; not written: long.gif, long.wav, long.z80\n"))
      << run.err;
  for (const char* file : {"long.gif", "long.wav", "long.z80"})
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Work() / file)) << file;
}

// A run killed outright while it records a GIF or the sound, or while a
// script saves snapshot after snapshot, leaves the target as it was (or, for
// the saves, a complete snapshot) and no other file: a file being written
// has no name until it is complete. The name it then gets, for the moment
// before it replaces the target, carries the run's process id; the next
// writer in the folder removes it if the kill came in that moment.
TEST_F(GlimcliInterrupt, ARunKilledWhileWritingLeavesNoFileBehind) {
  const std::string saveLoop = "print('saving') for i = 1, 1000000 do glim.save('kill.sna') end";
  testsupport::WriteAll(sandbox_.Work() / "save.lua", std::vector<std::uint8_t>(saveLoop.begin(), saveLoop.end()));
  const std::vector<std::string> longRun = {"--noloadconfig", "--machine", "48k", "--load", "game.tap",
                                            "--timeout", "100000"};
  const struct {
    std::vector<std::string> arguments;
    const char* target;
  } cases[] = {
      {{"--makegif=kill.gif"}, "kill.gif"},
      {{"--recaudio=kill.wav"}, "kill.wav"},
      {{"--load", "save.lua"}, "kill.sna"},
  };
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  // A 48K .sna: a 27-byte header and the 48 KiB of RAM.
  constexpr std::uintmax_t kSnapshotSize = 27 + 49152;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::filesystem::path target = sandbox_.Work() / c.target;
    testsupport::WriteAll(target, old);
    const std::vector<std::string> before = testsupport::NamesIn(sandbox_.Work());
    const bool saves = target.extension() == ".sna";
    std::vector<std::string> arguments =
        saves ? std::vector<std::string>{"--noloadconfig", "--machine", "48k"} : longRun;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t child = sandbox_.StartRun(arguments);
    // Some way into the writing: the recording's file has content, or the
    // saves have replaced the old file.
    ASSERT_TRUE(WaitUntil([&] {
      if (saves) return testsupport::ReadAll(target) != old;
      for (const std::filesystem::path& file : TemporaryFiles(sandbox_.Work(), child)) {
        std::error_code error;
        if (std::filesystem::file_size(file, error) > 0 && !error) return true;
      }
      return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    const RunResult run = sandbox_.Wait(child);
    EXPECT_EQ(run.signal, SIGKILL);

    if (saves)
      EXPECT_EQ(std::filesystem::file_size(target), kSnapshotSize);
    else
      EXPECT_EQ(testsupport::ReadAll(target), old);
    for (const std::string& name : testsupport::NamesIn(sandbox_.Work())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        EXPECT_EQ(name.rfind(".glimmerbox-" + std::to_string(child) + "-", 0), 0u) << name;
      }
    }
    WriteOnceFromAnotherProcess(sandbox_.Work());
    EXPECT_EQ(testsupport::NamesIn(sandbox_.Work()), before);
  }
}

// A second signal while the run completes its outputs names those not
// written. The run's standard error is a full pipe, so that the run waits on
// its first warning (that it was interrupted and completes its outputs)
// until the test reads it: the second signal comes during the completion,
// never after the run has ended.
TEST_F(GlimcliInterrupt, ASecondSignalWhileTheOutputsAreCompletedNamesTheOnesNotWritten) {
  for (const auto& [signal, name, status] : {std::tuple{SIGINT, "SIGINT", 130}, std::tuple{SIGTERM, "SIGTERM", 143},
                                       std::tuple{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(name);
    for (const char* file : {"long.gif", "long.wav", "long.z80"}) std::filesystem::remove(sandbox_.Work() / file);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    // Filled up, then back to blocking writes, which the run inherits.
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), 0);
    const std::vector<char> filler(4096, '.');
    while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, 0), 0);
    const pid_t child = sandbox_.StartRunWithErrorsTo(kLongRun, pipeEnds[1]);
    close(pipeEnds[1]);
    EXPECT_TRUE(WaitUntil([&] { return TemporaryFiles(sandbox_.Work(), child).size() >= 2; }));
    ASSERT_EQ(kill(child, SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(child, signal), 0);
    // Read until the run has gone (its end closes the pipe).
    std::string errors;
    std::vector<char> buffer(65536);
    for (ssize_t got = 0; (got = read(pipeEnds[0], buffer.data(), buffer.size())) > 0;)
      errors.append(buffer.data(), static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    const RunResult run = sandbox_.Wait(child);
    EXPECT_EQ(run.status, status) << errors;
    EXPECT_TRUE(Contains(errors, std::string("glimcli: a second ") + name +
                                     " ended the run at once; not written: long.gif, long.wav, long.z80\n"))
        << errors.substr(errors.find_first_not_of('.'));
    for (const char* file : {"long.gif", "long.wav", "long.z80"})
      EXPECT_FALSE(std::filesystem::exists(sandbox_.Work() / file)) << file;
    EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
  }
}

// The second signal's list names exactly the outputs that are not in place:
// the first signal's completion writes them one after another, and a second
// signal that comes while it does so names those still to come, never one
// already written, whatever the moment. Delays of 0 to 60 ms between the two
// signals, run twice, put the second at many points of the completion.
TEST_F(GlimcliInterrupt, ASecondSignalNamesExactlyTheOutputsNotInPlace) {
  const std::vector<std::string> outputs = {"long.gif", "long.wav", "long.z80"};
  const std::string lead = "glimcli: a second SIGINT ended the run at once";
  for (int round = 0; round < 2; ++round) {
    for (int delay = 0; delay <= 60; delay += 5) {
      SCOPED_TRACE("second signal " + std::to_string(delay) + " ms after the first");
      for (const std::string& file : outputs) std::filesystem::remove(sandbox_.Work() / file);
      const pid_t child = StartRecording(kLongRun);
      ASSERT_EQ(kill(child, SIGINT), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // The run may have ended already.
      kill(child, SIGINT);
      const RunResult run = sandbox_.Wait(child);
      EXPECT_EQ(run.status, 130) << run.err;
      std::vector<std::string> absent;
      for (const std::string& file : outputs)
        if (!std::filesystem::exists(sandbox_.Work() / file)) absent.push_back(file);
      std::vector<std::string> named;
      const std::size_t at = run.err.find(lead);
      if (at != std::string::npos) {
        const std::string line = run.err.substr(at + lead.size(), run.err.find('\n', at) - at - lead.size());
        const std::string intro = "; not written: ";
        if (line.starts_with(intro)) {
          for (std::size_t from = intro.size(); from <= line.size();) {
            const std::size_t comma = std::min(line.find(", ", from), line.size());
            named.push_back(line.substr(from, comma - from));
            from = comma + 2;
          }
        } else {
          EXPECT_EQ(line, "") << run.err;
        }
      }
      // A run that the second signal did not end wrote everything.
      std::sort(named.begin(), named.end());
      EXPECT_EQ(named, absent) << run.err;
      EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
    }
  }
}

// On a terminal the second signal's line starts on a line of its own, not
// after the progress line that stands unfinished there.
TEST_F(GlimcliInterrupt, ASecondSignalsLineStartsOnALineOfItsOwnOnATerminal) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(side, 0);
  const pid_t child = sandbox_.StartRunWithOutputTo(
      {"--noloadconfig", "--machine", "48k", "--timeout", "1000000", "--makegif=long.gif"}, side);
  close(side);
  // The terminal is read all along, so that the run never waits on it.
  std::string shown;
  bool progress = false;
  std::vector<char> buffer(4096);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!progress && std::chrono::steady_clock::now() < deadline) {
    const ssize_t got = read(terminal, buffer.data(), buffer.size());
    if (got <= 0) break;
    shown.append(buffer.data(), static_cast<std::size_t>(got));
    progress = Contains(shown, "% of --timeout");
  }
  ASSERT_TRUE(progress) << shown;
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  int state = 0;
  ASSERT_EQ(waitpid(child, &state, WUNTRACED), child);
  // Two signals of one kind pending would be one.
  ASSERT_EQ(kill(child, SIGINT), 0);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(kill(child, SIGCONT), 0);
  // Until the run has gone: its end closes the terminal's other side.
  for (ssize_t got = 0; (got = read(terminal, buffer.data(), buffer.size())) > 0;)
    shown.append(buffer.data(), static_cast<std::size_t>(got));
  close(terminal);
  const RunResult run = sandbox_.Wait(child);
  EXPECT_TRUE(run.status == 130 || run.status == 143) << run.status;
  std::size_t line = shown.find("glimcli: a second SIGTERM ended the run at once");
  if (line == std::string::npos) line = shown.find("glimcli: a second SIGINT ended the run at once");
  ASSERT_NE(line, std::string::npos) << shown;
  EXPECT_TRUE(line > 0 && shown[line - 1] == '\n') << shown.substr(line > 80 ? line - 80 : 0);
}

// A script waiting on emulated time for ever ends too, and the run's
// snapshot is written.
TEST_F(GlimcliInterrupt, AWaitingScriptEndsAtTheFirstSignal) {
  const std::string script = "glim.throttle(false)\nprint('waiting')\nwhile true do glim.sleep(1) end\n";
  testsupport::WriteAll(sandbox_.Work() / "wait.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  const pid_t child = sandbox_.StartRun({"--noloadconfig", "--load", "wait.lua", "--save", "after.z80"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), "[LUA ] waiting"); }));
  ASSERT_EQ(kill(child, SIGINT), 0);
  const RunResult run = sandbox_.Wait(child);
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "after.z80")) << run.out << run.err;
}

// A script that keeps itself alive without letting a frame run ends too.
TEST_F(GlimcliInterrupt, AScriptThatKeepsItselfAliveEndsAtTheFirstSignal) {
  const std::string script = "print('looping')\nwhile true do glim.still_here() end\n";
  testsupport::WriteAll(sandbox_.Work() / "loop.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  const pid_t child = sandbox_.StartRun({"--noloadconfig", "--load", "loop.lua", "--save", "after.z80"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), "[LUA ] looping"); }));
  ASSERT_EQ(kill(child, SIGINT), 0);
  const RunResult run = sandbox_.WaitAtMost(child, 60);
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "Script stopped: the run was interrupted")) << run.err;
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "after.z80")) << run.out << run.err;
}

// Scripts whose every step is one long C call (a gsub over a long subject, a
// big string.rep, a host function that writes a file) end at the first
// signal too, whether given on the command line or as a script file, and the
// run completes its outputs.
TEST_F(GlimcliInterrupt, AScriptBusyInsideCFunctionsEndsAtTheFirstSignal) {
  // Each prints its own word first: the run's output file may still hold
  // the previous run's until the new run starts writing it.
  const std::string gsubLoop = "local s = ('a'):rep(1 << 20) while true do s:gsub('a', 'b') end";
  const std::string repLoop = "print('repeating') for i = 1, 1e9 do local s = ('x'):rep(1 << 24) end";
  const std::string saveLoop = "print('saving') for i = 1, 100000 do glim.save('loop.z80') end";
  const std::string fileLoop = "print('matching in a file') " + gsubLoop;
  for (const auto& [name, text] : {std::pair{"gsub.lua", fileLoop}, std::pair{"save.lua", saveLoop}})
    testsupport::WriteAll(sandbox_.Work() / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  const struct {
    std::vector<std::string> script;
    const char* printed;
    int signal;
    int status;
  } cases[] = {
      {{"--prescript", "print('matching') " + gsubLoop}, "[LUA ] matching", SIGINT, 130},
      {{"--prescript", repLoop}, "[LUA ] repeating", SIGTERM, 143},
      {{"--load", "gsub.lua"}, "[LUA ] matching in a file", SIGINT, 130},
      {{"--load", "save.lua"}, "[LUA ] saving", SIGINT, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    std::filesystem::remove(sandbox_.Work() / "after.z80");
    std::vector<std::string> arguments{"--noloadconfig", "--machine", "48k", "--save", "after.z80"};
    arguments.insert(arguments.end(), c.script.begin(), c.script.end());
    const pid_t child = sandbox_.StartRun(arguments);
    ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), c.printed); }));
    // Well inside the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(child, c.signal), 0);
    const RunResult run = sandbox_.WaitAtMost(child, 60);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, "Script stopped: the run was interrupted")) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "after.z80")) << run.out << run.err;
    EXPECT_TRUE(TemporaryFiles(sandbox_.Work()).empty());
  }
}

// A stopped run never saves a machine in which the command line's --load did
// not happen: a script file that the stop came before (it stops at its first
// instruction) or a load that failed would leave a machine that never
// loaded, and the file that --save names (here the very snapshot the script
// was to load) is kept, with a line that says why, as a second signal names
// what it did not write. A plain file loads whole after the stop, a script
// that ran is saved as it stands, as is a run without --load. A script file
// that loaded the very file --save names keeps it as it was (it is an input
// of the run) and the stop is still said as a stop. Each run says the stop
// once, with the signal's status.
TEST_F(GlimcliInterrupt, AStopBeforeTheLoadHappenedLeavesTheSnapshotUnwritten) {
  const std::filesystem::path work = sandbox_.Work();
  const auto write = [&work](const char* name, const std::string& text) {
    testsupport::WriteAll(work / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  // A machine past its start-up (so that running it leaves 40000 alone)
  // with 123 at 40000.
  write("mark.lua",
        "glim.throttle(false) while glim.get_num_frames_executed() < 200 do glim.sleep() end glim.poke(40000, 123)");
  ASSERT_EQ(sandbox_.Run({"--noloadconfig", "--machine", "48k", "--load", "mark.lua", "--save", "marked.z80"}).status,
            0);
  const std::vector<std::uint8_t> marked = testsupport::ReadAll(work / "marked.z80");
  ASSERT_FALSE(marked.empty());
  const std::string busy = "print('busy ' .. os.getenv('ROW')) while true do glim.still_here() end";
  write("wrap.lua", "glim.load('marked.z80')");
  write("waits.lua", "print('busy ' .. os.getenv('ROW')) while true do glim.sleep(1) end glim.load('marked.z80')");
  write("outer.lua", "glim.load('waits.lua')");
  // A copy: --save never replaces a file that a script loaded.
  testsupport::WriteAll(work / "copy.z80", marked);
  write("ends.lua", "glim.load('copy.z80') print('busy ' .. os.getenv('ROW'))");
  write("loads.lua", "glim.load('marked.z80') " + busy);

  const auto unfinished = [](const char* load, const char* signal) {
    return std::string("[CLI ] --load \"") + load + "\" did not complete: " + signal +
           " came before its script ran; not written: marked.z80\n";
  };
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int signal;
    int status;
    std::string notDone;  // the line that says why --save is not written; empty: it is
    bool holdsMark;       // the snapshot written holds the marked machine
    bool scriptStopped;   // the signal stopped a running script (not one waiting for frames)
  } cases[] = {
      {"a script file that the stop came before", {"--prescript", busy, "--load", "wrap.lua"}, SIGINT, 130,
       unfinished("wrap.lua", "SIGINT"), false, true},
      {"a script file stopped while it waits for frames", {"--load", "waits.lua"}, SIGTERM, 143, "", false, false},
      {"a script file whose script file is stopped", {"--load", "outer.lua"}, SIGHUP, 129, "", false, false},
      {"a file that could not be loaded", {"--prescript", busy, "--load", "missing.z80"}, SIGINT, 130,
       "[CLI ] --load \"missing.z80\" did not complete: the load failed; not written: marked.z80\n", false, true},
      {"the snapshot itself, loaded after the stop", {"--prescript", busy, "--load", "marked.z80"}, SIGINT, 130, "",
       true, true},
      {"a script file that ran to its end", {"--load", "ends.lua", "--timeout", "100000"}, SIGINT, 130, "", true,
       false},
      {"no file to load", {"--prescript", busy}, SIGINT, 130, "", false, true},
      {"a script file stopped after it loaded the file to save", {"--load", "loads.lua"}, SIGTERM, 143,
       "[HOST] Unable to save: \"marked.z80\" is an input of this run and is never replaced by an output\n", false,
       true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string word = "[LUA ] busy " + std::to_string(++row);
    sandbox_.SetEnvironment("ROW", std::to_string(row));
    testsupport::WriteAll(work / "marked.z80", marked);
    std::vector<std::string> arguments{"--noloadconfig", "--machine", "48k", "--save", "marked.z80"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t child = sandbox_.StartRun(arguments);
    ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), word); }));
    // Past the print: in the busy loop, waiting for frames, or with the
    // script ended, as the row says (a loaded machine may still be between
    // the print and the next call when the line shows).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(child, c.signal), 0);
    const RunResult run = sandbox_.WaitAtMost(child, 60);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const auto count = [&run](const std::string& text) {
      std::size_t found = 0;
      for (std::size_t at = 0; (at = run.err.find(text, at)) != std::string::npos; at += text.size()) ++found;
      return found;
    };
    EXPECT_EQ(count("[CLI ] Script stopped: the run was interrupted\n"), c.scriptStopped ? 1u : 0u) << run.err;
    const std::string interrupted =
        std::string("[CLI ] The run was interrupted by ") + platform::InterruptSignalName(c.signal) + " after ";
    EXPECT_EQ(count(interrupted), 1u) << run.err;
    const bool written = Contains(run.out + run.err, "Successfully written snapshot");
    if (!c.notDone.empty()) {
      EXPECT_TRUE(Contains(run.err, c.notDone)) << run.err;
      EXPECT_FALSE(written) << run.out << run.err;
      EXPECT_EQ(testsupport::ReadAll(work / "marked.z80"), marked);
      continue;
    }
    EXPECT_FALSE(Contains(run.err, "not written")) << run.err;
    EXPECT_TRUE(written) << run.out << run.err;
    if (!c.holdsMark) continue;
    const RunResult check = sandbox_.Run(
        {"--noloadconfig", "--load", "marked.z80", "--postscript", "print('at 40000: ' .. glim.peek(40000))"});
    EXPECT_TRUE(Contains(check.out, "at 40000: 123")) << check.out << check.err;
  }
}

// The lines of a run's output, or of its log file without each line's time:
// the work folder named "W" and every number "#" (frame counts and times
// differ from run to run), without the warnings of settings that the
// program database does not hold yet.
std::vector<std::string> Lines(std::string text, const std::filesystem::path& work, bool logFile) {
  const std::string folder = work.string();
  for (std::size_t at = 0; (at = text.find(folder, at)) != std::string::npos; ++at) {
    text.erase(at, folder.size());
    text.insert(at, 1, 'W');
  }
  text = std::regex_replace(text, std::regex("[0-9]+(\\.[0-9]+)?"), "#");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (logFile) line.erase(0, line.find(' ') + 1);
    if (!Contains(line, "Couldn't query config key")) lines.push_back(line);
  }
  return lines;
}

// A script that the user stops (a signal while it runs) is neither a script
// error nor a failed load, whichever kind of script it is: the run says so
// once, on standard error and in its log file, and says how it ends. After
// the stop no script runs: --postscript and the snippets do not start, a
// script file loaded then stops at once. A script error that no signal
// caused keeps its lines.
TEST_F(GlimcliInterrupt, AScriptTheUserStopsIsSaidOnceAsAStop) {
  // Each run's word names its row: the output file may still hold the
  // previous run's until the new run starts writing it.
  const std::string busy = "print('busy ' .. os.getenv('ROW')) while true do glim.still_here() end";
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"busy.lua", busy},
      {"later.lua", "glim.sleep() " + busy},
      {"outer.lua", "print('outer', glim.load('busy.lua')) print('after')"},
      {"failing.lua", "print('busy') error('not a stop', 0)"},
  };
  for (const auto& [name, text] : scripts)
    testsupport::WriteAll(sandbox_.Work() / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  // A first run makes the program database; snippet 2 then loops.
  ASSERT_EQ(sandbox_.Run({"--machine", "48k"}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sandbox_.DatabasePath().c_str(), &db), SQLITE_OK);
  const std::string quoted = std::regex_replace(busy, std::regex("'"), "''");
  const std::string update =
      "UPDATE snippet SET snp_name='spin', snp_code='" + quoted + "' WHERE snp_type=0 AND snp_num=2;";
  const int changed = sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr);
  const int rows = sqlite3_changes(db);
  sqlite3_close(db);
  ASSERT_EQ(changed, SQLITE_OK);
  ASSERT_EQ(rows, 1);

  const std::string stopped = "[CLI ] Script stopped: the run was interrupted";
  const auto interrupted = [](const char* signal) {
    return std::string("[CLI ] The run was interrupted by ") + signal + " after 0 frames (00s); completing its outputs";
  };
  const std::string loadingBusy = "[HOST] Loading \"W/busy.lua\"";
  const std::string tookBusy = "[TIMR] Loading \"W/busy.lua\" took 1.0ms.";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int signal;  // 0: the run ends by itself
    int status;
    std::vector<std::string> out, err, log;
  } cases[] = {
      {"a script file in its first slice", {"--load", "busy.lua"}, SIGINT, 130,
       {loadingBusy, "[LUA ] busy 0", tookBusy},
       {stopped, interrupted("SIGINT")},
       {loadingBusy, "[LUA ] busy 0", tookBusy, stopped, interrupted("SIGINT")}},
      {"a script file in a later slice", {"--load", "later.lua"}, SIGTERM, 143,
       {"[HOST] Loading \"W/later.lua\"", "[TIMR] Loading \"W/later.lua\" took 1.0ms.",
        "[CLI ] Running ZX Spectrum 48k", "[CLI ] Waiting for script to complete...", "[LUA ] busy 0"},
       {stopped, interrupted("SIGTERM")},
       {"[HOST] Loading \"W/later.lua\"", "[TIMR] Loading \"W/later.lua\" took 1.0ms.",
        "[CLI ] Running ZX Spectrum 48k", "[LUA ] busy 0", stopped, interrupted("SIGTERM")}},
      {"a script file that another one loads", {"--load", "outer.lua"}, SIGHUP, 129,
       {"[HOST] Loading \"W/outer.lua\"", "[HOST] Loading \"busy.lua\"", "[LUA ] busy 0",
        "[TIMR] Loading \"busy.lua\" took 1.0ms.", "[TIMR] Loading \"W/outer.lua\" took 1.0ms."},
       {stopped, interrupted("SIGHUP")},
       {"[HOST] Loading \"W/outer.lua\"", "[HOST] Loading \"busy.lua\"", "[LUA ] busy 0",
        "[TIMR] Loading \"busy.lua\" took 1.0ms.", "[TIMR] Loading \"W/outer.lua\" took 1.0ms.", stopped,
        interrupted("SIGHUP")}},
      {"the pre-script, with steps after it",
       {"--prescript", busy, "--load", "later.lua", "--postscript", "print('post ran')", "--snippet", "1"},
       SIGINT, 130,
       {"[LUA ] busy 0", "[HOST] Loading \"W/later.lua\"", "[TIMR] Loading \"W/later.lua\" took 1.0ms."},
       {stopped, interrupted("SIGINT")},
       {"[LUA ] busy 0", "[HOST] Loading \"W/later.lua\"", "[TIMR] Loading \"W/later.lua\" took 1.0ms.", stopped,
        interrupted("SIGINT")}},
      {"a script file that the pre-script loads", {"--prescript", "glim.load('busy.lua') print('after')"},
       SIGTERM, 143,
       {"[CLI ] Creating ZX Spectrum 48k", "[HOST] Loading \"busy.lua\"", "[LUA ] busy 0",
        "[TIMR] Loading \"busy.lua\" took 1.0ms."},
       {stopped, interrupted("SIGTERM")},
       {"[CLI ] Creating ZX Spectrum 48k", "[HOST] Loading \"busy.lua\"", "[LUA ] busy 0",
        "[TIMR] Loading \"busy.lua\" took 1.0ms.", stopped, interrupted("SIGTERM")}},
      {"the post-script", {"--postscript", busy, "--snippet", "1"}, SIGTERM, 143,
       {"[CLI ] Creating ZX Spectrum 48k", "[LUA ] busy 0"},
       {stopped, interrupted("SIGTERM")},
       {"[CLI ] Creating ZX Spectrum 48k", "[LUA ] busy 0", stopped, interrupted("SIGTERM")}},
      {"a snippet, with another after it", {"--snippet", "2", "1"}, SIGHUP, 129,
       {"[CLI ] Creating ZX Spectrum 48k", "Running snippet #2: spin", "[LUA ] busy 0"},
       {stopped, interrupted("SIGHUP")},
       {"[CLI ] Creating ZX Spectrum 48k", "[LUA ] busy 0", stopped, interrupted("SIGHUP")}},
      // No signal: the script's own error, as every script error is said.
      {"a script file that fails", {"--load", "failing.lua"}, 0, 1,
       {"[HOST] Loading \"W/failing.lua\"", "[LUA ] busy"},
       {"[LUAI] error while loading script: not a stop", "[HOST] Unable to load W/failing.lua (Script error)"},
       {"[HOST] Loading \"W/failing.lua\"", "[LUA ] busy", "[LUAI] error while loading script: not a stop",
        "[HOST] Unable to load W/failing.lua (Script error)"}},
      {"a pre-script that fails", {"--prescript", "print('busy') error('not a stop', 0)"}, 0, 1,
       {"[CLI ] Creating ZX Spectrum 48k", "[LUA ] busy"},
       {"[LUA5] error executing buffer : not a stop",
        "Error! Unable to execute pre-script: print('busy') error('not a stop', 0)"},
       {"[CLI ] Creating ZX Spectrum 48k", "[LUA ] busy", "[LUA5] error executing buffer : not a stop"}},
  };
  const std::filesystem::path work = sandbox_.Work();
  const auto normalised = [&work](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return Lines(text, work, false);
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string word = "[LUA ] busy " + std::to_string(++row);
    sandbox_.SetEnvironment("ROW", std::to_string(row));
    for (const auto& entry : std::filesystem::directory_iterator(work))
      if (entry.path().filename().string().rfind("glimcli_", 0) == 0) std::filesystem::remove(entry.path());
    std::vector<std::string> arguments{"--machine", "48k", "--log"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t child = sandbox_.StartRun(arguments);
    if (c.signal != 0) {
      ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), word); }));
      ASSERT_EQ(kill(child, c.signal), 0);
    }
    const RunResult run = sandbox_.WaitAtMost(child, 60);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Lines(run.out, work, false), normalised(c.out)) << run.out;
    EXPECT_EQ(Lines(run.err, work, false), normalised(c.err)) << run.err;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(work))
      if (entry.path().filename().string().rfind("glimcli_", 0) == 0) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = clitest::ReadText(logs[0]);
    EXPECT_EQ(Lines(log, work, true), normalised(c.log)) << log;
  }
}

// Folder playback: the workers end their recordings at the next frame, the
// summary counts what was played, and no recording is left to start.
TEST_F(GlimcliInterrupt, FolderPlaybackEndsAtTheFirstSignalWithItsSummary) {
  const std::string script =
      "glim.throttle(false)\nglim.sleep(1)\nglim.start_recording_rzx()\nglim.sleep(2)\n"
      "print('saved', glim.save_rzx_recording('recordings/long.rzx'))\n";
  testsupport::WriteAll(sandbox_.Work() / "record.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  std::filesystem::create_directory(sandbox_.Work() / "recordings");
  RunResult run = sandbox_.Run({"--noloadconfig", "--load", "record.lua"});
  ASSERT_TRUE(Contains(run.out, "[LUA ] saved\t0")) << run.out << run.err;
  // Far more playing than the test waits for.
  constexpr int kCopies = 64;
  for (int i = 1; i < kCopies; ++i) {
    std::filesystem::copy_file(sandbox_.Work() / "recordings" / "long.rzx",
                               sandbox_.Work() / "recordings" / ("long" + std::to_string(i) + ".rzx"));
  }
  const pid_t child = sandbox_.StartRun({"--noloadconfig", "--playrzxfolder", "recordings"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox_.OutputSoFar(), "Playing file #"); }));
  ASSERT_EQ(kill(child, SIGINT), 0);
  run = sandbox_.Wait(child);
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Total recordings played: ")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Total recordings played: " + std::to_string(kCopies))) << run.out;
}

}  // namespace interrupttest
