#pragma once
// Measures a named operation and logs "[TIMR] <name> took <ms>ms." at level 0.
// A timer destroyed while still running stops and reports itself; a caller that
// wants the report only sometimes stops the timer and calls Report itself.
#include <cstdint>
#include <functional>
#include <string>

class ScopedTimer {
 public:
  // Nanoseconds of a monotonic clock.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t SteadyNanoseconds();

  explicit ScopedTimer(const std::string& name, Clock clock = SteadyNanoseconds);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  // Starts again under the name.
  void Start(const std::string& name);
  // Seconds since the start; measures again from the same start when called twice.
  float Stop();
  // Logs the elapsed time measured by the last Stop (0 before any).
  void Report() const;

 private:
  std::string name_;
  std::int64_t start_ = 0;
  float elapsed_ = 0.0f;
  bool stopped_ = false;
  Clock clock_;
};
