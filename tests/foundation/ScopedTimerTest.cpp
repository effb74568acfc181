/*
 * Checks the exact log lines a ScopedTimer writes, with time under the test's control. The fixture
 * hooks an emitter into the log that copies entries into a vector, and gives the timers a clock
 * that reads a plain counter of nanoseconds. A test moves the counter, stops or drops the timer
 * and compares the texts.
 */
#include "foundation/ScopedTimer.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"

namespace {

// Holds only a reference, so the vector must outlive the emitter; the fixture's TearDown destroys
// the log while its entries member still exists.
class RecordingEmitter final : public GlimmyLogEmitter {
 public:
  explicit RecordingEmitter(std::vector<GlimmyLog::Entry>& entries)
      : GlimmyLogEmitter(kKindStdOut), entries_(entries) {}
  void Emit(int level, const std::string& time, const std::string& text) override {
    entries_.push_back({time, text, level});
  }

 private:
  std::vector<GlimmyLog::Entry>& entries_;
};

// A clock that stands still until the test moves it.
class ScopedTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { GlimmyLog::Instance().AddEmitter(new RecordingEmitter(entries)); }
  void TearDown() override { GlimmyLog::Destroy(); }

  ScopedTimer::Clock Clock() {
    // Captures the fixture, not the value of now, so a timer made earlier sees each later change
    // to the counter.
    return [this] { return now; };
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.text);
    return texts;
  }

  std::int64_t now = 1'000'000'000;
  std::vector<GlimmyLog::Entry> entries;
};

TEST_F(ScopedTimerTest, ReportShowsMillisecondsInDefaultFloatForm) {
  // The text keeps six significant digits: 1'234'567'890 ns is 1234.56789 ms and prints as
  // 1234.57.
  const struct {
    std::int64_t nanoseconds;
    const char* text;
  } cases[] = {
      {12'500'000, "[TIMR] Read configuration took 12.5ms."},
      {42'100, "[TIMR] Read configuration took 0.0421ms."},
      {1'234'567'890, "[TIMR] Read configuration took 1234.57ms."},
      {0, "[TIMR] Read configuration took 0ms."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Also wipes what the previous round's destructor may have logged, so the check after the loop
    // covers the last timer only.
    entries.clear();
    ScopedTimer timer("Read configuration", Clock());
    now += c.nanoseconds;
    timer.Stop();
    timer.Report();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.text);
    EXPECT_EQ(entries[0].level, 0);
  }
  EXPECT_EQ(entries.size(), 1u);  // stopped timers say nothing when they go
}

TEST_F(ScopedTimerTest, ARunningTimerReportsWhenDestroyed) {
  {
    ScopedTimer timer("Lua start-up", Clock());
    now += 3'000'000;
  }
  auto held = std::make_unique<ScopedTimer>("Load file", Clock());
  now += 1'000'000;
  held.reset();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"[TIMR] Lua start-up took 3ms.",
                                              "[TIMR] Load file took 1ms."}));
}

TEST_F(ScopedTimerTest, ReportBeforeStopShowsZeroAndStopMeasuresFromTheSameStart) {
  ScopedTimer timer("Archive scan", Clock());
  now += 2'000'000;
  timer.Report();
  // Stop returns seconds while the report prints milliseconds: 2'000'000 ns gives 0.002.
  EXPECT_FLOAT_EQ(timer.Stop(), 0.002f);
  now += 2'000'000;
  EXPECT_FLOAT_EQ(timer.Stop(), 0.004f);
  timer.Start("Symbols");  // running again, under a new name
  now += 5'000'000;
  // Starting a running timer moves its start without a report, so the 5 ms before this are dropped
  // and only 1 ms is shown.
  timer.Start(std::string("Symbols"));
  now += 1'000'000;
  timer.Stop();
  timer.Report();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"[TIMR] Archive scan took 0ms.",
                                              "[TIMR] Symbols took 1ms."}));
}

}  // namespace
