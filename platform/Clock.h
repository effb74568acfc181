#pragma once
// Clocks behind an interface so that tests can hold time still: the steady
// clock paces frames and measures durations, the system clock stamps logs and
// files.
#include <chrono>
#include <ctime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
  virtual std::chrono::system_clock::time_point SystemNow() const = 0;
};

// The real clocks.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point SteadyNow() const override;
  std::chrono::system_clock::time_point SystemNow() const override;
};

// The process-wide real clock, for callers that were given no other.
const Clock& DefaultClock();

// A clock that moves only when told; both time lines advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {}) : system_(start) {}
  std::chrono::steady_clock::time_point SteadyNow() const override { return steady_; }
  std::chrono::system_clock::time_point SystemNow() const override { return system_; }
  void Advance(std::chrono::nanoseconds by) {
    steady_ += by;
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }

 private:
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::system_clock::time_point system_;
};

// Broken-down local time (localtime_r) and UTC (gmtime_r) of a system time.
std::tm LocalTime(std::chrono::system_clock::time_point when);
std::tm UtcTime(std::chrono::system_clock::time_point when);

}  // namespace platform
