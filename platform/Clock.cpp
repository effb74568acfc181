/*
 * Reads the standard library's clocks and breaks system times into calendar fields, which hold
 * whole seconds only.
 */
#include "platform/Clock.h"

namespace platform {

std::chrono::steady_clock::time_point SystemClock::SteadyNow() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::SystemNow() const {
  return std::chrono::system_clock::now();
}

const Clock& DefaultClock() {
  // Built on the first call, once even when threads race, so static initialisers elsewhere can use
  // it too.
  static const SystemClock clock;
  return clock;
}

std::tm LocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  // Fills this call's own buffer, where localtime would share one static result between threads.
  localtime_r(&seconds, &out);
  return out;
}

std::tm UtcTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  gmtime_r(&seconds, &out);
  return out;
}

}  // namespace platform
