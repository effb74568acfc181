#pragma once
// Paces a machine inside its frame in T-states. The timed things of a machine
// (frame start and end, the end of the INT pulse, tape edges, the delayed tape
// start, the ZX81's NMI) are registered once as named events and then
// scheduled, one-shot or repeating, at a T-state of the current frame. The
// host's frame loop runs the CPU up to the due time of the entry at the cursor
// and calls DispatchUntil; when the frame-end handler marks the frame complete
// the list rolls over into the next frame.
//
// Time is the CPU's T-state counter of the current frame. Due times are kept in
// 64 bits, so an entry any number of frames ahead (a tape pause of a minute, a
// ZX81 program's 5 s lead-in) is carried across the frame wraps exactly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Machine;

// A handler bound to an object without allocating: a pointer to the object
// and a plain function that calls the member on it. Dispatch runs inside the
// frame loop, where nothing may allocate.
class EventHandler {
 public:
  EventHandler() = default;
  template <auto Method, class Object>
  static EventHandler Bind(Object* object) {
    return EventHandler(object, [](void* target) { (static_cast<Object*>(target)->*Method)(); });
  }
  void operator()() const {
    if (call_) call_(object_);
  }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  EventHandler(void* object, void (*call)(void*)) : object_(object), call_(call) {}
  void* object_ = nullptr;
  void (*call_)(void*) = nullptr;
};

class EventScheduler {
 public:
  struct Entry {
    std::uint32_t id = 0;
    std::uint64_t dueTime = 0;
    // The time given to Schedule; a repeating entry gets it back at every wrap.
    std::uint64_t baseTime = 0;
    // Largest lateness seen at dispatch (dispatch target minus due time).
    std::uint64_t lateWatermark = 0;
    bool repeating = false;
  };

  // Room for more entries than a machine ever has pending, so that
  // scheduling inside the frame loop does not allocate.
  EventScheduler() { entries_.reserve(32); }
  EventScheduler(const EventScheduler&) = delete;
  EventScheduler& operator=(const EventScheduler&) = delete;

  // Set by the machine at the end of its construction; until then Schedule
  // does nothing (there is no CPU to read the time from).
  void SetOwner(Machine* owner) { owner_ = owner; }

  // Ids count from 1 and are never reused; registrations are never removed.
  std::uint32_t RegisterEvent(std::string name, EventHandler handler);

  // Schedules `id` at T-state `time` of the current frame (or of a later frame
  // when `time` lies beyond the frame length), replacing its previous entry.
  // Entries of equal time keep the order in which they were scheduled. A
  // one-shot entry whose time has already come is moved to the next T-state.
  // Called while the CPU runs, an entry that lands in front of the pending
  // ones stops the CPU after its current instruction.
  void Schedule(std::uint32_t id, std::uint64_t time, bool repeating);
  // Removes the pending entry of `id`; false when it had none.
  bool RemoveEvent(std::uint32_t id);
  // Calls, in list order, the handler of every entry due at or before
  // `target`. True when a handler marked the frame complete: the list has then
  // been rolled over into the next frame and the cursor is 0.
  bool DispatchUntil(std::uint64_t target);
  // Removes every entry; registrations stay.
  void Clear();
  // Called by the frame-end handler during dispatch.
  void MarkFrameComplete() { frameComplete_ = true; }

  // The entries in due-time order and the index of the next one to dispatch in
  // this frame; entries in front of the cursor are repeating entries that
  // already fired in this frame.
  const std::vector<Entry>& GetEntries() const { return entries_; }
  std::size_t GetCursor() const { return cursor_; }
  // The entry at the cursor, or null when none is left in this frame.
  const Entry* GetNextEntry() const { return cursor_ < entries_.size() ? &entries_[cursor_] : nullptr; }
  // The registered name, or empty text for an id without registration.
  std::string_view GetEventName(std::uint32_t id) const;

  // Text forms for the state report and the "[EVNT] " diagnostics.
  std::string DescribeEvent(std::size_t index) const;
  std::string DescribeNextEvent() const;
  void DescribeEvents(std::vector<std::string>& lines) const;
  void DumpState(std::vector<std::string>& lines) const;
  void LogEventList(std::string_view title) const;

 private:
  struct Registration {
    EventHandler handler;
    std::string name;
  };

  void StartNextFrame();
  void EraseEntry(std::size_t index);
  std::size_t FindEntry(std::uint32_t id) const;
  std::uint32_t Now() const;
  std::uint32_t FrameLength() const;
  const Registration* FindRegistration(std::uint32_t id) const;

  Machine* owner_ = nullptr;
  // Registration of id n at index n - 1.
  std::vector<Registration> registrations_;
  std::vector<Entry> entries_;
  std::size_t cursor_ = 0;
  bool frameComplete_ = false;
};
