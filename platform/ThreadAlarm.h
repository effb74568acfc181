#pragma once
// Breaks into a long computation on one thread (a script) when it has to
// stop: at a deadline by the clock, or at once when rung, from any thread or
// from a signal handler (the first Ctrl-C or SIGTERM rings every armed alarm,
// platform/InterruptSignal). The thread gets a signal whose handler calls the
// alarm's action, which must be async-signal-safe (a script's watchdog makes
// its hook look at the next instruction); the handler is installed without
// SA_RESTART, so a system call the thread is blocked in (a read from a pipe
// that never ends) returns with EINTR. Once it has come, the signal repeats
// every kRepeat until the alarm is disarmed: a blocking call entered just
// after one signal is broken off by the next.
#include <chrono>
#include <cstddef>
#include <optional>

namespace platform {

class ThreadAlarm {
 public:
  using Action = void (*)(void* context);
  static constexpr std::chrono::milliseconds kRepeat{100};

  ThreadAlarm(Action action, void* context);
  ~ThreadAlarm();
  ThreadAlarm(const ThreadAlarm&) = delete;
  ThreadAlarm& operator=(const ThreadAlarm&) = delete;

  // From the thread to alarm, which stays the alarm's thread until Disarm:
  // the signal comes at `deadline`, or only when rung without one. An alarm
  // whose signal cannot be set up (no slot or timer left) never rings.
  void Arm(std::optional<std::chrono::steady_clock::time_point> deadline);
  // No more signals; the action is not called again until the next Arm.
  void Disarm();
  // Sends the signal now when armed. Async-signal-safe.
  void Ring();

 private:
  std::size_t slot_;
};

// Rings every armed alarm of the process. Async-signal-safe.
void RingEveryAlarm();

}  // namespace platform
