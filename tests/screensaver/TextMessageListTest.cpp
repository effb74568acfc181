// On-screen texts: their time counts from the first frame that shows them.
#include "screensaver/TextMessageList.h"

#include <gtest/gtest.h>

namespace {

TEST(TextMessageList, LifetimeCountsFromTheFirstFrameThatShowsIt) {
  TextMessageList list;
  const std::uint32_t once = list.Add(0, 0, "zero", 0, 0xFFFFFFFF);
  const std::uint32_t lasting = list.Add(0, 0, "two seconds", 2, 0xFFFFFFFF);
  // Nothing was drawn for a long while: neither text has aged.
  list.Age(100.0);  // the first frame: both are shown, the zero-second one for the last time
  EXPECT_FALSE(list.IsActive(once));
  EXPECT_TRUE(list.IsActive(lasting));
  list.Age(101.98);
  EXPECT_TRUE(list.IsActive(lasting));
  list.Age(102.0);  // shown on its last frame, then gone
  EXPECT_FALSE(list.IsActive(lasting));
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TextMessageList, IdsKeepGrowingAfterClear) {
  TextMessageList list;
  const std::uint32_t first = list.Add(1, 2, "a", 5, 0);
  const std::uint32_t second = list.Add(1, 2, "b", 5, 0);
  EXPECT_GT(second, first);
  list.Clear();
  EXPECT_FALSE(list.IsActive(first));
  EXPECT_GT(list.Add(1, 2, "c", 5, 0), second);
}

}  // namespace
