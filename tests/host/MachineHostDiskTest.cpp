// Disks through the host: loading a .dsk makes (or resets) a +3 with the disk
// in drive A and boots it when the settings ask; a disk changed in the drive
// is written back, and the user told, whenever it leaves: another disk, a
// tape load, a hard reset, a machine change or the end of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "peripherals/disk/DiskImage.h"
#include "peripherals/disk/FloppyController.h"
#include "foundation/SettingsGuard.h"
#include "tape/CassetteDeck.h"

namespace {

namespace fs = std::filesystem;
using hosttest::ObserverLog;

class MachineHostDiskTest : public ::testing::Test {
 protected:
  MachineHostDiskTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore::Instance().FloppyAutoBoot = false;
    SettingsStore::Instance().TapeAutoLoad = false;
    host.ReloadSettings();
  }

  // A writable copy of the shared test disk; empty when it is absent.
  fs::path CopyOfTestDisk(const std::string& name) {
    const fs::path shared = testsupport::SharedFile("testdata/media/dsk/testdsk.dsk");
    if (shared.empty()) return {};
    const fs::path copy = dir / name;
    fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    return copy;
  }

  FloppyController* Controller() {
    Machine* machine = host.GetMachine();
    return machine ? machine->GetFloppyController() : nullptr;
  }

  // Changes the first byte of track 0's first sector in drive A.
  void ChangeDiskInDriveA(std::uint8_t value) {
    DiskImage& image = Controller()->GetUnit(0).image;
    ASSERT_FALSE(image.GetTracks().empty());
    image.GetTracks()[0].sectors.at(0).data.at(0) = value;
    image.SetModified(true);
  }

  static std::uint8_t FirstByteOnDisk(const fs::path& path) {
    DiskImage image;
    if (image.Load(std::make_shared<DataSource>(path.string())) != Status::ok) return 0;
    return image.GetTracks()[0].sectors.at(0).data.at(0);
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    UserMessage message;
    while (host.PopMessageForUser(message)) texts.push_back(message.text);
    return texts;
  }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};
  ObserverLog observer{host};
};

TEST_F(MachineHostDiskTest, LoadingADiskMakesAPlus3OrResetsTheOneRunning) {
  const fs::path first = CopyOfTestDisk("first.dsk");
  if (first.empty()) GTEST_SKIP() << "test material not found: testdata/media/dsk/testdsk.dsk";
  const fs::path second = CopyOfTestDisk("second.dsk");
  host.CreateMachine(Model::spectrum_48k);
  ASSERT_EQ(host.LoadFile(first, true), Status::ok);
  ASSERT_EQ(host.GetModel(), Model::spectrum_plus3);
  ASSERT_NE(Controller(), nullptr);
  EXPECT_TRUE(Controller()->GetUnit(0).image.IsFrom(first));
  EXPECT_EQ(host.GetMachine()->GetKeyboardAssistState(), Machine::KeyboardAssistState::idle);
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::DiskInsertedOrEjected), std::vector<std::int32_t>{0});

  // A second disk resets the same +3 and takes drive A; with FloppyAutoBoot
  // the boot command (Enter on the menu's loader) is queued.
  host.EditSettings().FloppyAutoBoot = true;
  const Machine* machine = host.GetMachine();
  ASSERT_EQ(host.LoadFile(second, true), Status::ok);
  EXPECT_EQ(host.GetMachine(), machine);
  EXPECT_TRUE(Controller()->GetUnit(0).image.IsFrom(second));
  EXPECT_NE(host.GetMachine()->GetKeyboardAssistState(), Machine::KeyboardAssistState::idle);

  // A +2A has no drives: a +3 replaces it. A broken image is refused and the
  // drive stays empty.
  host.CreateMachine(Model::spectrum_plus2A);
  const fs::path broken = dir / "broken.dsk";
  testsupport::WriteAll(broken, std::vector<std::uint8_t>(64, 1));
  EXPECT_NE(host.LoadFile(broken, true), Status::ok);
  ASSERT_EQ(host.GetModel(), Model::spectrum_plus3);
  EXPECT_FALSE(Controller()->GetUnit(0).image.IsInserted());
}

TEST_F(MachineHostDiskTest, AChangedDiskIsWrittenBackWheneverItLeaves) {
  struct Case {
    const char* name;
    std::function<void()> action;
  };
  const fs::path tape = dir / "game.tap";
  testsupport::WriteAll(tape, tapetest::BasicAndCodeTap());
  const fs::path other = CopyOfTestDisk("other.dsk");
  if (other.empty()) GTEST_SKIP() << "test material not found: testdata/media/dsk/testdsk.dsk";
  const std::vector<Case> cases = {
      {"another disk", [&] { ASSERT_EQ(host.LoadFile(other, true), Status::ok); }},
      {"tape load",
       [&] {
         SettingsStore::Instance().TapeAutoLoad = true;
         ASSERT_EQ(host.LoadFile(tape, true), Status::ok);
         SettingsStore::Instance().TapeAutoLoad = false;
       }},
      {"hard reset", [&] { host.Reset(true); }},
      {"machine change", [&] { host.CreateMachine(Model::spectrum_128k); }},
      {"machine destroyed", [&] { host.DestroyMachine(); }},
  };
  std::uint8_t value = 0x40;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path disk = CopyOfTestDisk("changed.dsk");
    ASSERT_EQ(host.LoadFile(disk, true), Status::ok);
    Messages();
    ChangeDiskInDriveA(++value);
    test.action();
    EXPECT_EQ(FirstByteOnDisk(disk), value);
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& text) { return text.find("were saved") != std::string::npos; }),
              1);
    if (Controller() != nullptr && Controller()->GetUnit(0).image.IsFrom(disk)) {
      ADD_FAILURE() << "the disk is still in drive A";
    }
  }

  // A write-protected disk keeps its file, and the user hears why.
  const fs::path locked = CopyOfTestDisk("locked.dsk");
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_EQ(host.LoadFile(locked, true), Status::ok);
  const std::uint8_t before = FirstByteOnDisk(locked);
  Messages();
  ChangeDiskInDriveA(static_cast<std::uint8_t>(before + 1));
  host.DestroyMachine();
  EXPECT_EQ(FirstByteOnDisk(locked), before);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("write-protected"), std::string::npos) << messages[0];
}

}  // namespace
