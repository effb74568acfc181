#include "foundation/RecentList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::filesystem::path;

std::vector<std::string> Texts(const RecentList& list) {
  std::vector<std::string> out;
  for (const auto& p : list.Entries()) out.push_back(p.string());
  return out;
}

std::string Numbered(int i) { return "/games/" + std::to_string(i) + ".z80"; }

TEST(RecentList, SamePathTakesBothSeparatorsAlikeButNotLetterCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Games\\Manic.tap", "C:/Games/Manic.tap", true},
      {"C:\\Games/Manic.tap", "C:/Games\\Manic.tap", true},
      {"/games//manic.tap", "/games/manic.tap", true},  // element by element
      {"/games/manic.tap", "/games/Manic.tap", false},
      {"/games/manic.tap", "/games/manic.tzx", false},
      {"games/manic.tap", "./games/manic.tap", false},  // not resolved to a file
      {"/games/manic.tap", "/games/manic.tap/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecentList::SamePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(RecentList::SamePath(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(RecentList, AddToFrontKeepsTheTenMostRecent) {
  RecentList list(1);
  for (int i = 1; i <= 10; ++i) list.AddToFront(Numbered(i));
  ASSERT_EQ(list.Size(), 10u);
  EXPECT_EQ(list[0], path(Numbered(10)));
  EXPECT_EQ(list[9], path(Numbered(1)));

  // An eleventh file drops the oldest.
  list.AddToFront(Numbered(11));
  ASSERT_EQ(list.Size(), 10u);
  EXPECT_EQ(list[0], path(Numbered(11)));
  EXPECT_EQ(list[9], path(Numbered(2)));

  // A held file moves to the front; nothing is dropped.
  list.AddToFront(Numbered(5));
  ASSERT_EQ(list.Size(), 10u);
  EXPECT_EQ(list[0], path(Numbered(5)));
  EXPECT_EQ(list[1], path(Numbered(11)));
  EXPECT_EQ(list[9], path(Numbered(2)));
  for (std::size_t i = 1; i < list.Size(); ++i) EXPECT_NE(list[i], path(Numbered(5))) << i;
}

TEST(RecentList, AddToFrontOfAFullListWithAHeldPathInOtherSpellingDropsNothing) {
  RecentList list(8);
  for (int i = 1; i <= 10; ++i) list.AddToFront("C:\\tapes\\" + std::to_string(i) + ".tzx");
  list.AddToFront("C:/tapes/5.tzx");
  ASSERT_EQ(list.Size(), 10u);
  EXPECT_EQ(list[0], path("C:/tapes/5.tzx"));  // the new spelling is kept
  EXPECT_EQ(list[9], path("C:\\tapes\\1.tzx"));  // the oldest stays
  for (std::size_t i = 1; i < list.Size(); ++i)
    EXPECT_FALSE(RecentList::SamePath(list[i], "C:/tapes/5.tzx")) << i;
}

TEST(RecentList, AppendKeepsTheFirstTenDistinctPaths) {
  // Twelve rows in stored order, the third a duplicate of the first in the
  // other separator style: the list ends with the first ten distinct paths.
  std::vector<std::string> rows = {"C:\\t\\a.tzx", "C:\\t\\b.tzx", "C:/t/a.tzx"};
  for (int i = 3; i < 12; ++i) rows.push_back("C:\\t\\" + std::to_string(i) + ".tzx");
  RecentList list(8);
  for (const auto& row : rows) list.Append(row);

  std::vector<std::string> expected = {"C:\\t\\a.tzx", "C:\\t\\b.tzx"};
  for (int i = 3; i <= 10; ++i) expected.push_back("C:\\t\\" + std::to_string(i) + ".tzx");
  EXPECT_EQ(Texts(list), expected);
  EXPECT_TRUE(list.changed);
}

TEST(RecentList, ChangedFlagFollowsRealChanges) {
  RecentList list(2);
  list.Append("/s/a.lua");
  list.changed = false;

  list.Append("\\s\\a.lua");  // already held
  EXPECT_FALSE(list.changed);
  list.Remove("/s/other.lua");  // not held
  EXPECT_FALSE(list.changed);

  list.Remove("\\s\\a.lua");
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(list.changed);

  list.changed = false;
  list.Clear();  // already empty
  EXPECT_FALSE(list.changed);

  list.AddToFront("/s/b.lua");
  EXPECT_TRUE(list.changed);
  list.changed = false;
  list.AddToFront("/s/b.lua");  // moving the front entry is still a use worth storing
  EXPECT_TRUE(list.changed);
  list.changed = false;
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(list.changed);
}

TEST(RecentList, AppendToAFullListAddsNothing) {
  RecentList list(1);
  for (int i = 0; i < 10; ++i) list.Append(Numbered(i));
  list.changed = false;
  list.Append(Numbered(99));
  EXPECT_EQ(list.Size(), 10u);
  EXPECT_EQ(list[9], path(Numbered(9)));
  EXPECT_FALSE(list.changed);
}

}  // namespace
