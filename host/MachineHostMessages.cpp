// The two channels to the front end: queued user messages and observer
// notifications (immediate or deferred to the end of the next tick).
#include <algorithm>

#include "foundation/GlimmyLog.h"
#include "host/MachineHost.h"

// Carries news from the host to the front end: messages wait in a bounded queue until popped,
// while notifications call the observers directly or wait in a map until flushed. Queue and
// observer list each have their own mutex; the deferred map is used without one.
void MachineHost::ReportLostChanges(const std::string& text) {
  lostChanges_.fetch_add(1, std::memory_order_relaxed);
  MessageForUser(text, MessageStyle::error, 0);
}

void MachineHost::MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) {
  std::size_t dropped = 0;
  {
    const std::lock_guard<std::mutex> lock(messagesMutex_);
    if (messages_.size() >= kMaxQueuedMessages) {
      // A full queue loses the new message, not an old one; `dropped` holds the queue's length for
      // the log.
      dropped = messages_.size();
    } else {
      messages_.push_back({text, style, extra});
    }
  }
  // Logged outside the lock: the queue's mutex guards only the queue.
  if (dropped != 0) {
    GlimmyLog& log = GlimmyLog::Instance();
    log.Log(1, "[HOST] MessageForUser discarded - currently " + std::to_string(dropped) + " in queue.");
    log.Log(0, "[HOST]   Message: " + text);
  }
}

void MachineHost::MessageLinesForUser(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // "a" and "b" become "a\nb" in one message, so they take a single place in the queue.
    if (!text.empty()) text += '\n';
    text += line;
  }
  MessageForUser(text, MessageStyle::error, 0);
}

bool MachineHost::PopMessageForUser(UserMessage& out) {
  const std::lock_guard<std::mutex> lock(messagesMutex_);
  // With nothing queued, `out` is left untouched.
  if (messages_.empty()) return false;
  out = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

std::size_t MachineHost::GetQueuedMessageCount() {
  const std::lock_guard<std::mutex> lock(messagesMutex_);
  return messages_.size();
}

void MachineHost::NotifyObservers(std::uint32_t event, std::int64_t value) {
  // Held during the Notify calls, and std::mutex is not recursive: an observer must not add,
  // remove or notify observers from inside Notify.
  const std::lock_guard<std::mutex> lock(observersMutex_);
  for (IObserver* observer : observers_)
    observer->Notify(static_cast<std::int32_t>(event), static_cast<std::int32_t>(value));
}

void MachineHost::DeferNotification(ObserverEvent event, std::int32_t value) {
  // One value per event: deferring the same event with 1 and then 2 delivers only 2.
  deferredNotifications_[static_cast<std::int32_t>(event)] = value;
}

void MachineHost::FlushDeferredNotifications() {
  if (deferredNotifications_.empty()) return;
  // Taken out first: an observer's reaction may defer again for the next tick.
  std::map<std::int32_t, std::int32_t> pending;
  pending.swap(deferredNotifications_);
  // Delivered in ascending event number, not in the order they were deferred.
  for (const auto& [event, value] : pending) NotifyObservers(static_cast<std::uint32_t>(event), value);
}

void MachineHost::AddObserver(IObserver* observer) {
  const std::lock_guard<std::mutex> lock(observersMutex_);
  // Adding an observer twice keeps one entry, so it hears each event once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void MachineHost::RemoveObserver(IObserver* observer) {
  // Waits for a notification running on another thread, so once this returns the pointer is no
  // longer in use here.
  const std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}
