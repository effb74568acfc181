#include "platform/ThreadAlarm.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// What the handler and Ring read lives in static slots, never in the alarm
// objects: a signal that comes while an alarm is being destroyed finds its
// slot disarmed, never freed memory.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> armed{false};
  std::atomic<pid_t> thread{0};
  // The timer exists (and signals `timerThread`) while set; it is made and
  // replaced only while the slot is disarmed.
  std::atomic<bool> hasTimer{false};
  // Set while the timer is started, so that Disarm stops it.
  std::atomic<bool> ticking{false};
  timer_t timer{};
  pid_t timerThread = 0;
  ThreadAlarm::Action action = nullptr;
  void* context = nullptr;
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "read in a signal handler");

constexpr std::size_t kSlotCount = 32;
constexpr std::size_t kNoSlot = kSlotCount;
std::array<Slot, kSlotCount> gSlots;
std::mutex gClaim;

// A real-time signal clear of the few the C library keeps for itself.
int AlarmSignal() { return SIGRTMIN + 4; }

void OnAlarm(int) {
  const int savedErrno = errno;
  const pid_t self = gettid();
  for (Slot& slot : gSlots) {
    if (slot.armed.load() && slot.thread.load() == self) slot.action(slot.context);
  }
  errno = savedErrno;
}

void InstallHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns
    sigaction(AlarmSignal(), &action, nullptr);
  });
}

timespec ToTimespec(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

// Starts the slot's timer: first at `value` (absolute on the monotonic
// clock, which steady_clock reads, when `absolute`), then every kRepeat.
void Start(Slot& slot, std::chrono::nanoseconds value, bool absolute) {
  itimerspec when{};
  when.it_value = ToTimespec(value);
  when.it_interval = ToTimespec(ThreadAlarm::kRepeat);
  slot.ticking.store(true);
  timer_settime(slot.timer, absolute ? TIMER_ABSTIME : 0, &when, nullptr);
}

void RingSlot(Slot& slot) {
  if (slot.armed.load() && slot.hasTimer.load()) Start(slot, std::chrono::nanoseconds(1), false);
}

}  // namespace

ThreadAlarm::ThreadAlarm(Action action, void* context) : slot_(kNoSlot) {
  InstallHandler();
  const std::lock_guard lock(gClaim);
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    Slot& slot = gSlots[i];
    if (slot.used.load()) continue;
    slot.action = action;
    slot.context = context;
    slot.used.store(true);
    slot_ = i;
    return;
  }
}

ThreadAlarm::~ThreadAlarm() {
  if (slot_ == kNoSlot) return;
  Disarm();
  Slot& slot = gSlots[slot_];
  if (slot.hasTimer.exchange(false)) timer_delete(slot.timer);
  const std::lock_guard lock(gClaim);
  slot.used.store(false);
}

void ThreadAlarm::Arm(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (slot_ == kNoSlot) return;
  Slot& slot = gSlots[slot_];
  slot.armed.store(false);
  const pid_t self = gettid();
  if (!slot.hasTimer.load() || slot.timerThread != self) {
    if (slot.hasTimer.exchange(false)) timer_delete(slot.timer);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = AlarmSignal();
    event._sigev_un._tid = self;
    if (timer_create(CLOCK_MONOTONIC, &event, &slot.timer) != 0) return;
    slot.timerThread = self;
    slot.hasTimer.store(true);
  }
  slot.thread.store(self);
  slot.armed.store(true);
  if (deadline) Start(slot, deadline->time_since_epoch(), true);
}

void ThreadAlarm::Disarm() {
  if (slot_ == kNoSlot) return;
  Slot& slot = gSlots[slot_];
  slot.armed.store(false);
  if (slot.ticking.exchange(false) && slot.hasTimer.load()) {
    const itimerspec stop{};
    timer_settime(slot.timer, 0, &stop, nullptr);
  }
}

void ThreadAlarm::Ring() {
  if (slot_ != kNoSlot) RingSlot(gSlots[slot_]);
}

void RingEveryAlarm() {
  for (Slot& slot : gSlots) RingSlot(slot);
}

}  // namespace platform
