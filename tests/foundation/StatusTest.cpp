/*
 * Checks the status table from both sides: chosen values against their texts, and each row for a
 * name, a text and no duplicates. Values past the end are covered too, where the text reports the
 * number but the name is empty.
 */
#include "base/Status.h"

#include <gtest/gtest.h>

namespace {

TEST(Status, TextsOfSelectedValues) {
  const struct {
    std::uint32_t value;
    const char* text;
  } cases[] = {
      {0, "Ok"},
      {12, "Can't create machine"},
      {29, "Object is read-only"},
      {36, "No media"},
      {37, "no_target"},
      {73, "unknown_break_type"},
      {74, "Status out of range (74)"},
      {0xFFFFFFFFu, "Status out of range (4294967295)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::GetStatusText(static_cast<Status>(c.value)), c.text) << c.value;
}

TEST(Status, TableIsCompleteAndNamesAreUnique) {
  for (std::uint32_t i = 0; i < kStatusCount; ++i) {
    const auto name = utils::GetStatusName(static_cast<Status>(i));
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_FALSE(kStatusTable[i].text.empty()) << i;
    // From 37 on, the text is the name itself.
    if (i >= 37) {
      EXPECT_EQ(kStatusTable[i].text, name) << i;
    }
    // Comparing only with earlier rows meets each pair once and never a row with itself.
    for (std::uint32_t j = 0; j < i; ++j) EXPECT_NE(kStatusTable[j].name, name) << i << " vs " << j;
  }
  EXPECT_EQ(utils::GetStatusName(Status::not_found), "not_found");
  EXPECT_EQ(static_cast<std::uint32_t>(Status::not_found), 23u);
  EXPECT_TRUE(utils::GetStatusName(static_cast<Status>(74)).empty());
}

}  // namespace
