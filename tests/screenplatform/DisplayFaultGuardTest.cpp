// The guard against a graphics library's fault on a lost display: the
// hang-up check on its own, and a fault in a process of the test's own with
// the connection (a socket pair standing for it) up and hung up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ShellCommand.h"
#include "platform/screen/DisplayFaultGuard.h"
#include "support/TestData.h"

namespace {

// A connected pair of stream sockets: the program's end and the server's.
struct Connection {
  int ours = -1, theirs = -1;
  Connection() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
      ours = ends[0];
      theirs = ends[1];
    }
  }
  ~Connection() {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
  }
  void HangUp() {
    close(theirs);
    theirs = -1;
  }
};

TEST(DisplayFaultGuard, OnlyAPeerThatEndedHasHungUp) {
  const struct {
    const char* what;
    bool sent;     // the server sent bytes the program has not read
    bool hungUp;   // the server's end closed
  } cases[] = {
      {"an idle connection", false, false},
      {"a reply waiting to be read", true, false},
      {"a server that ended", false, true},
      {"a server that ended after sending", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection;
    ASSERT_GE(connection.ours, 0);
    if (c.sent) {
      ASSERT_EQ(write(connection.theirs, "reply", 5), 5);
    }
    if (c.hungUp) connection.HangUp();
    EXPECT_EQ(platform::PeerHungUp(connection.ours), c.hungUp);
  }
  // A descriptor that is not open is no lost display.
  EXPECT_FALSE(platform::PeerHungUp(1 << 20));
}

struct Ending {
  int state = 0;
  std::string errors;
};

// Runs `body` in a child process, its standard error read back from a file
// (a command the child leaves running keeps a pipe open).
Ending InChild(const std::function<void()>& body) {
  Ending ending;
  testsupport::TempDir dir;
  const std::filesystem::path errors = dir / "errors.txt";
  const pid_t child = fork();
  if (child == 0) {
    // Nothing the child starts holds the test's own output open.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    // A crash the test asks for leaves no core behind.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    body();
    _exit(99);
  }
  waitpid(child, &ending.state, 0);
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(errors);
  ending.errors.assign(bytes.begin(), bytes.end());
  return ending;
}

// A read of a page that may not be read: a fault of the processor's, as a
// library's use of a missing reply gives, which no sanitizer takes for a
// bad access of the program's own.
void FaultOnAnUnreadablePage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(98);
  (void)*static_cast<volatile char*>(page);
}

// With the display's connection hung up the fault ends the program in the
// one line, status 1, with the command that a script started killed; with
// it up, the fault is the crash it was without the guard (the system's
// SIGSEGV, or the sanitizer's report where there is one), be it the
// processor's or a signal sent; a disarmed guard lets every fault through.
TEST(DisplayFaultGuard, AFaultEndsTheProgramInOneLineOnlyOnceItsDisplayHungUp) {
  const std::string line = "saver: the display :7 went away\n";
  const struct {
    const char* what;
    bool hungUp;
    bool sent;  // kill() rather than a fault of the processor's
    bool disarmed;
    bool endsInTheLine;
  } cases[] = {
      {"a fault while the display is there", false, false, false, false},
      {"SIGSEGV sent while the display is there", false, true, false, false},
      {"a fault once the display hung up", true, false, false, true},
      {"SIGSEGV sent once the display hung up", true, true, false, true},
      {"a fault once the guard is disarmed", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string argument = "1000." + std::to_string(getpid()) + std::to_string(&c - cases) + "3";
    Connection connection;
    ASSERT_GE(connection.ours, 0);
    // The server's end closes in this process too: a child's copy alone
    // would keep the connection up.
    if (c.hungUp) connection.HangUp();
    const Ending ending = InChild([&] {
      platform::ArmDisplayFaultGuard(connection.ours, line.c_str());
      if (c.disarmed) platform::DisarmDisplayFaultGuard();
      const std::string command = "exec sleep " + argument;
      if (platform::StartShellCommand(command.c_str(), platform::CommandPipe::none).pid < 0) _exit(97);
      if (c.sent) kill(getpid(), SIGSEGV);
      else FaultOnAnUnreadablePage();
    });
    if (c.endsInTheLine) {
      ASSERT_TRUE(WIFEXITED(ending.state)) << ending.errors;
      EXPECT_EQ(WEXITSTATUS(ending.state), 1);
      EXPECT_EQ(ending.errors, line);
      for (int look = 0; look < 100 && !testsupport::ProcessesWithArgument(argument).empty(); ++look) usleep(20'000);
      EXPECT_EQ(testsupport::KillProcessesWithArgument(argument), 0u) << "the command outlived the program";
      continue;
    }
    // A crash leaves the command running, as it did without the guard: it
    // is ended here, once its shell has become it.
    for (int look = 0; look < 250 && testsupport::KillProcessesWithArgument(argument) == 0; ++look) usleep(20'000);
    EXPECT_EQ(ending.errors.find(line), std::string::npos) << ending.errors;
    const bool crashed = WIFSIGNALED(ending.state) && WTERMSIG(ending.state) == SIGSEGV;
    const bool reported = ending.errors.find("AddressSanitizer: SEGV") != std::string::npos;
    EXPECT_TRUE(crashed || reported) << ending.errors;
  }
}

}  // namespace
