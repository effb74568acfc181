// Ending the commands that scripts start reaches what they left running in
// the background, through the process tree, and nothing else the program
// started: a child noted as the program's own keeps running. A command
// starts with the signals as a shell would leave them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/InterruptSignal.h"
#include "platform/ShellCommand.h"
#include "support/TestData.h"

extern char** environ;

namespace {

// The processes with `argument` once those that are ending have had a
// moment to go.
std::size_t Running(const std::string& argument) {
  for (int look = 0; look < 100 && !testsupport::ProcessesWithArgument(argument).empty(); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return testsupport::ProcessesWithArgument(argument).size();
}

TEST(ShellCommand, EndingEveryCommandReachesWhatTheyLeftAndSparesTheProgramsOwnChildren) {
  const std::string left = "1000." + std::to_string(getpid()) + "1";
  const std::string nested = "1000." + std::to_string(getpid()) + "2";
  const std::string own = "1000." + std::to_string(getpid()) + "3";
  // Commands that returned at once, leaving a sleep behind (one two levels down).
  for (const std::string& text : {"sleep " + left + " &", "(sh -c 'sleep " + nested + "' &) ; true"}) {
    const platform::ShellCommand command = platform::StartShellCommand(text.c_str(), platform::CommandPipe::none);
    ASSERT_GT(command.pid, 0);
    const int status = platform::WaitForShellCommand(command, [] { return false; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  }
  // A program the program starts for itself.
  std::string program = "sleep", argument = own;
  char* const argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  platform::NoteOwnChild(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((testsupport::ProcessesWithArgument(left).empty() || testsupport::ProcessesWithArgument(nested).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  platform::EndEveryShellCommand();
  EXPECT_EQ(Running(left), 0u);
  EXPECT_EQ(Running(nested), 0u);
  EXPECT_EQ(testsupport::ProcessesWithArgument(own).size(), 1u) << "the program's own child was ended";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  platform::ForgetOwnChild(child);
  testsupport::KillProcessesWithArgument(left);
  testsupport::KillProcessesWithArgument(nested);
}

// A process that starts a child and ends at once (a shell that leaves a
// command in the background and returns) hands what it started on to the
// program while the tree is being read: the ending goes on until nothing
// descended from the command runs. Here each shell of a chain starts the
// next in the background and ends, and the last one becomes a sleep: the
// ending starts while the chain is under way and must reach its end. The
// ending misses the chain's end only when it is held at the wrong moment:
// on a loaded machine.
TEST(ShellCommand, EndingEveryCommandFollowsAChainOfShellsThatEachStartTheNextAndEnd) {
  const testsupport::TempDir folder;
  const std::filesystem::path hop = folder.Path() / "hop.sh";
  const std::string script =
      "if [ \"$1\" -gt 0 ]; then sh \"$0\" $(($1 - 1)) \"$2\" & else exec sleep \"$2\"; fi\n";
  testsupport::WriteAll(hop, std::vector<std::uint8_t>(script.begin(), script.end()));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string last = "1000." + std::to_string(getpid()) + "4" + std::to_string(round);
    const std::string text = "sh '" + hop.string() + "' 200 " + last + " &";
    const platform::ShellCommand command = platform::StartShellCommand(text.c_str(), platform::CommandPipe::none);
    ASSERT_GT(command.pid, 0);
    // The ending starts with the chain a few generations along.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round % 4)));
    platform::EndEveryShellCommand();
    // A part of the chain that outran the ending goes on to its sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!testsupport::ProcessesWithArgument(hop.string()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Running(last), 0u) << "the end of the chain outlived the ending";
    testsupport::KillProcessesWithArgument(last);
    platform::WaitForShellCommand(command, [] { return false; });
  }
}

// The signals ignored by the process whose /proc status `status` is.
std::uint64_t IgnoredMask(const std::string& status) {
  const std::size_t at = status.find("SigIgn:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

bool InMask(std::uint64_t mask, int signal) { return ((mask >> (signal - 1)) & 1) != 0; }

// A SIGINT, SIGHUP or SIGQUIT that the program was started with ignored
// (nohup, a job that a shell script starts with &) stays ignored, by the
// program once it catches its signals and by the commands it starts, as a
// shell leaves it; one at its default is caught by the program (SIGINT,
// SIGHUP) and at its default for the commands. Each case runs in a process
// of its own, started as nohup starts one.
TEST(ShellCommand, ACommandKeepsTheSignalsTheProgramWasStartedWithIgnored) {
  constexpr int kSignals[] = {SIGINT, SIGHUP, SIGQUIT};
  for (const int ignored : kSignals) {
    SCOPED_TRACE(ignored);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      for (const int signal : kSignals) ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
      platform::CatchInterruptSignals("commands");
      std::ifstream status("/proc/self/status");
      const std::string own{std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
      const platform::ShellCommand command =
          platform::StartShellCommand("cat /proc/self/status", platform::CommandPipe::fromCommand);
      if (command.pid <= 0) _exit(1);
      std::string theirs;
      char buffer[4096];
      for (ssize_t got = 0; (got = read(command.pipe, buffer, sizeof buffer)) > 0;)
        theirs.append(buffer, static_cast<std::size_t>(got));
      close(command.pipe);
      platform::WaitForShellCommand(command, [] { return false; });
      const std::string line = std::to_string(IgnoredMask(own)) + " " + std::to_string(IgnoredMask(theirs));
      _exit(write(ends[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    close(ends[1]);
    char buffer[128] = {};
    const ssize_t got = read(ends[0], buffer, sizeof buffer - 1);
    close(ends[0]);
    int state = 0;
    ASSERT_EQ(waitpid(child, &state, 0), child);
    ASSERT_TRUE(WIFEXITED(state) && WEXITSTATUS(state) == 0);
    ASSERT_GT(got, 0);
    char* next = nullptr;
    const std::uint64_t program = std::strtoull(buffer, &next, 10);
    const std::uint64_t command = std::strtoull(next, nullptr, 10);
    for (const int signal : kSignals) {
      EXPECT_EQ(InMask(program, signal), signal == ignored) << "the program, signal " << signal;
      EXPECT_EQ(InMask(command, signal), signal == ignored) << "the command, signal " << signal;
    }
    EXPECT_FALSE(InMask(program, SIGTERM));
    EXPECT_FALSE(InMask(command, SIGTERM));
  }
}

}  // namespace
