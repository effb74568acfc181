#pragma once
// A fixed list of names (paths) that a signal handler can read without a
// lock or an allocation: the storage is sized at compile time, a slot's name
// is written before the slot is marked held and left alone while it is held,
// so a handler that comes between the two sees the slot free. Threads that
// add and remove names share a mutex, which the handler never takes.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

template <std::size_t Count, std::size_t Capacity>
class SignalSafeNameList {
 public:
  // A name too long for a slot, or one more than there are slots, stays off
  // the list.
  void Add(const std::string& name) {
    if (name.size() >= Capacity) return;
    const std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.held.load()) continue;
      std::memcpy(slot.name, name.c_str(), name.size() + 1);
      slot.held.store(true);
      return;
    }
  }

  // Takes one entry of `name` off the list.
  void Remove(const std::string& name) {
    const std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.held.load() && name == slot.name) {
        slot.held.store(false);
        return;
      }
    }
  }

  // Calls `visit` with each name held, in slot order. Async-signal-safe when
  // `visit` is.
  template <typename Visit>
  void ForEach(Visit&& visit) const noexcept {
    for (const Slot& slot : slots_) {
      if (slot.held.load()) visit(static_cast<const char*>(slot.name));
    }
  }

 private:
  struct Slot {
    std::atomic<bool> held{false};
    char name[Capacity];
  };
  static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

  std::array<Slot, Count> slots_;
  std::mutex mutex_;
};

}  // namespace platform
