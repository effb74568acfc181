// The +3 with its disk controller running +3DOS from the real ROMs: CAT lists
// a disk's files, LOAD runs a program from it, SAVE writes a file that
// cpmtools read from the image written back, and the paging lock leaves the
// controller's data port working.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "models/SpectrumTestSettings.h"
#include "models/TestMaterial.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "peripherals/disk/FloppyController.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using spectest::FakeHost;

// +3DOS, its menu and its editor's typing are the original ROMs' own.
// The original +3 ROMs and the disk image `relative` the test boots with:
// skips naming every one that is missing, else `var` is the disk's path.
#define REQUIRE_ORIGINAL_PLUS3_ROMS_AND_DISK(var, relative)                                               \
  if (const std::string missing = modeltest::MissingMaterial(DiskAndROMs(relative)); !missing.empty()) \
    GTEST_SKIP() << missing;                                                                             \
  const fs::path var = testsupport::SharedFile(relative)

std::vector<std::string> DiskAndROMs(const std::string& disk) {
  std::vector<std::string> files = modeltest::SharedROMs(modeltest::kPlus3ROMFiles);
  files.push_back(disk);
  return files;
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

  // Types a command with Enter and gives the machine time to do it.
  static std::string Run(SpeccyPlus3& machine, const std::string& command, int frames) {
    EXPECT_EQ(machine.KeyboardAssist(command, true), Status::ok);
    EXPECT_TRUE(spectest::RunFrames(machine, frames));
    return ScreenText(machine);
  }

  FakeHost host;
  testsupport::TempDir scratch;
};

TEST_F(SpeccyPlus3DiskTest, CatListsTheDiskAndLoadRunsItsProgram) {
  REQUIRE_ORIGINAL_PLUS3_ROMS_AND_DISK(disk, "testdata/media/dsk/testdsk.dsk");
  auto machine = BootWithDisk(disk);
  ASSERT_NE(machine, nullptr);
  const std::string catalogue = Run(*machine, "CAT", 400);
  EXPECT_NE(catalogue.find("DISK"), std::string::npos) << catalogue;
  EXPECT_NE(catalogue.find("K free"), std::string::npos) << catalogue;
  const std::string loaded = Run(*machine, "LOAD \"disk\"", 1500);
  EXPECT_NE(loaded.find("RUN PROGRAM OK"), std::string::npos) << loaded << catalogue;
}

TEST_F(SpeccyPlus3DiskTest, SavedProgramIsReadableFromTheImageWrittenBack) {
  REQUIRE_ORIGINAL_PLUS3_ROMS_AND_DISK(blank, "testdata/media/dsk/blank-180k.dsk");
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

// The ports alone: the free ROMs do as well as the original ones.
TEST_F(SpeccyPlus3DiskTest, PagingLockLeavesTheControllerReachable) {
  if (const std::string missing = modeltest::MissingSpectrumROMs(modeltest::kPlus3ROMFiles); !missing.empty())
    GTEST_SKIP() << missing;
  spectest::UseSpectrumROMs();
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

// A disk that starts itself from the menu's Loader: once its program has
// ended and left its report (whose key leads back to the menu), typed
// commands go to +3 BASIC and run there, one after another.
TEST_F(SpeccyPlus3DiskTest, CommandsTypedAfterALoaderProgramRunInBasic) {
  REQUIRE_ORIGINAL_PLUS3_ROMS_AND_DISK(disk, "testdata/media/dsk/testdsk.dsk");
  spectest::UseSharedROMs();
  auto machine = std::make_unique<SpeccyPlus3>(Model::spectrum_plus3, host);
  ASSERT_EQ(machine->Initialise(), Status::ok);
  ASSERT_EQ(machine->GetFloppyController()->InsertDisk(0, std::make_shared<DataSource>(disk.string())), Status::ok);
  ASSERT_TRUE(spectest::RunFrames(*machine, 150));
  // Item 0: the Loader, which runs the disk's boot program.
  ASSERT_EQ(machine->KeyboardAssistSelectSystemMenu(0), Status::ok);
  ASSERT_TRUE(spectest::RunFrames(*machine, 600));
  ASSERT_EQ(machine->GetKeyboardAssistState(), Machine::KeyboardAssistState::idle);
  for (const auto& [command, shown] : std::vector<std::pair<std::string, std::string>>{
           {"PRINT 4321", "4321"}, {"PRINT 8765", "8765"}, {"CAT", "K free"}, {"CAT", "K free"}}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(machine->KeyboardAssist(command, true), Status::ok);
    for (int frame = 0; frame < 3000 && machine->GetKeyboardAssistState() != Machine::KeyboardAssistState::idle;
         ++frame) {
      ASSERT_TRUE(spectest::RunFrames(*machine, 1));
    }
    ASSERT_EQ(machine->GetKeyboardAssistState(), Machine::KeyboardAssistState::idle) << ScreenText(*machine);
    ASSERT_TRUE(spectest::RunFrames(*machine, 400));
    std::string screen = "\n";
    screen += ScreenText(*machine);
    // BASIC prints over the listing it came up with: the output is somewhere
    // on the screen, with the report of a command that ran.
    EXPECT_NE(screen.find(shown), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n0 OK, 0:1 "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Nonsense"), std::string::npos) << screen;
  }
}

}  // namespace


