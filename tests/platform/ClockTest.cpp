/*
 * Checks the manual clock's arithmetic, the default clock against real time, and the splitting of
 * a time point into UTC and local calendar fields.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(Clock, ManualClockMovesBothTimeLinesTogether) {
  const system_clock::time_point start = system_clock::from_time_t(1700000000);
  platform::ManualClock clock(start);
  const auto steady0 = clock.SteadyNow();
  clock.Advance(milliseconds(20));
  // The odd nanosecond shows that steps add up without rounding: 20 ms + 1 ns = 20000001 ns.
  clock.Advance(nanoseconds(1));
  EXPECT_EQ(clock.SteadyNow() - steady0, nanoseconds(20000001));
  EXPECT_EQ(clock.SystemNow() - start, nanoseconds(20000001));
}

TEST(Clock, RealClocksMoveForward) {
  const platform::Clock& clock = platform::DefaultClock();
  const auto a = clock.SteadyNow();
  // Two readings may be equal, so only a step backwards fails.
  EXPECT_LE(a, clock.SteadyNow());
  EXPECT_GT(clock.SystemNow(), system_clock::from_time_t(1600000000));
}

TEST(Clock, BrokenDownTimes) {
  // 2001-09-09 01:46:40 UTC.
  const auto when = system_clock::from_time_t(1000000000) + milliseconds(999);
  const std::tm utc = platform::UtcTime(when);
  // tm_year counts from 1900 and tm_mon from 0, so 101 and 8 mean September 2001.
  EXPECT_EQ(utc.tm_year, 101);
  EXPECT_EQ(utc.tm_mon, 8);
  EXPECT_EQ(utc.tm_mday, 9);
  EXPECT_EQ(utc.tm_hour, 1);
  EXPECT_EQ(utc.tm_min, 46);
  EXPECT_EQ(utc.tm_sec, 40);
  // Whatever the zone, local time converts back to the same second.
  std::tm local = platform::LocalTime(when);
  EXPECT_EQ(std::mktime(&local), 1000000000);
}

}  // namespace
