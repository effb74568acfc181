// The listers on objects made in the test: the blocks of a tape in a deck and
// the system variables of a machine.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "cli/ConsoleOutput.h"
#include "cli/Listers.h"
#include "tests/tape/TapeTestSupport.h"

namespace {

using tapetest::Bytes;

class ListersTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConsole(out_, err_, false); }
  // The streams go with the test: later tests print to the real ones.
  void TearDown() override { SetConsole(std::cout, std::cerr, false); }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ListersTest, TapeBlocksWithABadChecksumAreRed) {
  tapetest::TapeTestHost host;
  host.autoLoad = false;
  Bytes bad = tapetest::RomBlock(0xFF, {1, 2, 3});
  bad.back() ^= 0x40;
  const Bytes image = tapetest::TapImage({tapetest::HeaderBlock(3, "data", 3, 32768, 32768), bad});
  ASSERT_EQ(host.deck.Load(tapetest::MemorySource(image, "t.tap"), false), Status::ok);
  ASSERT_TRUE(host.deck.GetBlocks()[1].checksumError);

  SetConsole(out_, err_, true);
  EXPECT_TRUE(ListTapeBlocks(host.deck));
  const std::string text = out_.str();
  const std::string first = "  1: " + host.deck.GetBlocks()[0].GetDescription() + "\n";
  // The verdict is also text: a pipe or a file loses the colour.
  const std::string second = "\x1b[91m  2: " + host.deck.GetBlocks()[1].GetDescription() + " [checksum FAIL]\x1b[0m\n";
  EXPECT_EQ(text.rfind("The tape image contains 2 blocks\n", 0), 0u) << text;
  EXPECT_NE(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find(second), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 12), "End of tape\n");
}

TEST_F(ListersTest, NoTapeIsAFailure) {
  tapetest::TapeTestHost host;
  EXPECT_FALSE(ListTapeBlocks(host.deck));
  EXPECT_EQ(err_.str(), "Unable to dump tape blocks - no tape loaded\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ListersTest, SystemVariablesInDecimalAndHex) {
  tapetest::TapeTestHost host;
  EXPECT_TRUE(ListSystemVariables(*host.machine, false, false));
  const std::string decimal = out_.str();
  // KSTATE, the 48K table's first row: eight bytes at 23552.
  EXPECT_EQ(decimal.rfind("KSTATE\t23552\t8\t", 0), 0u) << decimal.substr(0, 200);
  out_.str("");
  EXPECT_TRUE(ListSystemVariables(*host.machine, false, true));
  EXPECT_EQ(out_.str().rfind("KSTATE\t$5C00\t$0008\t", 0), 0u) << out_.str().substr(0, 200);
  // With values, one more TAB-separated column.
  out_.str("");
  EXPECT_TRUE(ListSystemVariables(*host.machine, true, true));
  const std::string first = out_.str().substr(0, out_.str().find('\n'));
  EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 4) << first;
}

}  // namespace
