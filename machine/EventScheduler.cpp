#include "machine/EventScheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "z80/Z80.h"

namespace {

int EventLogLevel(const Machine* owner) { return owner ? owner->Settings().EventLogLevel : 0; }

void LogEvent(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[EVNT] " + text); }

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

}  // namespace

std::uint32_t EventScheduler::RegisterEvent(std::string name, EventHandler handler) {
  registrations_.push_back({handler, std::move(name)});
  return static_cast<std::uint32_t>(registrations_.size());
}

const EventScheduler::Registration* EventScheduler::FindRegistration(std::uint32_t id) const {
  if (id == 0 || id > registrations_.size()) return nullptr;
  return &registrations_[id - 1];
}

std::string_view EventScheduler::GetEventName(std::uint32_t id) const {
  const Registration* registration = FindRegistration(id);
  return registration ? std::string_view(registration->name) : std::string_view();
}

std::uint32_t EventScheduler::Now() const { return owner_ ? owner_->GetZ80().tStates : 0; }

std::uint32_t EventScheduler::FrameLength() const { return owner_ ? owner_->GetTiming().frameTStates : 0; }

std::size_t EventScheduler::FindEntry(std::uint32_t id) const {
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    if (entries_[n].id == id) return n;
  }
  return kNotFound;
}

void EventScheduler::EraseEntry(std::size_t index) {
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < cursor_) --cursor_;
}

bool EventScheduler::RemoveEvent(std::uint32_t id) {
  const std::size_t index = FindEntry(id);
  if (index == kNotFound) return false;
  EraseEntry(index);
  return true;
}

void EventScheduler::Schedule(std::uint32_t id, std::uint64_t time, bool repeating) {
  if (!owner_) return;
  const int logLevel = EventLogLevel(owner_);
  if (const std::size_t previous = FindEntry(id); previous != kNotFound) EraseEntry(previous);

  const std::uint32_t now = Now();
  if (!repeating && time <= now) {
    // Its moment has passed (a tape edge whose lateness reached its length, a
    // request from a hook after the CPU ran past the time): it fires at the
    // next T-state instead of never, so a short pulse cannot stall the tape.
    if (logLevel >= 3) {
      LogEvent(0, fmt::format("Moving non-repeating event #{} requested at {} ts to {} ts (now is {})", id, time,
                              std::uint64_t{now} + 1, now));
    }
    time = std::uint64_t{now} + 1;
  }

  auto position = static_cast<std::size_t>(
      std::upper_bound(entries_.begin(), entries_.end(), time,
                       [](std::uint64_t value, const Entry& entry) { return value < entry.dueTime; }) -
      entries_.begin());
  // A one-shot entry never goes in front of the cursor, where it would count as
  // dispatched and be lost; at the cursor it fires at the next dispatch.
  if (!repeating && position < cursor_) position = cursor_;

  if (logLevel >= 3) LogEvent(0, fmt::format("Scheduling event #{} for {} ts", id, time));

  const Entry entry{id, time, time, 0, repeating};
  if (position == entries_.size()) {
    entries_.push_back(entry);
  } else {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), entry);
    if (time < FrameLength()) {
      if (position < cursor_) {
        // A repeating entry in front of the cursor counts as dispatched in this
        // frame and fires from the next one on.
        ++cursor_;
      } else {
        // It may be due before the entry the CPU is running towards: stop the
        // CPU after its current instruction so the host looks again.
        glimz80::Z80& cpu = owner_->GetZ80();
        cpu.exitRequested = 1;
        cpu.stopBreakpointId = 0;
      }
    }
  }
  if (logLevel >= 3) LogEventList("Event List After Event Scheduled:");
}

bool EventScheduler::DispatchUntil(std::uint64_t target) {
  const int logLevel = EventLogLevel(owner_);
  while (cursor_ < entries_.size() && target >= entries_[cursor_].dueTime) {
    Entry& entry = entries_[cursor_];
    const Registration* registration = FindRegistration(entry.id);
    const std::uint64_t lateness = target - entry.dueTime;
    if (logLevel >= 3) {
      LogEvent(0, fmt::format("Calling {} (id {}) :  @ {} ts, scheduled for {} ({} late). Late watermark: {}",
                              registration ? registration->name : std::string(), entry.id, target, entry.dueTime,
                              lateness, entry.lateWatermark));
    }
    entry.lateWatermark = std::max(entry.lateWatermark, lateness);
    const std::uint32_t id = entry.id;
    if (entry.repeating) {
      ++cursor_;
    } else {
      if (logLevel >= 3) {
        LogEvent(0, fmt::format("  Deleting one-shot event #{}: {}", id, registration ? registration->name : ""));
      }
      EraseEntry(cursor_);
    }
    if (logLevel >= 4) {
      LogEventList("Event list prior to calling the handler for " + (registration ? registration->name : ""));
    }
    // A copy: the handler may register events, which moves the registrations.
    // An id that was never registered falls due without a handler to call.
    const EventHandler handler = registration ? registration->handler : EventHandler();
    handler();
    if (frameComplete_) {
      StartNextFrame();
      cursor_ = 0;
      frameComplete_ = false;
      return true;
    }
  }
  return false;
}

void EventScheduler::StartNextFrame() {
  const std::uint64_t frameLength = FrameLength();
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    Entry& entry = entries_[n];
    if (n < cursor_) {
      entry.dueTime = entry.baseTime;  // fired this frame: back to its own time
    } else if (entry.dueTime >= frameLength) {
      entry.dueTime -= frameLength;  // one frame nearer
    }
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.dueTime < b.dueTime; });
}

void EventScheduler::Clear() {
  entries_.clear();
  cursor_ = 0;
  frameComplete_ = false;
}

std::string EventScheduler::DescribeEvent(std::size_t index) const {
  if (index >= entries_.size()) return fmt::format("eventNum {} out of range ({})", index, entries_.size());
  const Entry& entry = entries_[index];
  const Registration* registration = FindRegistration(entry.id);
  return fmt::format("{}Time: {:>5}. Name: {}. Id: {}", index == cursor_ ? "->" : "  ", entry.dueTime,
                     registration ? registration->name : "<missing registered event>", entry.id);
}

std::string EventScheduler::DescribeNextEvent() const {
  if (cursor_ >= entries_.size()) return "<No more events this frame>";
  const Entry& entry = entries_[cursor_];
  const Registration* registration = FindRegistration(entry.id);
  const auto until = static_cast<std::int64_t>(entry.dueTime) - static_cast<std::int64_t>(Now());
  return fmt::format("{} (id {} ) due at {} ts, in {} ts", registration ? registration->name : "<no event name>",
                     entry.id, entry.dueTime, until);
}

void EventScheduler::DescribeEvents(std::vector<std::string>& lines) const {
  for (std::size_t n = 0; n < entries_.size(); ++n) lines.push_back("  " + DescribeEvent(n));
  lines.push_back("  " + DescribeNextEvent());
}

void EventScheduler::DumpState(std::vector<std::string>& lines) const {
  lines.emplace_back(11, '-');
  lines.emplace_back("Event State");
  lines.emplace_back(11, '-');
  DescribeEvents(lines);
}

void EventScheduler::LogEventList(std::string_view title) const {
  std::vector<std::string> lines{std::string(title)};
  DescribeEvents(lines);
  for (const std::string& line : lines) LogEvent(0, line);
}
