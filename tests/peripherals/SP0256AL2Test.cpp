// The speech chip: where its output starts and ends within a frame, its
// queue, the strobe line, the volume, a pack that arrives after the chip, the
// saturating mix, status polling, codes the pack lacks, and how long WAIT
// holds the CPU.
#include "peripherals/sound/SP0256AL2.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SpeechTestSupport.h"
#include "foundation/SettingsStore.h"
#include "machine/MachineTestSupport.h"
#include "peripherals/sound/AllophonePack.h"

namespace {

using machinetest::FakeHost;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;
using speechtest::MakePack;
using speechtest::PackShape;

// The test pack: allophone i is 100 + i samples of the value i + 1, at the
// output rate, so one pack sample is one output sample.
constexpr std::int16_t Level(std::uint32_t code) { return static_cast<std::int16_t>((code + 1) * 32); }

class SP0256AL2Test : public ::testing::Test {
 protected:
  SP0256AL2Test() {
    SettingsStore::Instance().SpeechVolume = 100;
    Load(pack, MakePack());
  }
  ~SP0256AL2Test() override { SettingsStore::Instance().SpeechVolume = 100; }

  static void Load(AllophonePack& into, const std::vector<std::uint8_t>& bytes) {
    std::string error;
    ASSERT_EQ(into.Load(bytes, error), Status::ok) << error;
  }
  // The first T-state of output sample s.
  static std::uint32_t TOf(std::uint32_t sample) { return (sample * kFrameLength + 881) / 882; }
  void At(std::uint32_t tState) { machine.cpu().tStates = tState; }

  // The runs of equal samples of a frame, as (value, count).
  static std::vector<std::pair<std::int16_t, std::size_t>> Runs(std::span<const std::int16_t> samples) {
    std::vector<std::pair<std::int16_t, std::size_t>> runs;
    for (std::int16_t sample : samples) {
      if (runs.empty() || runs.back().first != sample) runs.push_back({sample, 0});
      ++runs.back().second;
    }
    return runs;
  }
  using RunList = std::vector<std::pair<std::int16_t, std::size_t>>;

  FakeHost host;
  TestMachine machine{host, Layout::flat};
  AllophonePack pack;
};

TEST_F(SP0256AL2Test, AWriteWhileSilentStartsAtItsSample) {
  SP0256AL2 chip(machine, pack);
  chip.StartFrame();
  At(TOf(300));
  chip.WriteAllophone(10, false);  // 110 samples
  EXPECT_TRUE(chip.IsSpeaking());
  EXPECT_EQ(chip.QueuedCount(), 0u);
  chip.EndFrame();
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{0, 300}, {Level(10), 110}, {0, 472}}));
  EXPECT_FALSE(chip.IsSpeaking());
}

TEST_F(SP0256AL2Test, TwoCodesWaitAndAThirdIsDropped) {
  SP0256AL2 chip(machine, pack);
  chip.StartFrame();
  At(0);
  // Only the low six bits name the allophone.
  chip.WriteAllophone(0x40 | 5, false);
  chip.WriteAllophone(6, false);
  chip.WriteAllophone(7, false);
  EXPECT_EQ(chip.QueuedCount(), 2u);
  chip.WriteAllophone(8, false);
  EXPECT_EQ(chip.QueuedCount(), 2u);
  chip.EndFrame();
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{Level(5), 105}, {Level(6), 106}, {Level(7), 107}, {0, 564}}));
}

TEST_F(SP0256AL2Test, StrobeModeTakesOnlyAFallingALD) {
  SP0256AL2 chip(machine, pack);
  chip.SetStrobeMode(true);
  chip.StartFrame();
  chip.WriteAllophone(0x45, true);
  EXPECT_FALSE(chip.IsSpeaking());
  chip.WriteAllophone(0x05, false);
  EXPECT_TRUE(chip.IsSpeaking());
  EXPECT_EQ(chip.GetCurrent(), 5u);
  chip.EndFrame();
  chip.StartFrame();
  chip.WriteAllophone(0x05, false);
  chip.WriteAllophone(0x05, false);
  EXPECT_FALSE(chip.IsSpeaking());
  EXPECT_EQ(chip.QueuedCount(), 0u);
  chip.EndFrame();
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{0, 882}}));
}

