/*
 * Checks a bounded list of texts that drops its oldest entry when full, keeps the order of arrival
 * and raises a changed flag when its content changes.
 */
#include "foundation/TextHistory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextHistory, KeepsTheNewestInOrder) {
  // The cases overfill the list, fill it exactly and leave room. With 120 texts into 100 places,
  // the first 20 go and "text 21" becomes the oldest.
  const struct {
    std::size_t capacity;
    int appended;
  } cases[] = {{100, 120}, {20, 25}, {20, 20}, {20, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " <- " + std::to_string(c.appended));
    TextHistory history(7, c.capacity);
    for (int i = 1; i <= c.appended; ++i) history.Append("text " + std::to_string(i));
    const int kept = std::min<int>(c.appended, static_cast<int>(c.capacity));
    ASSERT_EQ(history.Size(), static_cast<std::size_t>(kept));
    // Oldest first: the first kept is number appended - kept + 1, the last is the newest.
    EXPECT_EQ(history[0], "text " + std::to_string(c.appended - kept + 1));
    EXPECT_EQ(history[history.Size() - 1], "text " + std::to_string(c.appended));
    EXPECT_TRUE(history.changed);
  }
}

TEST(TextHistory, KeepsDuplicatesAndEmptyTexts) {
  TextHistory history(9, 20);
  for (const char* text : {"pc", "", "pc"}) history.Append(text);
  ASSERT_EQ(history.Size(), 3u);
  EXPECT_EQ(history[0], "pc");
  EXPECT_EQ(history[1], "");
  EXPECT_EQ(history[2], "pc");
}

TEST(TextHistory, ClearMarksChangedOnlyWhenSomethingWasHeld) {
  TextHistory history(11, 20);
  history.Clear();
  // Clearing an empty history is no change, so the flag stays down.
  EXPECT_FALSE(history.changed);
  history.Append("x");
  // Append raised the flag, so it is lowered here to show that Clear raises it again.
  history.changed = false;
  history.Clear();
  EXPECT_TRUE(history.Empty());
  EXPECT_TRUE(history.changed);
  EXPECT_EQ(history.Capacity(), 20u);
}

}  // namespace
