#include "foundation/ScopedTimer.h"

#include <chrono>
#include <sstream>

#include "foundation/GlimmyLog.h"

std::int64_t ScopedTimer::SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ScopedTimer::ScopedTimer(const std::string& name, Clock clock) : clock_(std::move(clock)) {
  Start(name);
}

ScopedTimer::~ScopedTimer() {
  if (stopped_) return;
  try {
    Stop();
    Report();
  } catch (...) {
    // A destructor must not throw; a lost timing line is the lesser harm.
  }
}

void ScopedTimer::Start(const std::string& name) {
  if (&name != &name_) name_ = name;
  start_ = clock_();
  elapsed_ = 0.0f;
  stopped_ = false;
}

float ScopedTimer::Stop() {
  stopped_ = true;
  elapsed_ = static_cast<float>(static_cast<double>(clock_() - start_) / 1e9);
  return elapsed_;
}

void ScopedTimer::Report() const {
  std::stringstream text;
  // Default float formatting: six significant digits, fixed or scientific as
  // the stream chooses.
  text << "[TIMR] " << name_ << " took " << elapsed_ * 1000 << "ms.";
  GlimmyLog::Instance().LogStream(0, text);
}
