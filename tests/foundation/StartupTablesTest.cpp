/*
 * Guards word lists and file signatures whose meaning lies in their order and exact bytes, where a
 * swapped word or a lost control character would still compile.
 */
#include "foundation/StartupTables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace startup_tables;

TEST(StartupTables, BreakWordListsShareOnlyCondition) {
  EXPECT_EQ(kBreakTypeWords.size(), 14u);
  EXPECT_EQ(kBreakOptionWords.size(), 10u);
  int shared = 0;
  for (auto word : kBreakTypeWords)
    if (std::find(kBreakOptionWords.begin(), kBreakOptionWords.end(), word) != kBreakOptionWords.end()) {
      EXPECT_EQ(word, "CONDITION");
      ++shared;
    }
  EXPECT_EQ(shared, 1);
  // Positions are codes: the first and last types anchor the numbering.
  EXPECT_EQ(kBreakTypeWords.front(), "HERE");
  EXPECT_EQ(kBreakTypeWords.back(), "INT_RETRIGGERED");
}

TEST(StartupTables, FileSignaturesHaveTheirExactBytes) {
  EXPECT_EQ(kDskStandardSignature.size(), 8u);
  EXPECT_EQ(kDskExtendedSignature.size(), 34u);  // both CR LF pairs included
  EXPECT_EQ(kDskExtendedSignature.substr(21, 2), "\r\n");
  // The signature is 34 bytes long, so offset 32 leaves just the closing pair.
  EXPECT_EQ(kDskExtendedSignature.substr(32), "\r\n");
  EXPECT_EQ(kDskTrackSignature.size(), 12u);
  EXPECT_EQ(kCswSignature.size(), 22u);
  EXPECT_EQ(kSltMarker[0], 0);
  EXPECT_EQ(kSltMarker[1], 0);
  EXPECT_EQ(kSltMarker[2], 0);
  // The marker is three zero bytes and then the letters. The explicit length is needed because a C
  // string would end at the first zero.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(kSltMarker.data()) + 3, 3), "SLT");
}

}  // namespace
