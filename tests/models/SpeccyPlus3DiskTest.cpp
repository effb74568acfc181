// The +3 with its disk controller running +3DOS from the real ROMs: CAT lists
// a disk's files, LOAD runs a program from it, SAVE writes a file that
// cpmtools read from the image written back, and the paging lock leaves the
// controller's data port working.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "models/SpectrumTestSettings.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "peripherals/disk/FloppyController.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using spectest::FakeHost;

bool HasPlus3ROMs() {
  for (const char* name : {"roms/plus3-40-0.rom", "roms/plus3-40-1.rom", "roms/plus3-40-2.rom", "roms/plus3-40-3.rom"}) {
    if (testsupport::SharedFile(name).empty()) {
      std::cout << "skipped: test material not found: " << name << "\n";
      return false;
    }
  }
  return true;
}

std::string ScreenText(Speccy& machine) {
  std::vector<std::string> lines;
  machine.GetScreenAsText(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class SpeccyPlus3DiskTest : public ::testing::Test {
 protected:
  // A +3 at the menu with `disk` in drive A, switched to +3 BASIC.
  std::unique_ptr<SpeccyPlus3> BootWithDisk(const fs::path& disk) {
    spectest::UseSharedROMs();
    auto machine = std::make_unique<SpeccyPlus3>(Model::spectrum_plus3, host);
    EXPECT_EQ(machine->Initialise(), Status::ok);
    FloppyController* controller = machine->GetFloppyController();
    EXPECT_NE(controller, nullptr);
    if (controller == nullptr) return nullptr;
    EXPECT_EQ(controller->InsertDisk(0, std::make_shared<DataSource>(disk.string())), Status::ok);
    EXPECT_TRUE(spectest::RunFrames(*machine, 150));
    EXPECT_EQ(machine->KeyboardAssistSelectSystemMenu(1), Status::ok);
    EXPECT_TRUE(spectest::RunFrames(*machine, 200));
    return machine;
  }

  // Types a command with Enter and gives the machine time to do it. The
  // editor takes the first key after a report to clear the report: a space
  // goes first.
  static std::string Run(SpeccyPlus3& machine, const std::string& command, int frames) {
    EXPECT_EQ(machine.KeyboardAssist(" ", false), Status::ok);
    EXPECT_TRUE(spectest::RunFrames(machine, 50));
    EXPECT_EQ(machine.KeyboardAssist(command, true), Status::ok);
    EXPECT_TRUE(spectest::RunFrames(machine, frames));
    return ScreenText(machine);
  }

  FakeHost host;
  testsupport::TempDir scratch;
};

TEST_F(SpeccyPlus3DiskTest, CatListsTheDiskAndLoadRunsItsProgram) {
  if (!HasPlus3ROMs()) GTEST_SKIP() << "no +3 ROMs";
  GLIM_REQUIRE_SHARED_FILE(disk, "testdata/media/dsk/testdsk.dsk");
  auto machine = BootWithDisk(disk);
  ASSERT_NE(machine, nullptr);
  const std::string catalogue = Run(*machine, "CAT", 400);
  EXPECT_NE(catalogue.find("DISK"), std::string::npos) << catalogue;
  EXPECT_NE(catalogue.find("K free"), std::string::npos) << catalogue;
  const std::string loaded = Run(*machine, "LOAD \"disk\"", 1500);
  EXPECT_NE(loaded.find("RUN PROGRAM OK"), std::string::npos) << loaded << catalogue;
}

TEST_F(SpeccyPlus3DiskTest, SavedProgramIsReadableFromTheImageWrittenBack) {
  if (!HasPlus3ROMs()) GTEST_SKIP() << "no +3 ROMs";
  GLIM_REQUIRE_SHARED_FILE(blank, "testdata/media/dsk/blank-180k.dsk");
  GLIM_REQUIRE_TOOL("cpmls");
  GLIM_REQUIRE_TOOL("cpmcp");
  const fs::path disk = scratch / "work.dsk";
  fs::copy_file(blank, disk);
  fs::permissions(disk, fs::perms::owner_write, fs::perm_options::add);
  auto machine = BootWithDisk(disk);
  ASSERT_NE(machine, nullptr);
  Run(*machine, "10 PRINT \"SAVED AND BACK\"", 50);
  const std::string saved = Run(*machine, "SAVE \"hello\"", 1500);
  EXPECT_NE(saved.find("0 OK"), std::string::npos) << saved;

  // Taking the disk out writes it back and says so.
  machine->EjectMedia();
  ASSERT_FALSE(host.messages.empty());
  std::string listing;
  ASSERT_TRUE(testsupport::RunTool({"cpmls", "-f", "pcw", disk.string()}, listing));
  EXPECT_NE(listing.find("hello"), std::string::npos) << listing;
  const fs::path copy = scratch / "hello.bin";
  std::string out;
  ASSERT_TRUE(testsupport::RunTool({"cpmcp", "-f", "pcw", disk.string(), "0:hello", copy.string()}, out));
  const std::vector<std::uint8_t> file = testsupport::ReadAll(copy);
  ASSERT_GT(file.size(), 128u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PLUS3DOS");
  const std::string body(file.begin() + 128, file.end());
  EXPECT_NE(body.find("SAVED AND BACK"), std::string::npos);
}

TEST_F(SpeccyPlus3DiskTest, PagingLockLeavesTheControllerReachable) {
  if (!HasPlus3ROMs()) GTEST_SKIP() << "no +3 ROMs";
  spectest::UseSharedROMs();
  SpeccyPlus3 machine(Model::spectrum_plus3, host);
  ASSERT_EQ(machine.Initialise(), Status::ok);
  machine.WritePort(0x7FFD, 0x20);
  // Sense Interrupt Status with nothing pending: the invalid response.
  machine.WritePort(0x3FFD, 0x08);
  EXPECT_EQ(machine.ReadPort(0x2FFD), 0xD0);
  EXPECT_EQ(machine.ReadPort(0x3FFD), 0x80);
  EXPECT_EQ(machine.ReadPort(0x2FFD), 0x80);
  EXPECT_EQ(machine.GetLastPort3FFD(), 0x08);

  // The motor follows bit 3 of 0x1FFD while paging is unlocked.
  SpeccyPlus3 unlocked(Model::spectrum_plus3, host);
  ASSERT_EQ(unlocked.Initialise(), Status::ok);
  unlocked.WritePort(0x1FFD, 0x08);
  EXPECT_TRUE(unlocked.GetFloppyController()->IsMotorOn());
  unlocked.Reset();
  EXPECT_FALSE(unlocked.GetFloppyController()->IsMotorOn());

  // The +2A has no controller.
  SpeccyPlus3 plus2A(Model::spectrum_plus2A, host);
  ASSERT_EQ(plus2A.Initialise(), Status::ok);
  EXPECT_EQ(plus2A.GetFloppyController(), nullptr);
}

}  // namespace
