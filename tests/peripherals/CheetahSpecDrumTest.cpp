// The SpecDrum: its DAC levels as samples placed by T-state, its port decoding,
// reset to silence and its place in the machine's sound.
#include "peripherals/CheetahSpecDrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "foundation/SettingsStore.h"
#include "machine/MachineTestSupport.h"

namespace {

using machinetest::FakeHost;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;

class CheetahSpecDrumTest : public ::testing::Test {
 protected:
  CheetahSpecDrumTest() {
    SettingsStore::Instance().SamplesVolume = 100;
    host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
      return std::unique_ptr<MachinePeripheral>(Peripheral::Create(owner, type, extra));
    };
  }
  ~CheetahSpecDrumTest() override { SettingsStore::Instance().SamplesVolume = 100; }

  CheetahSpecDrum& Drum() {
    EXPECT_TRUE(machine.AttachPeripheral(PeripheralType::cheetah_specdrum, true));
    return *dynamic_cast<CheetahSpecDrum*>(machine.GetPeripheral(PeripheralType::cheetah_specdrum));
  }
  // Sample s begins at T-state ceil(s x frame / 882).
  static std::uint32_t TOf(std::uint32_t sample) { return (sample * kFrameLength + 881) / 882; }
  void At(std::uint32_t tState) { machine.cpu().tStates = tState; }

  FakeHost host;
  TestMachine machine{host, Layout::spectrum48};
};

TEST_F(CheetahSpecDrumTest, EachByteHoldsItsLevelFromItsSample) {
  CheetahSpecDrum& drum = Drum();
  Beeper& beeper = drum.GetBeeper();
  beeper.StartFrame();
  At(TOf(100));
  EXPECT_TRUE(drum.WritePort(0x00DF, 0xFF));
  At(TOf(300));
  EXPECT_TRUE(drum.WritePort(0xFFDF, 0x00));
  At(TOf(600));
  EXPECT_TRUE(drum.WritePort(0x0000, 0x80));
  beeper.EndFrame();
  const auto samples = beeper.GetSamples();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int16_t expected = i < 100 ? 0 : i < 300 ? 12700 : i < 600 ? -12800 : 0;
    ASSERT_EQ(samples[i], expected) << "sample " << i;
  }
  EXPECT_EQ(drum.GetDAC(), 0x80);
}

TEST_F(CheetahSpecDrumTest, OnlyPortsWithBit5LowAreTheDrums) {
  CheetahSpecDrum& drum = Drum();
  EXPECT_FALSE(drum.WritePort(0x00FF, 0x12));
  EXPECT_FALSE(drum.WritePort(0x0020, 0x12));
  EXPECT_EQ(drum.GetDAC(), 0);
  std::uint8_t value = 0x77;
  EXPECT_FALSE(drum.ReadPort(0x00DF, value));
  EXPECT_EQ(value, 0x77);
}

TEST_F(CheetahSpecDrumTest, LevelsScaleWithTheSamplesVolume) {
  SettingsStore::Instance().SamplesVolume = 50;
  CheetahSpecDrum& drum = Drum();
  drum.WritePort(0x1F, 0x00);
  EXPECT_EQ(drum.GetBeeper().GetLevel(), -6400);
  drum.WritePort(0x1F, 0xFF);
  EXPECT_EQ(drum.GetBeeper().GetLevel(), 6350);
}

TEST_F(CheetahSpecDrumTest, ResetSilencesAtOnce) {
  CheetahSpecDrum& drum = Drum();
  Beeper& beeper = drum.GetBeeper();
  drum.WritePort(0x1F, 0xC0);
  beeper.StartFrame();
  At(TOf(441));
  drum.Reset();
  beeper.EndFrame();
  EXPECT_EQ(beeper.GetSamples()[440], 64 * 100);
  EXPECT_EQ(beeper.GetSamples()[441], 0);
  EXPECT_EQ(drum.GetDAC(), 0);
}

TEST_F(CheetahSpecDrumTest, JoinsAndLeavesTheMachinesSound) {
  const std::size_t before = machine.GetAudioDevices().size();
  CheetahSpecDrum& drum = Drum();
  const auto& devices = machine.GetAudioDevices();
  ASSERT_EQ(devices.size(), before + 1);
  EXPECT_NE(std::find(devices.begin(), devices.end(), &drum.GetBeeper()), devices.end());
  drum.WritePort(0x1F, 0xAB);
  std::vector<std::string> lines;
  drum.DumpState(lines);
  EXPECT_EQ(lines.back(), "  Last value written to DAC: $AB");
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::cheetah_specdrum, false));
  EXPECT_EQ(machine.GetAudioDevices().size(), before);
}

}  // namespace