TEST_F(SP0256AL2Test, VolumeScalesTheOutputAndZeroStillRunsTheChip) {
  const struct {
    std::int32_t volume;
    std::int16_t level;
  } cases[] = {{100, 11 * 32}, {50, 11 * 16}, {0, 0}};
  for (const auto& c : cases) {
    SettingsStore::Instance().SpeechVolume = c.volume;
    SP0256AL2 chip(machine, pack);
    chip.ApplySettings(machine.Settings());
    chip.StartFrame();
    At(0);
    chip.WriteAllophone(10, false);
    At(TOf(50));
    chip.Update();
    EXPECT_TRUE(chip.IsSpeaking()) << c.volume;
    chip.EndFrame();
    const RunList expected = c.level == 0 ? RunList{{0, 882}} : RunList{{c.level, 110}, {0, 772}};
    EXPECT_EQ(Runs(chip.GetSamples()), expected)
        << c.volume;
  }
}

// A chip made before any pack was loaded plays at the pack's rate once it is.
TEST_F(SP0256AL2Test, AChipMadeBeforeItsPackTakesThePacksRate) {
  AllophonePack late;
  SP0256AL2 chip(machine, late);
  chip.StartFrame();
  chip.WriteAllophone(10, false);
  EXPECT_FALSE(chip.IsSpeaking());  // no pack: ignored
  Load(late, MakePack({.count = 64, .rate = 22050}));
  chip.WriteAllophone(10, false);
  ASSERT_TRUE(chip.IsSpeaking());
  chip.EndFrame();
  // 110 samples at half the output rate last 220 output samples.
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{Level(10), 220}, {0, 662}}));
  EXPECT_DOUBLE_EQ(chip.GetStep(), 0.5);
}

TEST_F(SP0256AL2Test, MixingSaturatesInsteadOfWrapping) {
  AllophonePack loud;
  Load(loud, MakePack({.count = 64, .rate = 44100, .length = [](std::uint32_t) { return 1000u; },
                       .level = [](std::uint32_t) { return std::uint8_t{255}; }}));
  SP0256AL2 chip(machine, loud);
  chip.StartFrame();
  chip.WriteAllophone(30, false);
  chip.EndFrame();
  std::vector<std::int16_t> mix(882, 30000);
  chip.MixInto(mix);
  for (std::int16_t sample : mix) ASSERT_EQ(sample, 32767);
  // A span of another length is left alone.
  std::vector<std::int16_t> other(881, 5);
  chip.MixInto(other);
  EXPECT_EQ(other, std::vector<std::int16_t>(881, 5));
}

// A program that polls the status byte updates the chip many times within
// one output sample: each sample must still be rendered once, so polling
// does not shorten the allophone.
TEST_F(SP0256AL2Test, PollingTheStatusDoesNotSpeedThePlayback) {
  SP0256AL2 chip(machine, pack);
  chip.StartFrame();
  At(0);
  chip.WriteAllophone(20, false);  // 120 samples
  for (std::uint32_t t = 0; t < TOf(400); t += 7) {
    At(t);
    chip.Update();
    chip.Update();
  }
  chip.EndFrame();
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{Level(20), 120}, {0, 762}}));
}

TEST_F(SP0256AL2Test, CodesBeyondAShortTableAreNotPlayed) {
  // A directory that ends after ten entries.
  AllophonePack shortPack;
  Load(shortPack, speechtest::MakeCutShortPack(10, 44100));
  SP0256AL2 chip(machine, shortPack);
  chip.StartFrame();
  chip.WriteAllophone(20, false);
  EXPECT_FALSE(chip.IsSpeaking());
  EXPECT_EQ(chip.QueuedCount(), 0u);
  chip.WriteAllophone(3, false);
  EXPECT_TRUE(chip.IsSpeaking());
  chip.EndFrame();
  EXPECT_FALSE(chip.IsSpeaking());
}

TEST_F(SP0256AL2Test, ResetSilencesButKeepsTheQueue) {
  SP0256AL2 chip(machine, pack);
  chip.SetWaitMode(true);
  chip.StartFrame();
  chip.WriteAllophone(10, false);
  chip.WriteAllophone(11, false);
  chip.SetPitch(107);
  EXPECT_EQ(machine.cpu().waitLine, 0);
  chip.Reset();
  EXPECT_EQ(machine.cpu().waitLine, 1);
  EXPECT_FALSE(chip.IsSpeaking());
  EXPECT_EQ(chip.GetPitch(), 100u);
  EXPECT_EQ(chip.QueuedCount(), 1u);
  // The code still waiting starts at the next update.
  chip.Update();
  EXPECT_TRUE(chip.IsSpeaking());
  EXPECT_EQ(chip.GetCurrent(), 11u);
  chip.ReleaseMachine();
}

