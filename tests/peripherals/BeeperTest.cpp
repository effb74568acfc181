// The beeper's frame of samples, its volume and the host's mixing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/SettingsStore.h"
#include "peripherals/sound/Beeper.h"

namespace {

constexpr std::uint32_t kFrame = 69888;

std::vector<std::int16_t> Samples(const Beeper& beeper) {
  return {beeper.GetSamples().begin(), beeper.GetSamples().end()};
}

// Restores the volume settings that devices read.
class BeeperTest : public ::testing::Test {
 protected:
  ~BeeperTest() override {
    settings.BeeperVolume = saved[0];
    settings.TapeVolume = saved[1];
    settings.AYVolume = saved[2];
    settings.SpeechVolume = saved[3];
    settings.SamplesVolume = saved[4];
  }
  SettingsStore& settings = SettingsStore::Instance();
  const std::int32_t saved[5] = {settings.BeeperVolume, settings.TapeVolume, settings.AYVolume, settings.SpeechVolume,
                                 settings.SamplesVolume};
};

TEST_F(BeeperTest, LevelsHoldFromTheSampleOfTheirTStateOn) {
  Beeper beeper(AudioDeviceKind::beeper);
  beeper.SetFrameLength(kFrame);
  beeper.StartFrame();
  beeper.SetLevel(0, 1000);       // sample 0: nothing before it
  beeper.SetLevel(35000, -1000);  // sample 441 (35000 x 882 / 69888 = 441.7)
  beeper.EndFrame();
  std::vector<std::int16_t> expected(882, 1000);
  std::fill(expected.begin() + 441, expected.end(), -1000);
  EXPECT_EQ(Samples(beeper), expected);

  // A frame without a change holds the last level throughout.
  beeper.StartFrame();
  beeper.EndFrame();
  EXPECT_EQ(Samples(beeper), std::vector<std::int16_t>(882, -1000));

  // Changes at or beyond the frame end land in the last sample.
  beeper.StartFrame();
  beeper.SetLevel(kFrame + 500, 7);
  beeper.EndFrame();
  expected.assign(882, -1000);
  expected.back() = 7;
  EXPECT_EQ(Samples(beeper), expected);
}

// Calls that repeat the level change no sample, but one made after the clock
// was set back (a snapshot loaded mid-frame) still moves the fill back, so the
// next change starts from its sample.
TEST_F(BeeperTest, RepeatedLevelsKeepTheSamplesOfTheirTStates) {
  Beeper beeper(AudioDeviceKind::beeper);
  beeper.SetFrameLength(kFrame);
  beeper.StartFrame();
  beeper.SetLevel(0, 100);
  beeper.SetLevel(5000, 100);
  beeper.SetLevel(60000, 200);  // sample 757
  beeper.SetLevel(65000, 200);
  beeper.SetLevel(10000, 200);  // sample 126: the clock went back
  beeper.SetLevel(15000, 200);
  beeper.SetLevel(20000, 300);  // sample 252
  beeper.EndFrame();
  std::vector<std::int16_t> expected(882, 300);
  std::fill(expected.begin(), expected.begin() + 252, 200);
  std::fill(expected.begin(), expected.begin() + 126, 100);
  EXPECT_EQ(Samples(beeper), expected);
}

TEST_F(BeeperTest, NothingIsPlacedBeforeTheFrameLengthIsKnown) {
  Beeper beeper(AudioDeviceKind::beeper);
  beeper.StartFrame();
  beeper.SetLevel(30000, 500);
  EXPECT_EQ(beeper.GetLevel(), 500);
  beeper.EndFrame();
  EXPECT_EQ(Samples(beeper), std::vector<std::int16_t>(882, 500));
}

TEST_F(BeeperTest, AmplitudeFollowsTheVolumeOfItsKind) {
  settings.BeeperVolume = 50;
  settings.TapeVolume = 20;
  settings.AYVolume = 30;
  settings.SpeechVolume = 40;
  settings.SamplesVolume = 60;
  const struct {
    AudioDeviceKind kind;
    std::int32_t volume;
  } cases[] = {{AudioDeviceKind::beeper, 50}, {AudioDeviceKind::tape, 20},    {AudioDeviceKind::ay, 30},
               {AudioDeviceKind::speech, 40}, {AudioDeviceKind::samples, 60}, {static_cast<AudioDeviceKind>(9), 100}};
  for (const auto& c : cases) {
    Beeper device(c.kind);
    device.UpdateVolume(settings);
    EXPECT_EQ(device.GetVolume(), c.volume) << static_cast<int>(c.kind);
  }

  Beeper beeper(AudioDeviceKind::beeper);
  beeper.UpdateVolume(settings);
  beeper.StartFrame();
  EXPECT_EQ(beeper.GetAmplitude(), 4096);
  EXPECT_EQ(beeper.GetLoudAmplitude(), 4505);
  beeper.SetVolume(250);
  EXPECT_EQ(beeper.GetVolume(), 100);
  beeper.StartFrame();
  EXPECT_EQ(beeper.GetAmplitude(), 8192);
  EXPECT_EQ(beeper.GetLoudAmplitude(), 9011);
  beeper.SetVolume(-20);
  EXPECT_EQ(beeper.GetVolume(), 0);
}

// The host adds every device's frame into one buffer; loud sums clip at the
// 16-bit limits instead of wrapping round to the other sign.
TEST_F(BeeperTest, MixingAddsAndSaturates) {
  Beeper beeper(AudioDeviceKind::beeper);
  beeper.SetFrameLength(kFrame);
  beeper.StartFrame();
  beeper.SetLevel(0, 9000);
  beeper.SetLevel(kFrame / 2, -9000);
  beeper.EndFrame();

  std::vector<std::int16_t> mix(882, 0);
  mix[0] = 30000;
  mix[1] = 1000;
  mix[881] = -30000;
  beeper.MixInto(mix);
  EXPECT_EQ(mix[0], 32767);
  EXPECT_EQ(mix[1], 10000);
  EXPECT_EQ(mix[2], 9000);
  EXPECT_EQ(mix[881], -32768);

  std::vector<std::int16_t> wrongSize(881, 5);
  beeper.MixInto(wrongSize);
  EXPECT_EQ(wrongSize, std::vector<std::int16_t>(881, 5));
}

// The tape sound is driven through the machine's tape interface and mixed
// like any other device, found from the machine's device list.
TEST_F(BeeperTest, TapeBeeperIsATapeSoundAndAnAudioDevice) {
  settings.TapeVolume = 100;
  TapeBeeper tape;
  TapeSoundDevice& sound = tape;
  MachineAudioDevice* listed = &sound;
  sound.SetFrameLength(kFrame);
  listed->StartFrame();
  sound.SetLevel(0, sound.GetAmplitude());
  listed->EndFrame();
  auto* device = dynamic_cast<EmulatedAudioDevice*>(listed);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetKind(), AudioDeviceKind::tape);
  std::vector<std::int16_t> mix(882, 0);
  device->MixInto(mix);
  EXPECT_EQ(mix, std::vector<std::int16_t>(882, 8192));
}

}  // namespace
