#include "platform/InterruptSignal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/TemporaryFile.h"

namespace platform {

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void OnInterrupt(int signal) {
  int none = 0;
  if (gSignal.compare_exchange_strong(none, signal)) return;
  // The second signal: the user wants out now, and gets no half-written files.
  RemoveTemporariesInProgress();
  _exit(InterruptExitStatus(signal));
}

}  // namespace

void CatchInterruptSignals() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Both signals share the handler and never nest inside it.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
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

}  // namespace platform
