// The documented-flags instruction exerciser: every instruction group must
// print its CRC as "OK". About 46 billion T-states, so it runs from the
// Release build under the long label only.
#include <gtest/gtest.h>

#include "ZexHarness.h"
#include "support/TestData.h"

namespace {

TEST(ZexdocLong, EveryGroupPasses) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/z80/zex/zexdoc.com");
  const auto program = testsupport::ReadAll(path);
  auto harness = std::make_unique<glimtest::ZexHarness>();
  ASSERT_TRUE(harness->Load(program));
  harness->echo = true;
  const std::uint64_t tStates = harness->Run(100'000'000'000ull);
  EXPECT_TRUE(harness->finished) << "the exerciser did not return to CP/M";
  EXPECT_EQ(harness->output.find("ERROR"), std::string::npos) << harness->output;
  // 67 groups, each "...OK" when its CRC matched.
  std::size_t passed = 0;
  for (std::size_t at = harness->output.find("OK"); at != std::string::npos; at = harness->output.find("OK", at + 2)) {
    ++passed;
  }
  EXPECT_EQ(passed, 67u) << harness->output;
  // The whole run's length, as every exact core measures it.
  EXPECT_EQ(tStates, 46'734'977'142ull);
}

}  // namespace
