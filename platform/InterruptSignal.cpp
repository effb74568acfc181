#include "platform/InterruptSignal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ShellCommand.h"
#include "platform/SignalSafeNameList.h"
#include "platform/TemporaryFile.h"
#include "platform/ThreadAlarm.h"

namespace platform {

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
std::atomic<bool> gLineOpen{false};

// The program's name and the outputs still to be written, for the handler.
constexpr std::size_t kProgramCapacity = 64;
char gProgram[kProgramCapacity] = "";

constexpr std::size_t kOutputCount = 16;
constexpr std::size_t kNameCapacity = 1024;
SignalSafeNameList<kOutputCount, kNameCapacity> gOutputs;

// Builds one line in fixed storage: the handler may not allocate. A text
// that does not fit is cut, never overrun.
class LineBuffer {
 public:
  void Append(const char* text) {
    for (; *text != '\0' && length_ + 1 < sizeof text_; ++text) text_[length_++] = *text;
  }
  // Writes the line, going on after a partial write or a signal.
  void WriteTo(int fd) const {
    std::size_t done = 0;
    while (done < length_) {
      const ssize_t written = ::write(fd, text_ + done, length_ - done);
      if (written > 0) done += static_cast<std::size_t>(written);
      else if (written < 0 && errno == EINTR) continue;
      else return;
    }
  }

 private:
  char text_[kOutputCount * kNameCapacity + 256];
  std::size_t length_ = 0;
};

void OnInterrupt(int signal) {
  int none = 0;
  if (gSignal.compare_exchange_strong(none, signal)) {
    // A script busy in one long call, or blocked reading, stops too.
    RingEveryAlarm();
    return;
  }
  // The second signal: the user wants out now, and gets no half-written
  // files, but is told what the run did not write.
  RemoveTemporariesInProgress();
  // Nor commands that scripts started and that would outlive the program.
  KillEveryShellCommand();
  const int savedErrno = errno;
  LineBuffer line;  // on the handler's stack: two threads may both be here
  // An unfinished progress line on the terminal would run into the message.
  if (gLineOpen.load()) line.Append("\n");
  line.Append(gProgram);
  line.Append(": a second ");
  line.Append(InterruptSignalName(signal));
  line.Append(" ended the run at once");
  bool first = true;
  gOutputs.ForEach([&line, &first](const char* name) {
    line.Append(first ? "; not written: " : ", ");
    line.Append(name);
    first = false;
  });
  line.Append("\n");
  line.WriteTo(STDERR_FILENO);
  errno = savedErrno;
  _exit(InterruptExitStatus(signal));
}

}  // namespace

void CatchInterruptSignals(const char* program) {
  std::strncpy(gProgram, program, kProgramCapacity - 1);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Both signals share the handler and never nest inside it.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // A script's read that waits for ever is broken off by its alarm's own
  // signal, not by this one: other system calls go on undisturbed.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return gSignal.load(std::memory_order_relaxed); }

int InterruptExitStatus(int signal) { return 128 + signal; }

const char* InterruptSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

// A name too long for the list, or more outputs than it holds, stays off
// it: the output is written as usual, only not named by a second signal.
void ExpectOutput(const std::string& name) {
  if (!name.empty()) gOutputs.Add(name);
}

void OutputSettled(const std::string& name) { gOutputs.Remove(name); }

void SetLineOpen(bool open) { gLineOpen.store(open); }

}  // namespace platform
