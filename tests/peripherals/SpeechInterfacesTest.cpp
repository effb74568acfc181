// The speech interfaces: where each takes commands and reports the chip, the
// MicroSpeech's paging and pitch, their place in the machine's sound, a
// refused attachment without a pack, and detaching a device that holds WAIT.
#include "peripherals/SpeechInterfaces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "SpeechTestSupport.h"
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "machine/MachineTestSupport.h"
#include "peripherals/CurrahSpeech.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/sound/AllophonePack.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::TestMachine;

// One ROM folder for the whole process, as the pack is loaded once per
// process: the test pack, and the MicroSpeech ROM when the shared one is there.
const std::filesystem::path& SpeechROMFolder() {
  static testsupport::TempDir dir;
  static const bool made = [] {
    testsupport::WriteAll(dir / std::string(AllophonePack::kFileName), speechtest::MakePack());
    const std::filesystem::path rom = testsupport::SharedFile("roms/currah.rom");
    if (!rom.empty()) std::filesystem::create_symlink(rom, dir / "currah.rom");
    return true;
  }();
  (void)made;
  return dir.Path();
}

class SpeechInterfacesTest : public ::testing::Test {
 protected:
  SpeechInterfacesTest() : savedFolder(Folders::Instance().romsFolder) {
    SettingsStore::Instance().SpeechVolume = 100;
    Folders::Instance().romsFolder = SpeechROMFolder();
    host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
      return std::unique_ptr<MachinePeripheral>(Peripheral::Create(owner, type, extra));
    };
  }
  ~SpeechInterfacesTest() override { Folders::Instance().romsFolder = savedFolder; }

  template <class Device>
  Device& Attach(PeripheralType type) {
    EXPECT_TRUE(machine.AttachPeripheral(type, true));
    auto* device = dynamic_cast<Device*>(machine.GetPeripheral(type));
    EXPECT_NE(device, nullptr);
    return *device;
  }
  bool Listed(const SP0256AL2& chip) const {
    for (const MachineAudioDevice* device : machine.GetAudioDevices()) {
      if (device == &chip) return true;
    }
    return false;
  }

  std::filesystem::path savedFolder;
  FakeHost host;
  TestMachine machine{host, Layout::spectrum48};
};

