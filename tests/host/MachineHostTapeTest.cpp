// Tapes through the host on a 48K Spectrum with its own ROM: the host's
// frame loop carries the deck's edges, a loaded tape plays to its end, and
// with automatic loading the ROM loads the program from it.
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "tape/CassetteDeck.h"

namespace {

using hosttest::ObserverLog;
using tapetest::Bytes;

// The TAP records as standard-speed TZX blocks (ID 0x10) with 1000 ms pauses.
Bytes TzxFromTap(const Bytes& tap) {
  Bytes tzx{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
  for (std::size_t at = 0; at + 2 <= tap.size();) {
    const std::size_t length = tap[at] | (tap[at + 1] << 8);
    tzx.insert(tzx.end(), {0x10, 0xE8, 0x03, tap[at], tap[at + 1]});
    tzx.insert(tzx.end(), tap.begin() + static_cast<std::ptrdiff_t>(at + 2),
               tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  return tzx;
}

class MachineHostTapeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(testsupport::SharedRoot() / "roms" / "48.rom"))
      GTEST_SKIP() << "48.rom not found in " << (testsupport::SharedRoot() / "roms");
    hosttest::UseSharedROMs();
    SettingsStore::Instance().TapeFlashLoad = false;
    SettingsStore::Instance().TapeAutoStopStart = true;
  }

  // The tape image of the parameter's type holding "10 PRINT 1" and 16 code bytes.
  std::filesystem::path WriteTape() {
    const Bytes tap = tapetest::BasicAndCodeTap();
    const std::string type = GetParam();
    const std::filesystem::path path = dir / ("game." + type);
    testsupport::WriteAll(path, type == "tzx" ? TzxFromTap(tap) : tap);
    return path;
  }

  // Unthrottled ticks until the deck stops; the number of frames run.
  int PlayToTheEnd(MachineHost& host, int maxFrames) {
    host.SetThrottle(false);
    int frames = 0;
    for (std::int64_t now = 0; frames < maxFrames && host.GetDeck().IsActive(); now += 1000) {
      if (host.Update(now)) ++frames;
    }
    return frames;
  }

  hosttest::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
};

TEST_P(MachineHostTapeTest, TapePlaysToItsEndThroughTheHostsFrames) {
  MachineHost host(nullptr);
  host.tapeAutoLoad = false;
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.LoadFile(WriteTape(), false), Status::ok);
  ObserverLog observer(host);
  host.GetDeck().Play();
  // About 9 seconds of signal and pauses: well under 1000 frames.
  const int frames = PlayToTheEnd(host, 1000);
  EXPECT_FALSE(host.GetDeck().IsActive());
  EXPECT_GT(frames, 100);
  EXPECT_LT(frames, 1000);
  // Every block was announced, in order, and the progress reached the end.
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::TapeBlockChanged), (std::vector<std::int32_t>{0, 1, 2, 3}));
  ASSERT_FALSE(observer.ValuesOf(ObserverEvent::TapeProgress).empty());
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::TapeProgress).back(), 100);
}

TEST_P(MachineHostTapeTest, AutoLoadTypesTheLoadCommandAndTheROMLoadsTheProgram) {
  MachineHost host(nullptr);
  host.tapeAutoLoad = true;
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.LoadFile(WriteTape(), false), Status::ok);
  EXPECT_FALSE(host.GetMachine()->GetKeyboardAssistQueue().empty());
  // LOAD "" takes the program and leaves the CODE block; the ROM then runs
  // the program, which prints 1 and ends with report "0 OK".
  const Bytes program{0x00, 0x0A, 0x05, 0x00, 0xF5, '1', 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0D};
  const Machine& machine = *host.GetMachine();
  const auto programLoaded = [&] {
    const std::uint16_t prog = machine.PeekWord(23635);
    for (std::size_t i = 0; i < program.size(); ++i)
      if (machine.ReadByte(static_cast<std::uint16_t>(prog + i)) != program[i]) return false;
    return true;
  };
  host.SetThrottle(false);
  int frames = 0;
  for (std::int64_t now = 0; frames < 3000 && !programLoaded(); now += 1000) {
    if (host.Update(now)) ++frames;
  }
  EXPECT_TRUE(programLoaded()) << "after " << frames << " frames";
  // Out of its loader the ROM no longer reads the tape: auto-stop pauses the
  // deck before the CODE block is played.
  for (int i = 0; i < 100; ++i) host.Update(0);
  EXPECT_TRUE(host.GetDeck().GetEdgeState().paused);
}

INSTANTIATE_TEST_SUITE_P(Images, MachineHostTapeTest, ::testing::Values("tap", "tzx"));

}  // namespace
