#include "platform/InterruptSignal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ShellCommand.h"
#include "platform/SignalSafeNameList.h"
#include "platform/TemporaryFile.h"
#include "platform/ThreadAlarm.h"

namespace platform {

namespace {

// A hangup (the terminal closed, the ssh session ended) stops the run as
// SIGTERM does: the outputs are completed and the commands ended.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
std::atomic<bool> gLineOpen{false};

// The program's name and the outputs still to be written, for the handler.
constexpr std::size_t kProgramCapacity = 64;
char gProgram[kProgramCapacity] = "";

constexpr std::size_t kOutputCount = 16;
constexpr std::size_t kNameCapacity = 1024;
SignalSafeNameList<kOutputCount, kNameCapacity> gOutputs;

// Where each listed output lands, by the name it is listed under, so that a
// rename into place there takes it off the list.
std::mutex gPlacesMutex;
std::vector<std::pair<std::string, std::string>> gPlaces;  // {place, name}

// One form of every path that leads to the same file: absolute, its links
// followed (the last one too, as writers follow it) and its folders resolved.
std::string PlaceOf(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path place = std::filesystem::absolute(WriteTarget(path), error);
  if (error) return {};
  std::filesystem::path resolved = std::filesystem::weakly_canonical(place, error);
  return error ? place.lexically_normal().string() : resolved.string();
}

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

// Ends the run at once, from a handler: no half-written files, no commands
// left behind, and a line that says why (`before`, the signal's name,
// `after`) and what the run did not write; the status names the signal.
[[noreturn]] void EndAtOnce(int signal, const char* before, const char* after) {
  // No rename into place happens from here on, and one under way on another
  // thread has finished, taking its output off the list, before the list is
  // read.
  StopRenamesIntoPlace();
  RemoveTemporariesInProgress();
  // Nor commands that scripts started, nor what they started, which would
  // outlive the program.
  KillEveryShellCommand();
  LineBuffer line;  // on the handler's stack: two threads may both be here
  // An unfinished progress line on the terminal would run into the message.
  if (gLineOpen.load()) line.Append("\n");
  line.Append(gProgram);
  line.Append(before);
  line.Append(InterruptSignalName(signal));
  line.Append(after);
  bool first = true;
  gOutputs.ForEach([&line, &first](const char* name) {
    line.Append(first ? "; not written: " : ", ");
    line.Append(name);
    first = false;
  });
  line.Append("\n");
  line.WriteTo(STDERR_FILENO);
  _exit(InterruptExitStatus(signal));
}

// How long a run has to end after the first signal (0: as long as it takes).
std::atomic<unsigned> gGraceSeconds{0};

void OnInterrupt(int signal) {
  int none = 0;
  if (gSignal.compare_exchange_strong(none, signal)) {
    // A script busy in one long call, or blocked reading, stops too.
    RingEveryAlarm();
    if (const unsigned seconds = gGraceSeconds.load(); seconds != 0) alarm(seconds);
    return;
  }
  // The second signal: the user wants out now.
  EndAtOnce(signal, ": a second ", " ended the run at once");
}

// The first signal's time is up: the run is held where it never looks at
// the signal (a display that does not answer, say).
void OnGraceOver(int) { EndAtOnce(gSignal.load(), ": ", " did not end the run in time: it was ended at once"); }

}  // namespace

void CatchInterruptSignals(const char* program) {
  std::strncpy(gProgram, program, kProgramCapacity - 1);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The signals share the handler and never nest inside it.
  for (const int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  // A script's read that waits for ever is broken off by its alarm's own
  // signal, not by this one: other system calls go on undisturbed.
  action.sa_flags = SA_RESTART;
  for (const int signal : kInterruptSignals) {
    // A hangup or Ctrl-C that the program was started with ignored (nohup, a
    // job that a shell script started with &) is not meant for it: it stays
    // ignored, as a shell leaves it, and so for the commands that scripts
    // start (platform/ShellCommand). SIGTERM, which asks the program itself
    // to end, is always caught.
    if (signal != SIGTERM && IgnoredSignal(signal)) continue;
    sigaction(signal, &action, nullptr);
  }
}

void EndRunSoonAfterInterrupt(unsigned seconds) {
  struct sigaction action {};
  action.sa_handler = OnGraceOver;
  sigemptyset(&action.sa_mask);
  for (const int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  sigaction(SIGALRM, &action, nullptr);
  gGraceSeconds = seconds;
}

bool IgnoredSignal(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

int InterruptSignal() { return gSignal.load(std::memory_order_relaxed); }

int InterruptExitStatus(int signal) { return 128 + signal; }

const char* InterruptSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// A name too long for the list, or more outputs than it holds, stays off
// it: the output is written as usual, only not named by a second signal.
void ExpectOutput(const std::string& name) {
  if (name.empty()) return;
  std::string place = PlaceOf(name);
  {
    const std::lock_guard lock(gPlacesMutex);
    if (!place.empty()) gPlaces.emplace_back(std::move(place), name);
  }
  gOutputs.Add(name);
}

void OutputSettled(const std::string& name) {
  gOutputs.Remove(name);
  const std::lock_guard lock(gPlacesMutex);
  std::erase_if(gPlaces, [&name](const auto& entry) { return entry.second == name; });
}

void OutputInPlace(const std::filesystem::path& target) {
  const std::lock_guard lock(gPlacesMutex);
  // Most files a run writes are no listed output.
  if (gPlaces.empty()) return;
  const std::string place = PlaceOf(target);
  for (auto entry = gPlaces.begin(); entry != gPlaces.end();) {
    if (entry->first == place) {
      gOutputs.Remove(entry->second);
      entry = gPlaces.erase(entry);
    } else {
      ++entry;
    }
  }
}

void SetLineOpen(bool open) { gLineOpen.store(open); }

}  // namespace platform
