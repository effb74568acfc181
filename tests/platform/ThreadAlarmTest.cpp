// The alarm breaks into its thread at the deadline or when rung: its action
// runs there, and a read that waits on a pipe returns; once disarmed it
// stays silent.
#include "platform/ThreadAlarm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> gCalls{0};
void Count(void*) { gCalls.fetch_add(1); }

// Reads from a pipe nobody writes to: -1 with EINTR once the alarm breaks in.
int BlockedRead(int& error) {
  int ends[2];
  if (pipe(ends) != 0) return 0;
  char byte = 0;
  const ssize_t got = read(ends[0], &byte, 1);
  error = errno;
  close(ends[0]);
  close(ends[1]);
  return static_cast<int>(got);
}

TEST(ThreadAlarm, BreaksIntoItsThreadAtTheDeadlineOrWhenRung) {
  platform::ThreadAlarm alarm(Count, nullptr);
  for (const bool rung : {false, true}) {
    SCOPED_TRACE(rung ? "rung from another thread" : "at the deadline");
    gCalls = 0;
    std::thread ringer;
    if (rung) {
      alarm.Arm(std::nullopt);
      ringer = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::RingEveryAlarm();
      });
    } else {
      alarm.Arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
    int error = 0;
    EXPECT_EQ(BlockedRead(error), -1);
    EXPECT_EQ(error, EINTR);
    alarm.Disarm();
    if (ringer.joinable()) ringer.join();
    EXPECT_GE(gCalls.load(), 1);
  }
  // Disarmed, neither a deadline nor a ring reaches the thread.
  alarm.Arm(std::chrono::steady_clock::now() + std::chrono::hours(1));
  alarm.Disarm();
  gCalls = 0;
  alarm.Ring();
  platform::RingEveryAlarm();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(gCalls.load(), 0);
}

}  // namespace
