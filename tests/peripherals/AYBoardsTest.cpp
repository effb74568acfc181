// The AY boards: each type's address decoding as the factory makes it, the
// chip's place in the machine's sound, reset and the state report.
#include "peripherals/AYBoards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/MachineTestSupport.h"
#include "peripherals/Peripheral.h"

namespace {

using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::TestMachine;

// Creates each board through the same factory call and checks it from both sides: what its ports
// accept, and what then shows in its chip's registers, samples and report. Most tests take a lone
// board from Board() and drive it directly, while the sound list test attaches boards to the
// machine, which needs the factory the constructor installs. A register access takes two steps, a
// select write and then a data write or read, so the order of port calls matters throughout.
class AYBoardsTest : public ::testing::Test {
 protected:
  AYBoardsTest() {
    host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
      return std::unique_ptr<MachinePeripheral>(Peripheral::Create(owner, type, extra));
    };
  }

  // The fixture owns the board and holds one at a time: the next call destroys the previous board,
  // so references to it or its chip must not be kept across calls.
  AYBoard& Board(PeripheralType type) {
    device = Peripheral::Create(machine, type);
    auto* board = dynamic_cast<AYBoard*>(device.get());
    EXPECT_NE(board, nullptr) << static_cast<int>(type);
    return *board;
  }

  FakeHost host;
  TestMachine machine{host, Layout::flat};
  // Declared after the machine so that it is destroyed first, since the board was created against
  // that machine.
  std::unique_ptr<Peripheral> device;
};