TEST_F(SpeechInterfacesTest, PortDecodingAndStatusBytes) {
  const struct {
    PeripheralType type;
    std::uint16_t command;      // a port that takes a command
    std::uint16_t notCommand;   // a near miss
    std::uint16_t status;       // 0: the device has no status port
    std::uint8_t idle, oneWaiting, twoWaiting;
  } cases[] = {
      {PeripheralType::fuller_orator, 0x129F, 0x129E, 0x34BF, 0x80, 0x80, 0x00},
      {PeripheralType::dk_speech_synth, 0x007F, 0xFF7F, 0x007F, 0x00, 0x00, 0x80},
      {PeripheralType::cheetah_sweet_talker, 0x00FF, 0x00FE, 0, 0, 0, 0},
      {PeripheralType::datel_vox_box, 0x55A1, 0x55A0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(GetPeripheralName(c.type));
    auto& device = Attach<SpeechInterface>(c.type);
    SP0256AL2& chip = device.GetChip();
    std::uint8_t value = 0x33;
    EXPECT_FALSE(device.WritePort(c.notCommand, 10));
    EXPECT_FALSE(chip.IsSpeaking());
    if (c.status != 0) {
      ASSERT_TRUE(device.ReadPort(c.status, value));
      EXPECT_EQ(value, c.idle);
      EXPECT_FALSE(device.ReadPort(c.notCommand == 0xFF7F ? 0xFF7F : static_cast<std::uint16_t>(c.status ^ 0x01),
                                   value));
    }
    EXPECT_TRUE(device.WritePort(c.command, 10));
    EXPECT_TRUE(chip.IsSpeaking());
    EXPECT_EQ(chip.GetCurrent(), 10u);
    if (c.status != 0) {
      device.WritePort(c.command, 11);
      device.ReadPort(c.status, value);
      EXPECT_EQ(value, c.oneWaiting);
      device.WritePort(c.command, 12);
      device.ReadPort(c.status, value);
      EXPECT_EQ(value, c.twoWaiting);
    }
    EXPECT_TRUE(Listed(chip));
    machine.AttachPeripheral(c.type, false);
  }
}

TEST_F(SpeechInterfacesTest, BigMouthSpeaksOnTheFallingALDLine) {
  auto& mouth = Attach<BigMouth>(PeripheralType::big_mouth);
  SP0256AL2& chip = mouth.GetChip();
  std::uint8_t value = 0;
  ASSERT_TRUE(mouth.ReadPort(0x0045, value));
  EXPECT_EQ(value, 0x01);
  // The line starts high: the first write with bit 6 clear is an edge.
  EXPECT_TRUE(mouth.WritePort(0x0043, 0x07));
  EXPECT_TRUE(chip.IsSpeaking());
  EXPECT_TRUE(mouth.WritePort(0x0043, 0x07));
  EXPECT_EQ(chip.QueuedCount(), 0u);
  mouth.ReadPort(0x0045, value);
  EXPECT_EQ(value, 0x00);
  EXPECT_TRUE(mouth.WritePort(0x0047, 0x12));  // answered, does nothing
  EXPECT_EQ(chip.QueuedCount(), 0u);
  EXPECT_FALSE(mouth.WritePort(0x0143, 0x07));
}

TEST_F(SpeechInterfacesTest, MicroSpeechPagesAtItsInterruptAddress) {
  if (testsupport::SharedFile("roms/currah.rom").empty()) GTEST_SKIP() << "test material not found: roms/currah.rom";
  auto& speech = Attach<CurrahSpeech>(PeripheralType::uspeech);
  SP0256AL2& chip = speech.GetChip();
  EXPECT_EQ(speech.GetPagingState(), 0);
  // Paged out, the status area and the command area are not the unit's.
  std::uint8_t value = 0x77;
  EXPECT_FALSE(speech.ReadPort(0x1000, value));
  speech.WriteROMArea(0x1005, 0x45);
  EXPECT_FALSE(chip.IsSpeaking());

  // A memory read of 0x0038 (the interrupt's fetch) pages the ROM in.
  speech.AfterROMAreaRead(0x0038, true, value);
  EXPECT_EQ(speech.GetPagingState(), 1);
  EXPECT_EQ(machine.ReadByte(0x0800), speech.GetROM().image[0]);
  EXPECT_EQ(machine.ReadByte(0x1234), 0xFF);
  speech.WriteROMArea(0x1005, 0x45);
  EXPECT_TRUE(chip.IsSpeaking());
  EXPECT_EQ(chip.GetCurrent(), 0x05u);
  speech.WriteROMArea(0x3001, 0);
  EXPECT_EQ(chip.GetPitch(), 107u);
  speech.WriteROMArea(0x3FFE, 0);
  EXPECT_EQ(chip.GetPitch(), 100u);
  speech.WriteROMArea(0x1005, 6);
  speech.WriteROMArea(0x1005, 7);
  value = 0;
  speech.AfterROMAreaRead(0x1FFF, false, value);
  EXPECT_EQ(value, 0x01);

  // A reset keeps the paging; the next access to 0x0038 (a port read too)
  // pages out again.
  speech.Reset();
  EXPECT_EQ(speech.GetPagingState(), 1);
  EXPECT_TRUE(speech.ReadPort(0x0038, value));
  EXPECT_EQ(speech.GetPagingState(), 0);
  EXPECT_EQ(machine.ReadByte(0x0800), 0xF3);  // the test machine's ROM
  EXPECT_FALSE(speech.WritePort(0x1005, 8));
}

TEST_F(SpeechInterfacesTest, DetachingADeviceThatHoldsWaitReleasesTheCPU) {
  for (PeripheralType type : {PeripheralType::cheetah_sweet_talker, PeripheralType::datel_vox_box}) {
    SCOPED_TRACE(GetPeripheralName(type));
    auto& device = Attach<SpeechInterface>(type);
    const SP0256AL2* chip = &device.GetChip();
    device.WritePort(0x00FF & (type == PeripheralType::datel_vox_box ? 0xA1 : 0xFF), 20);
    EXPECT_EQ(machine.cpu().waitLine, 0);
    EXPECT_TRUE(machine.AttachPeripheral(type, false));
    EXPECT_EQ(machine.cpu().waitLine, 1);
    EXPECT_FALSE(Listed(*chip));
    // No release of the departed chip stays scheduled.
    for (const EventScheduler::Entry& entry : machine.GetScheduler().GetEntries()) {
      EXPECT_NE(machine.GetScheduler().GetEventName(entry.id), "Speech WAIT release");
    }
  }
}

// Runs in a process of its own under ctest: the pack, once loaded, stays.
TEST(SpeechInterfacesWithoutPack, AreRefusedNamingThePack) {
  if (AllophonePack::Shared().IsLoaded()) GTEST_SKIP() << "a pack was loaded earlier in this process";
  testsupport::TempDir empty;
  const std::filesystem::path saved = Folders::Instance().romsFolder;
  Folders::Instance().romsFolder = empty.Path();
  FakeHost host;
  TestMachine machine{host, Layout::spectrum48};
  for (PeripheralType type : {PeripheralType::fuller_orator, PeripheralType::dk_speech_synth,
                              PeripheralType::big_mouth, PeripheralType::cheetah_sweet_talker,
                              PeripheralType::datel_vox_box, PeripheralType::uspeech}) {
    Status why = Status::ok;
    std::string reason;
    EXPECT_EQ(Peripheral::Create(machine, type, std::nullopt, &why, &reason), nullptr) << GetPeripheralName(type);
    EXPECT_EQ(why, Status::not_found);
    EXPECT_EQ(reason, "Allophone pack not found: " + (empty.Path() / "sp0256al2.apac").string());
    EXPECT_TRUE(machine.GetAudioDevices().size() <= 1u);  // the tape sound at most
  }
  Folders::Instance().romsFolder = saved;
}

}  // namespace
