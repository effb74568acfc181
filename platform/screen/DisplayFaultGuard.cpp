#include "platform/screen/DisplayFaultGuard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "platform/ShellCommand.h"
#include "platform/TemporaryFile.h"

namespace platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS};
constexpr std::size_t kFaultSignalCount = std::size(kFaultSignals);

// The watched connection (-1: none) and the line its loss ends with, for
// the handler: fixed storage, which it reads without allocating.
std::atomic<int> gWatchedFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
char gLine[256] = "";
std::size_t gLineLength = 0;

// The handlers the program had before the guard, put back for a fault that
// is not the display's, and when the guard is disarmed.
struct sigaction gPrevious[kFaultSignalCount];
bool gInstalled = false;

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written > 0) {
      text += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void OnFault(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (const int fd = gWatchedFd.load(); fd >= 0 && PeerHungUp(fd)) {
    // The end that Xlib's I/O error handler gives a lost display, in calls
    // a handler may make: no rename into place from here on, no half-written
    // file left beside its target, no command of a script left running.
    WriteAll(STDERR_FILENO, gLine, gLineLength);
    StopRenamesIntoPlace();
    RemoveTemporariesInProgress();
    KillEveryShellCommand();
    _exit(1);
  }
  // Not the display's: the fault goes to the handler it had before. The
  // faulting instruction runs again on the return and faults again there; a
  // fault signal that a process sent is sent again.
  for (std::size_t i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) sigaction(signal, &gPrevious[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0) raise(signal);
  errno = savedErrno;
}

}  // namespace

bool PeerHungUp(int fd) {
  const int savedErrno = errno;
  struct pollfd look {};
  look.fd = fd;
  look.events = POLLRDHUP;
  int ready = 0;
  do {
    ready = ::poll(&look, 1, 0);
  } while (ready < 0 && errno == EINTR);
  errno = savedErrno;
  return ready > 0 && (look.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void ArmDisplayFaultGuard(int fd, const char* line) {
  gWatchedFd.store(-1);
  gLineLength = std::min(std::strlen(line), sizeof gLine - 1);
  std::memcpy(gLine, line, gLineLength);
  gLine[gLineLength] = '\0';
  gWatchedFd.store(fd);
  if (gInstalled) return;
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  sigemptyset(&action.sa_mask);
  // On the alternate stack where there is one (a sanitizer's), so that a
  // fault of an exhausted stack still reaches the handler it had before.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (std::size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &gPrevious[i]);
  gInstalled = true;
}

void DisarmDisplayFaultGuard() {
  gWatchedFd.store(-1);
  if (!gInstalled) return;
  for (std::size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &gPrevious[i], nullptr);
  gInstalled = false;
}

}  // namespace platform
