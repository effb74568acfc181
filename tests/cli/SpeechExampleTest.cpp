// The Currah MicroSpeech's example tape on a 48K, run by glimcli's own frame
// loop with its WAV recording (as --recaudio records it). The program speaks
// each word typed at its INPUT (LET s$=a$): the recording sounds where
// allophones are sent and is silent while the tape loads, between the
// entries and at the end. The beeper and the tape sound are turned down so
// that only the chip is heard.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/FrameLoops.h"
#include "cli/Session.h"
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "support/TestData.h"
#include "tests/models/TestMaterial.h"

namespace {

constexpr std::size_t kFrameSamples = 882;

// The 16-bit samples of a mono WAV file that the recorder wrote.
std::vector<std::int16_t> ReadWAV(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);
  std::vector<std::int16_t> samples;
  // RIFF header, then chunks; the samples are in "data".
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::size_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                             static_cast<std::size_t>(bytes[at + 7]) << 24;
    at += 8;
    if (id == "data") {
      for (std::size_t n = at; n + 1 < at + size && n + 1 < bytes.size(); n += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[n] | bytes[n + 1] << 8));
      break;
    }
    at += size + (size & 1);
  }
  return samples;
}

// Frame numbers (of 882 samples) that hold any sound.
std::vector<std::pair<std::size_t, std::size_t>> SoundingSpans(const std::vector<std::int16_t>& samples) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t frame = 0; frame * kFrameSamples < samples.size(); ++frame) {
    bool sound = false;
    for (std::size_t n = frame * kFrameSamples; n < samples.size() && n < (frame + 1) * kFrameSamples; ++n)
      sound = sound || samples[n] != 0;
    if (!sound) continue;
    if (!spans.empty() && spans.back().second == frame) {
      spans.back().second = frame + 1;
    } else {
      spans.push_back({frame, frame + 1});
    }
  }
  return spans;
}

bool ScreenShows(Machine& machine, const std::string& text) {
  std::vector<std::string> lines;
  machine.GetScreenAsText(lines);
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

#if defined(GLIMMERBOX_ALLOPHONE_PACK)
TEST(SpeechExample, TypedWordsAreSpokenAndTheRestIsSilent) {
  const std::string kTape = "testdata/media/speech/uspeech-try-allophone.tap";
  // The run waits for the original 48K ROM's report ("0 OK") and types at
  // its editor.
  if (const std::string missing = modeltest::MissingMaterial({"roms/48.rom", "roms/currah.rom", kTape});
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path rom48 = testsupport::SharedFile("roms/48.rom");
  const std::filesystem::path currah = testsupport::SharedFile("roms/currah.rom");
  const std::filesystem::path tape = testsupport::SharedFile(kTape);
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "Roms");
  std::filesystem::create_symlink(rom48, dir / "Roms" / "48.rom");
  std::filesystem::create_symlink(currah, dir / "Roms" / "currah.rom");
  std::filesystem::create_symlink(GLIMMERBOX_ALLOPHONE_PACK, dir / "Roms" / "sp0256al2.apac");
  const std::filesystem::path savedROMs = Folders::Instance().romsFolder;
  Folders::Instance().romsFolder = dir / "Roms";
  SettingsStore& settings = SettingsStore::Instance();
  const auto saved = std::make_pair(settings.BeeperVolume, settings.TapeVolume);
  settings.BeeperVolume = 0;
  settings.TapeVolume = 0;
  settings.SpeechVolume = 100;
  // The tape's auto-load makes a fresh machine with the peripherals the
  // settings remember for the model.
  const auto savedPeripherals = settings.ModelPeripherals;
  settings.ModelPeripherals[Model::spectrum_48k] = 1u << static_cast<std::uint32_t>(PeripheralType::uspeech);

  MachineHost host(nullptr);
  ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.LoadFile(tape, false), Status::ok);
  Machine* machine = host.GetMachine();
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(machine->GetPeripheral(PeripheralType::uspeech), nullptr);
  host.SetThrottle(false);
  host.SetMuted(false);
  ASSERT_EQ(host.StartRecordingAudio(dir / "speech.wav"), Status::ok);
  Session session(host);
  const auto runFrames = [&](int frames) {
    for (int n = 0; n < frames; ++n) RunFrame(session);
  };
  // The tape loads the program (LOAD "" is typed for it).
  for (int n = 0; n < 3000 && !ScreenShows(*machine, "0 OK"); ++n) RunFrame(session);
  ASSERT_TRUE(ScreenShows(*machine, "0 OK"));
  
  // RUN (the unit voices the keys until the program's first line turns that
  // off), then two entries at the program's INPUT, which it speaks.
  const std::size_t runAt = host.GetFramesRun();
  ASSERT_EQ(host.QueueKeystrokes("RUN"), Status::ok);
  runFrames(300);
  const std::size_t typedAt = host.GetFramesRun();
  ASSERT_EQ(host.QueueKeystrokes("hello"), Status::ok);
  runFrames(600);
  const std::size_t secondAt = host.GetFramesRun();
  ASSERT_EQ(host.QueueKeystrokes("good bye"), Status::ok);
  runFrames(600);
  ASSERT_EQ(host.GetWAVRecorder()->Finalise(), Status::ok);
  Folders::Instance().romsFolder = savedROMs;
  settings.BeeperVolume = saved.first;
  settings.TapeVolume = saved.second;
  settings.ModelPeripherals = savedPeripherals;

  const std::vector<std::int16_t> samples = ReadWAV(dir / "speech.wav");
  ASSERT_GE(samples.size(), secondAt * kFrameSamples);
  const auto spans = SoundingSpans(samples);
  ASSERT_FALSE(spans.empty()) << "nothing was spoken";
  // Silent while the program loads; then speech for each entry, each ending
  // in silence before the next entry and at the end.
  const std::size_t total = samples.size() / kFrameSamples;
  bool firstSpoken = false;
  bool secondSpoken = false;
  for (const auto& [from, to] : spans) {
    SCOPED_TRACE("sound in frames " + std::to_string(from) + "-" + std::to_string(to));
    EXPECT_GE(from, runAt);
    if (from >= typedAt && from < secondAt) {
      EXPECT_LT(to, secondAt);
      firstSpoken = true;
    } else if (from >= secondAt) {
      secondSpoken = true;
    }
    EXPECT_LT(to, total - 10);
  }
  EXPECT_TRUE(firstSpoken);
  EXPECT_TRUE(secondSpoken);
  // Speech is heard for a good part of a second for each entry.
  std::size_t sounding = 0;
  for (const auto& [from, to] : spans) sounding += to - from;
  EXPECT_GT(sounding, 40u);
}
#endif
