// The progress line: shown only on a terminal and only after two seconds,
// rewritten in place, erased before any other output and at the end.
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
const std::string kErase = "\r\x1b[K";

struct FakeClock {
  std::int64_t now = 7 * kSecond;
  ProgressLine::Clock Get() {
    return [this] { return now; };
  }
};

TEST(ProgressLine, ShowsAfterTwoSecondsErasesBeforeOtherOutputAndAtTheEnd) {
  std::ostringstream out;
  FakeClock clock;
  {
    ProgressLine line(out, true, 500, clock.Get());
    line.Update(10);
    clock.now += ProgressLine::kDelay - 1;
    line.Update(100);
    EXPECT_EQ(out.str(), "") << "nothing before two seconds";
    clock.now += 1;
    line.Update(125);
    EXPECT_EQ(out.str(), "\rEmulated 02s, 125 frames, 25% of --timeout\x1b[K");
    // Within the refresh interval the line is not rewritten.
    clock.now += ProgressLine::kRefresh - 1;
    line.Update(130);
    EXPECT_EQ(out.str(), "\rEmulated 02s, 125 frames, 25% of --timeout\x1b[K");
    out << "[LUA ] hello" << '\n';
    EXPECT_EQ(out.str(), "\rEmulated 02s, 125 frames, 25% of --timeout\x1b[K" + kErase + "[LUA ] hello\n");
    clock.now += 1;
    line.Update(3050);
  }
  EXPECT_EQ(out.str(), "\rEmulated 02s, 125 frames, 25% of --timeout\x1b[K" + kErase +
                           "[LUA ] hello\n\rEmulated 01m01s, 3050 frames, 100% of --timeout\x1b[K" + kErase);
  // The stream has its own buffer again.
  out << "after";
  EXPECT_EQ(out.str().substr(out.str().size() - 5), "after");
}

TEST(ProgressLine, NeverShowsOffATerminalAndLeavesTheStreamAlone) {
  std::ostringstream out;
  std::streambuf* own = out.rdbuf();
  FakeClock clock;
  ProgressLine line(out, false, 0, clock.Get());
  EXPECT_EQ(out.rdbuf(), own);
  clock.now += 60 * kSecond;
  line.Update(3000);
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressLine, WithoutATimeoutShowsNoPercentage) {
  std::ostringstream out;
  FakeClock clock;
  ProgressLine line(out, true, 0, clock.Get());
  clock.now += ProgressLine::kDelay;
  line.Update(50);
  line.Finish();
  EXPECT_EQ(out.str(), "\rEmulated 01s, 50 frames\x1b[K" + kErase);
}

}  // namespace
