#include "foundation/GlimmyLog.h"

#include <time.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "foundation/GlimmyLogEmitter.h"

namespace {

GlimmyLog* instance = nullptr;

}  // namespace

GlimmyLog::GlimmyLog() : clock_([] { return std::chrono::system_clock::now(); }) {}

GlimmyLog::~GlimmyLog() {
  std::lock_guard lock(mutex_);
  emitters_.clear();
  buffer_.clear();
}

GlimmyLog& GlimmyLog::Instance() {
  if (instance == nullptr) instance = new GlimmyLog();
  return *instance;
}

void GlimmyLog::Destroy() {
  delete instance;
  instance = nullptr;
}

void GlimmyLog::AddEmitter(GlimmyLogEmitter* emitter) {
  if (emitter == nullptr) return;
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(emitters_.begin(), emitters_.end(),
                                 [emitter](const auto& e) { return e.get() == emitter; });
  if (!known) emitters_.emplace_back(emitter);
}

void GlimmyLog::Log(int level, const std::string& text) {
  {
    // With no emitter and no capture nobody sees the line: it goes before
    // its time stamp is formatted (readers of damaged files log a line per
    // complaint, and formatting the stamp costs more than the complaint).
    std::lock_guard lock(mutex_);
    if (emitters_.empty() && !capture_) return;
  }
  // Stamped before the lock: entries from two threads may land in an order
  // their stamps contradict by a few microseconds.
  const std::string time = FormatTime(clock_());
  std::lock_guard lock(mutex_);
  for (const auto& emitter : emitters_) emitter->Emit(level, time, text);
  if (capture_) buffer_.push_back(Entry{time, text, level});
}

void GlimmyLog::LogStream(int level, const std::stringstream& stream) { Log(level, stream.str()); }

void GlimmyLog::SetCapture(bool capture) {
  std::lock_guard lock(mutex_);
  capture_ = capture;
  if (!capture) std::vector<Entry>().swap(buffer_);
}

std::vector<GlimmyLog::Entry> GlimmyLog::TakeBufferedEntries() {
  std::lock_guard lock(mutex_);
  std::vector<Entry> taken;
  taken.swap(buffer_);
  return taken;
}

void GlimmyLog::ReplayBufferedEntries(std::int32_t kind) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(emitters_.begin(), emitters_.end(),
                                  [kind](const auto& e) { return e->kind == kind; });
  if (found == emitters_.end()) return;
  for (const Entry& entry : buffer_) (*found)->Emit(entry.level, entry.time, entry.text);
}

void GlimmyLog::SetClock(Clock clock) { clock_ = std::move(clock); }

std::string GlimmyLog::FormatTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<microseconds>(when.time_since_epoch());
  const auto wholeSeconds = floor<seconds>(sinceEpoch);
  const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
  const auto fraction = (sinceEpoch - wholeSeconds).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  const boost::posix_time::ptime stamp =
      boost::posix_time::ptime_from_tm(local) + boost::posix_time::microseconds(fraction);
  // The extended form leaves the fraction out when it is zero.
  return boost::posix_time::to_iso_extended_string(stamp);
}
