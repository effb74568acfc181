#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "peripherals/sound/AY8912.h"

namespace {

// Sets the 128K's AY to a loud tone on channel A; false without an AY.
bool PlayToneOnA(MachineHost& host) {
  AY8912* ay = nullptr;
  for (MachineAudioDevice* device : host.GetMachine()->GetAudioDevices()) {
    if (device->GetKind() == AudioDeviceKind::ay) ay = dynamic_cast<AY8912*>(device);
  }
  if (ay == nullptr) return false;
  ay->SetRegister(0, 0x40);  // tone A period
  ay->SetRegister(7, 0x3E);  // tone A only
  ay->SetRegister(8, 0x0F);  // full volume
  return true;
}

// A 128K whose AY plays a loud tone on channel A while the beeper is quiet:
// what each switch lets through decides whether the frame is silent.
TEST(MachineHostMixAudio, TheHostSwitchesDecideWhichSourcesAreHeard) {
  hosttest::UseSpectrumROMs();
  struct Case {
    const char* name;
    bool hearAY, hearBeeper, muted;
    bool heard;
  };
  const Case cases[] = {{"all on", true, true, false, true},
                        {"AY off", false, true, false, false},
                        {"beeper off, AY on", true, false, false, true},
                        {"muted", true, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineHost host(nullptr);
    ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
    ASSERT_TRUE(PlayToneOnA(host));
    host.hearAY = c.hearAY;
    host.hearBeeper = c.hearBeeper;
    host.SetMuted(c.muted);
    host.audioBuffer.assign(MachineHost::kAudioSamplesPerFrame, 1234);  // stale: must be cleared
    ASSERT_TRUE(host.RunFrameNow());
    ASSERT_EQ(host.audioBuffer.size(), MachineHost::kAudioSamplesPerFrame);
    const auto [low, high] = std::minmax_element(host.audioBuffer.begin(), host.audioBuffer.end());
    EXPECT_EQ(*high - *low > 1000, c.heard) << *low << ".." << *high;
    if (!c.heard) {
      EXPECT_EQ(*high, *low);
    }
  }
}

TEST(MachineHostMixAudio, AnOpenWAVRecordingReceivesEachMixedFrame) {
  hosttest::UseSpectrumROMs();
  testsupport::TempDir dir;
  MachineHost host(nullptr);
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.StartRecordingAudio(dir / "out.wav"), Status::ok);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(host.RunFrameNow());
  }
  ASSERT_EQ(host.GetWAVRecorder()->Finalise(), Status::ok);
  const std::vector<std::uint8_t> wav = testsupport::ReadAll(dir / "out.wav");
  ASSERT_GT(wav.size(), 3 * MachineHost::kAudioSamplesPerFrame * 2);
  // The data chunk's size: three frames of 16-bit samples.
  const std::string bytes(wav.begin(), wav.end());
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::uint32_t size = wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16 | wav[data + 7] << 24;
  EXPECT_EQ(size, 3 * MachineHost::kAudioSamplesPerFrame * 2);
}

// A muted host still records the machine's sound: the WAV gets the tone,
// while the frame buffer the host would play stays silent.
TEST(MachineHostMixAudio, AMutedHostRecordsTheMachinesSound) {
  hosttest::UseSpectrumROMs();
  testsupport::TempDir dir;
  MachineHost host(nullptr);
  ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
  ASSERT_TRUE(PlayToneOnA(host));
  host.SetMuted(true);
  ASSERT_EQ(host.StartRecordingAudio(dir / "out.wav"), Status::ok);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(host.RunFrameNow());
    EXPECT_TRUE(std::all_of(host.audioBuffer.begin(), host.audioBuffer.end(), [](auto v) { return v == 0; }));
  }
  ASSERT_EQ(host.GetWAVRecorder()->Finalise(), Status::ok);
  const std::vector<std::uint8_t> wav = testsupport::ReadAll(dir / "out.wav");
  const std::string bytes(wav.begin(), wav.end());
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  int low = 0;
  int high = 0;
  for (std::size_t at = data + 8; at + 1 < wav.size(); at += 2) {
    const int sample = static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8);
    low = std::min(low, sample);
    high = std::max(high, sample);
  }
  EXPECT_GT(high - low, 1000) << low << ".." << high;
}

}  // namespace