TEST_F(AYBoardsTest, EachBoardDecodesItsOwnAddresses) {
  struct Case {
    PeripheralType type;
    std::uint32_t clock;
    std::uint16_t select;
    std::uint16_t write;
    std::optional<std::uint16_t> read;  // none: the board never answers a read
    std::vector<std::uint16_t> ignored;  // addresses the board leaves alone for both
  };
  // Ignored addresses are mostly near misses. For zx_128_ay, 0xC000 selects but 0xC002, which
  // differs only in bit 1, must do nothing.
  const std::vector<Case> cases = {
      {PeripheralType::fuller_box, 1638190, 0xFF3F, 0xFF5F, 0x003F, {0x003E, 0x005E, 0x3FFF}},
      {PeripheralType::qsboard, 812500, 0x7FFF, 0x7FFE, 0x7FFE, {0xFFFF, 0x7EFE, 0x7FFD}},
      {PeripheralType::eme_soundbox, 1773400, 0x12FD, 0x34FF, 0x00FF, {0x00FE, 0xFFFC}},
      {PeripheralType::didaktic_melodik, 1773280, 0xFFFD, 0xBFFD, 0xFFFD, {0x7FFD, 0xFFFF, 0x3FFD}},
      {PeripheralType::zx_128_ay, 1773280, 0xC000, 0x8000, 0xFFFD, {0x4000, 0xC002, 0x0000}},
      {PeripheralType::dk_3channel_sound, 1773280, 0xFF3F, 0x005F, std::nullopt, {0x003E, 0x3F00}},
      {PeripheralType::tobrin_ay, 1773400, 0x00DD, 0x00DF, 0x00DD, {0x00FF, 0x00FD, 0x0020}},
      {PeripheralType::zon_x81, 1625000, 0x00CF, 0x004F, std::nullopt, {0x00CE, 0x000E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    AYBoard& board = Board(c.type);
    EXPECT_EQ(board.GetAY().GetClock(), c.clock);
    EXPECT_TRUE(board.WritePort(c.select, 9));
    EXPECT_TRUE(board.WritePort(c.write, 0x0C));
    EXPECT_EQ(board.GetAY().GetRegister(9), 0x0C);
    // A marker no register holds here, so a refused read that still touched the value would show.
    std::uint8_t value = 0x55;
    if (c.read) {
      EXPECT_TRUE(board.ReadPort(*c.read, value));
      EXPECT_EQ(value, 0x0C);
    }
    for (std::uint16_t address : c.ignored) {
      value = 0x55;
      EXPECT_FALSE(board.ReadPort(address, value)) << std::hex << address;
      EXPECT_EQ(value, 0x55);
      EXPECT_FALSE(board.WritePort(address, 1)) << std::hex << address;
    }
    // Write-only boards leave even their own addresses to the machine.
    if (!c.read) {
      EXPECT_FALSE(board.ReadPort(c.select, value));
      EXPECT_FALSE(board.ReadPort(c.write, value));
    }
    // The ignored writes all carried 1, so a leaked data write would have replaced 0x0C.
    EXPECT_EQ(board.GetAY().GetRegister(9), 0x0C);
  }
}

TEST_F(AYBoardsTest, FullerBoxReadsOnlyAtTheWholePort) {
  AYBoard& board = Board(PeripheralType::fuller_box);
  board.WritePort(0x003F, 0);
  board.WritePort(0x005F, 0xA5);
  std::uint8_t value = 0;
  // The table above shows 0xFF3F accepted for selecting: writes disregard the high byte, reads do
  // not.
  EXPECT_FALSE(board.ReadPort(0xFF3F, value));
  EXPECT_TRUE(board.ReadPort(0x003F, value));
  EXPECT_EQ(value, 0xA5);
}

TEST_F(AYBoardsTest, DataWritesAreStampedWithTheMachinesFrameTState) {
  AYBoard& board = Board(PeripheralType::zx_128_ay);
  AY8912& ay = board.GetAY();
  // Register 7 at 0x3F turns tone and noise off on all three channels, leaving a steady level that
  // follows the volume register alone.
  board.WritePort(0xFFFD, 7);
  board.WritePort(0xBFFD, 0x3F);
  ay.StartFrame();
  // Selected in advance, so the volume write is the only change made at mid-frame.
  board.WritePort(0xFFFD, 8);
  // Half way through the frame: heard from sample 441 on.
  machine.cpu().tStates = machinetest::kFrameLength / 2;
  board.WritePort(0xBFFD, 15);
  ay.EndFrame();
  const auto samples = ay.GetSamples();
  EXPECT_EQ(samples[440], 0);
  EXPECT_EQ(samples[441], 6144);
}

TEST_F(AYBoardsTest, EachBoardBringsItsOwnChipToTheMachinesSound) {
  const std::size_t before = machine.GetAudioDevices().size();
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::fuller_box, true));
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_128_ay, true));
  auto* fuller = dynamic_cast<AYBoard*>(machine.GetPeripheral(PeripheralType::fuller_box));
  auto* builtIn = dynamic_cast<AYBoard*>(machine.GetPeripheral(PeripheralType::zx_128_ay));
  ASSERT_NE(fuller, nullptr);
  ASSERT_NE(builtIn, nullptr);
  const auto& devices = machine.GetAudioDevices();
  ASSERT_EQ(devices.size(), before + 2);
  // Compares addresses, so two chips in equal states still count as different devices.
  const auto listed = [&devices](const AY8912& chip) {
    return std::find(devices.begin(), devices.end(), &chip) != devices.end();
  };
  EXPECT_TRUE(listed(fuller->GetAY()));
  EXPECT_TRUE(listed(builtIn->GetAY()));

  const AY8912* remaining = &builtIn->GetAY();
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::fuller_box, false));
  ASSERT_EQ(machine.GetAudioDevices().size(), before + 1);
  // The count alone would not tell which chip left the list.
  EXPECT_TRUE(listed(*remaining));
}

TEST_F(AYBoardsTest, ResetSilencesTheChip) {
  AYBoard& board = Board(PeripheralType::eme_soundbox);
  board.WritePort(0x00FD, 8);
  board.WritePort(0x00FF, 15);
  // Leaves a register other than 0 selected, so the reset of the selection can be seen.
  board.WritePort(0x00FD, 3);
  board.Reset();
  EXPECT_EQ(board.GetAY().GetRegister(8), 0);
  EXPECT_EQ(board.GetAY().GetSelectedRegister(), 0);
}

TEST_F(AYBoardsTest, StateReportHasTheCommonLinesThenTheChips) {
  AYBoard& board = Board(PeripheralType::fuller_box);
  std::vector<std::string> lines;
  board.DumpState(lines);
  // Two common lines and ten from the chip; asserted first because the checks below index up to
  // 10.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Fuller Box");
  EXPECT_EQ(lines[1], "  Requires Hard Reset On Attach/Detach: false");
  EXPECT_EQ(lines[2].substr(0, 6), "  Acu ");
  EXPECT_EQ(lines[10], "  Clock speed: 1638190 hz");
}

}  // namespace