TEST_F(SP0256AL2Test, DumpStateDescribesTheChip) {
  SP0256AL2 chip(machine, pack);
  chip.SetStrobeMode(true);
  chip.WriteAllophone(0x45, true);
  chip.WriteAllophone(0x05, false);
  std::vector<std::string> lines;
  chip.DumpState(lines);
  const std::vector<std::string> expected = {
      "      Strobe enable: true", "           ALD high: false", "  Playing allophone: true",
      "  Current allophone: 5 (OY)", "  Queued allophones: ",    " Previous allophone: 5 (OY)",
      "  Sets Z80 /WAITing: false"};
  EXPECT_EQ(lines, expected);
}

// WAIT mode on a running CPU: a program sends an allophone with OUT and then
// marks with a second OUT when it runs again. The CPU must execute nothing
// from the command until the T-state at which the allophone's last sample is
// due, then go straight on.
class SP0256AL2WaitTest : public SP0256AL2Test {
 protected:
  std::uint64_t MarkAfterSending(SP0256AL2& chip, std::uint8_t code, int frames) {
    // LD A,code; OUT (0x07),A; OUT (0x10),A; JR $
    const std::array<std::uint8_t, 8> program{0x3E, code, 0xD3, 0x07, 0xD3, 0x10, 0x18, 0xFE};
    machine.WriteMemoryBlock(memview(program.data(), program.size()), 0x0000);
    machine.cpu().pc = 0;
    machine.cpu().tStates = 0;
    std::uint64_t mark = 0;
    machine.cpu().onPortWrite = [&](std::uint16_t port, std::uint8_t value) {
      if ((port & 0xFF) == 0x07) {
        sentAt = machine.cpu().tStates;
        chip.Update();
        chip.WriteAllophone(value, false);
      } else if (mark == 0) {
        mark = machine.GetTotalTStates();
      }
    };
    machine.AddAudioDevice(&chip);
    for (int n = 0; n < frames; ++n) EXPECT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd);
    machine.RemoveAudioDevice(&chip);
    machine.cpu().onPortWrite = nullptr;
    return mark;
  }
  std::uint32_t sentAt = 0;
};

TEST_F(SP0256AL2WaitTest, WaitHoldsTheCPUUntilTheAllophoneEnds) {
  SP0256AL2 chip(machine, pack);
  chip.SetWaitMode(true);
  const std::uint64_t mark = MarkAfterSending(chip, 20, 1);
  // LD A,n takes 7 T-states; the OUT writes 11 T-states later, in sample 0.
  EXPECT_EQ(sentAt, 18u);
  // Allophone 20 lasts 120 output samples: its last one is due at
  // 120 x 69888 / 882 = 9508.6, so T-state 9509 releases WAIT, and the
  // marking OUT writes 11 T-states after that.
  EXPECT_EQ(mark, 9509u + 11u);
  EXPECT_EQ(machine.cpu().waitLine, 1);
  EXPECT_FALSE(chip.IsSpeaking());
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{Level(20), 120}, {0, 762}}));
}

TEST_F(SP0256AL2WaitTest, WaitAcrossAFrameEndIsReleasedInTheNextFrame) {
  AllophonePack longPack;
  Load(longPack, MakePack({.count = 64, .rate = 44100, .length = [](std::uint32_t) { return 1000u; }}));
  SP0256AL2 chip(machine, longPack);
  chip.SetWaitMode(true);
  const std::uint64_t mark = MarkAfterSending(chip, 20, 2);
  // 1000 samples end at 1000 x 69888 / 882 = 79238.1: T-state 79239 of the
  // machine's clock, 9351 into the second frame.
  EXPECT_EQ(mark, 79239u + 11u);
  EXPECT_FALSE(chip.IsSpeaking());
  EXPECT_EQ(Runs(chip.GetSamples()), (RunList{{Level(20), 118}, {0, 764}}));
}

TEST_F(SP0256AL2WaitTest, WithoutWaitModeTheProgramRunsOn) {
  SP0256AL2 chip(machine, pack);
  const std::uint64_t mark = MarkAfterSending(chip, 20, 1);
  EXPECT_EQ(mark, 18u + 11u);
}

}  // namespace
