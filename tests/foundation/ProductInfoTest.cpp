/*
 * Checks the product's identity constants and the two version helpers. The commit text is tested
 * for its form, then against the git checkout the sources lie in, where the build time must match
 * that commit's date. GetProgramVersion is compared with ProductVersion and called from several
 * threads, and ParseCreatorVersion runs through a table of accepted and refused creator texts.
 */
#include "foundation/ProductInfo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "support/TestData.h"

namespace {

TEST(ProductInfo, IdentityTextsHaveTheirForms) {
  EXPECT_EQ(ProductName, "Glimmerbox");
  // Ten lower-case hex digits plus the two brackets make 12.
  ASSERT_EQ(ProductCommit.size(), 12u);
  EXPECT_EQ(ProductCommit.front(), '[');
  EXPECT_EQ(ProductCommit.back(), ']');
  for (char c : ProductCommit.substr(1, 10)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

// Built from a git checkout, the revision is one of its commits (the one
// checked out at the last build), never the zeros of a tree without history.
TEST(ProductInfo, TheRevisionComesFromTheCheckout) {
  GLIM_REQUIRE_TOOL("git");
  std::string output;
  if (!testsupport::RunTool({"git", "-C", testsupport::SourceDir().string(), "rev-parse", "--show-toplevel"}, output))
    GTEST_SKIP() << "the source is no git checkout";
  const std::string commit(ProductCommit.substr(1, 10));
  ASSERT_NE(commit, "0000000000");
  // The ^{commit} suffix makes git resolve the name to a commit, so an object of another kind with
  // this name would fail.
  EXPECT_TRUE(testsupport::RunTool(
      {"git", "-C", testsupport::SourceDir().string(), "cat-file", "-e", commit + "^{commit}"}, output))
      << commit << " is no commit of " << testsupport::SourceDir();
  // The time shown with it is the commit's, not the build's.
  EXPECT_NE(ProductBuildTime, "unknown");
  // format-local prints in the zone named by TZ, which the git process inherits; without UTC here
  // the text would depend on the machine's own zone.
  setenv("TZ", "UTC", 1);
  EXPECT_TRUE(testsupport::RunTool({"git", "-C", testsupport::SourceDir().string(), "log", "-1",
                                    "--format=%cd", "--date=format-local:%Y-%m-%d %H:%M:%S", commit},
                                   output));
  // The times are compared only when this variable is unset. Git ends its output with a newline,
  // hence the one added to the constant.
  if (std::getenv("SOURCE_DATE_EPOCH") == nullptr) {
    EXPECT_EQ(output, std::string(ProductBuildTime) + "\n");
  }
}

TEST(ProductInfo, ProgramVersionIsTheVersionsFirstTwoNumbersOnEveryThread) {
  int major = -1, minor = -1;
  utils::GetProgramVersion(major, minor);
  // The dot after the minor number matters: 1 and 2 give "1.2.", which "1.23.0" does not start
  // with.
  EXPECT_TRUE(ProductVersion.starts_with(fmt::format("{}.{}.", major, minor))) << ProductVersion;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the references they capture stay valid; each thread writes
  // its own pair, read only after the joins.
  std::vector<std::pair<int, int>> seen(4);
  for (auto& s : seen) threads.emplace_back([&s] { utils::GetProgramVersion(s.first, s.second); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, std::make_pair(major, minor));
}

TEST(ProductInfo, ParseCreatorVersion) {
  const struct {
    const char* creator;
    bool ok;
    int major, minor, patch;
  } cases[] = {
      {"Glimmerbox 2.1.3", true, 2, 1, 3},                  // exactly 16 characters
      {"Glimmerbox 12.34.56 [0123456789]", true, 12, 34, 56},
      {"Glimmerbox 1.2.", false, 0, 0, 0},                  // 15 characters
      {"Glimmerbox 1.23456", false, 0, 0, 0},               // one dot only
      {"Shimmerbox 1.2.3 x", false, 0, 0, 0},               // another program
      {"glimmerbox 1.2.3 x", false, 0, 0, 0},               // the name is compared exactly
      {"Glimmerbox abc.d.e", false, 0, 0, 0},               // no numbers to read
  };
  for (const auto& c : cases) {
    int major = 0, minor = 0, patch = 0;
    EXPECT_EQ(utils::ParseCreatorVersion(c.creator, major, minor, patch), c.ok) << c.creator;
    if (c.ok) {
      EXPECT_EQ(major, c.major) << c.creator;
      EXPECT_EQ(minor, c.minor) << c.creator;
      EXPECT_EQ(patch, c.patch) << c.creator;
    }
  }
}

}  // namespace
