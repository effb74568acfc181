#include "snapshot/SnapshotReader.h"

#include <gtest/gtest.h>

#include "foundation/GlimmyLog.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotWriter.h"
#include "foundation/SettingsGuard.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(SnapshotReader, FactoriesAndThePlaceholder) {
  TestHost host;
  for (const FileFormat format : {FileFormat::tap, FileFormat::none, FileFormat::pok, FileFormat::wav}) {
    EXPECT_EQ(SnapshotReader::Create(host, format, nullptr), nullptr) << static_cast<int>(format);
  }
  EXPECT_EQ(SnapshotReader::Create(host, FileFormat::z80, nullptr)->GetFormat(), FileFormat::z80);
  EXPECT_EQ(SnapshotReader::Create(host, FileFormat::slt, nullptr)->GetFormat(), FileFormat::slt);
  for (const FileFormat format : {FileFormat::slt, FileFormat::rzx, FileFormat::rom, FileFormat::zxs}) {
    EXPECT_EQ(SnapshotWriter::Create(host, format), nullptr) << static_cast<int>(format);
  }
  ASSERT_NE(SnapshotWriter::Create(host, FileFormat::z80), nullptr);

  SnapshotReader placeholder(host, FileFormat::none, nullptr);
  EXPECT_FALSE(placeholder.IsPlaying());
  EXPECT_EQ(placeholder.GetPlaybackProgress(), 100u);
  EXPECT_EQ(placeholder.ReadPort(0xFE), 0xFF);
  EXPECT_EQ(placeholder.Parse(), Status::unsupported);
  EXPECT_EQ(placeholder.Read(), Status::unsupported);
  EXPECT_EQ(placeholder.LoadLevel(0x8000, 1), Status::unsupported);
  EXPECT_EQ(placeholder.GetDataSize(), 0u);
}

TEST(SnapshotReader, MachineSetUpServices) {
  TestHost host;
  SnapshotReader reader(host, FileFormat::z80, nullptr);
  EXPECT_FALSE(reader.CreateMachine(Model::none));
  EXPECT_EQ(host.report.back(), "Creating machine: <none>");
  EXPECT_EQ(host.machine, nullptr);
  ASSERT_TRUE(reader.CreateMachine(Model::spectrum_plus2));
  EXPECT_EQ(host.report.back(), "Creating machine: ZX Spectrum +2");
  ASSERT_NE(reader.GetSpectrumState(), nullptr);

  struct Case {
    std::uint8_t mode;
    std::uint8_t i;
    std::uint8_t im;
    const char* warning;
  } cases[] = {{0, 0, 0, nullptr},
               {2, 0, 2, nullptr},
               {3, 0x3F, 1, "Invalid Z80 interrupt mode of IM3. Assuming it should be IM1"},
               {3, 0x00, 2, "Invalid Z80 interrupt mode of IM3. Assuming it should be IM2"}};
  for (const Case& c : cases) {
    host.report.clear();
    reader.GetZ80().i = c.i;
    reader.SetInterruptMode(c.mode);
    EXPECT_EQ(reader.GetZ80().im, c.im);
    EXPECT_EQ(host.report, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }

  ASSERT_TRUE(reader.CreateMachine(Model::spectrum_48k));
  EXPECT_TRUE(reader.AttachPeripheral(PeripheralType::fuller_box, 0));
  EXPECT_EQ(host.report.back(), "Fuller Box is present");
  EXPECT_FALSE(reader.AttachPeripheral(PeripheralType::fuller_box, 0));
  EXPECT_EQ(host.report.back(), "Fuller Box not attached");
}

TEST(SnapshotReader, JoystickTypesChangeTheDefaultProfileOnlyWhenAllowed) {
  testsupport::SettingsGuard guard;
  ProfileManager& profiles = ProfileManager::Instance();
  profiles.Reset();
  ControllerProfile& entry = profiles.FindOrCreateProfile(std::string(ProfileManager::kDefaultProfileName), "Pad");
  ProfileManager::Slot& slot = profiles.GetSlot(ControllerType::controller_1);
  slot.controllerName = "Pad";
  slot.profile = &entry;
  entry.joystick = EmulatedJoystick::none;

  TestHost host;
  SnapshotReader reader(host, FileFormat::z80, nullptr);
  ASSERT_TRUE(reader.CreateMachine(Model::spectrum_48k));
  SettingsStore::Instance().AllowControllerOverrides = false;
  reader.SetEmulatedJoystick(EmulatedJoystick::cursor, ControllerType::controller_1);
  EXPECT_EQ(entry.joystick, EmulatedJoystick::none);
  SettingsStore::Instance().AllowControllerOverrides = true;
  host.readOnly = true;
  reader.SetEmulatedJoystick(EmulatedJoystick::cursor, ControllerType::controller_1);
  EXPECT_EQ(entry.joystick, EmulatedJoystick::none);
  host.readOnly = false;
  reader.SetEmulatedJoystick(EmulatedJoystick::cursor, ControllerType::controller_1);
  EXPECT_EQ(entry.joystick, EmulatedJoystick::cursor);
  EXPECT_EQ(slot.profile, &entry);
  // The Kempston joystick needs its interface, which the reader attaches.
  reader.SetEmulatedJoystick(EmulatedJoystick::kempston, ControllerType::controller_1);
  EXPECT_EQ(entry.joystick, EmulatedJoystick::kempston);
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::kempston_joystick), nullptr);
  profiles.Reset();
}

TEST(SnapshotReader, CustomDataIsShownAsXMLTextOrLines) {
  TestHost host;
  SnapshotReader reader(host, FileFormat::szx, nullptr);
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> lines;
  } cases[] = {
      {"manifest",
       Text("<?xml version=\"1.0\"?><Manifest><Version>2.0</Version><ManifestVersion>1</ManifestVersion>"
            "<x><![CDATA[hidden]]></x><Outer><Inner>deep</Inner></Outer></Manifest>"),
       {"  Version: 2.0", "  ManifestVersion: 1", "  Inner: deep"}},
      {"text", Text("abc"), {"  abc"}},
      {"lines", Text("abc\r\ndef\n"), {"  abc", "  def"}},
      {"empty line", Text("a\n\nb"), {"  a", "  ", "  b"}},
      {"binary", {0x01, 0xFF}, {" $01FF"}},
      {"0x7F is text", {'a', 0x7F}, {"  a\x7F"}},
      {"0x80 is not", {'a', 0x80}, {" $6180"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.report.clear();
    reader.InterpretAndDisplayCustomData(c.data);
    EXPECT_EQ(host.report, c.lines);
  }
  host.report.clear();
  reader.InterpretAndDisplayCustomData(Text("<a><b>"));
  ASSERT_EQ(host.report.size(), 2u);
  EXPECT_EQ(host.report[0].rfind("Unable to parse the data as XML. TinyXML-2 Error #", 0), 0u);
  EXPECT_EQ(host.report[1], "  <a><b>");
}
