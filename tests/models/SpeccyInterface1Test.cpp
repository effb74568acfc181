// A 48K with an Interface 1 running its real ROM: a program loaded from a
// Microdrive cartridge runs and a write-protected cartridge refuses the save
// with the ROM's report, on the original 48K ROM or the free one (the
// Interface 1's ROM takes LOAD * and SAVE * from either); on the original, a
// program saved onto a writable copy shows in CAT and in the file tools after
// the cartridge has gone back to its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "models/SpectrumTestSettings.h"
#include "models/TestMaterial.h"
#include "models/spectrum/Speccy48.h"
#include "peripherals/Interface1.h"
#include "peripherals/Peripheral.h"

namespace {

namespace fs = std::filesystem;

class SpeccyInterface1 : public ::testing::Test {
 protected:
  SpeccyInterface1() {
    host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
      return std::unique_ptr<MachinePeripheral>(Peripheral::Create(owner, type, extra));
    };
  }

  // A 48K with an Interface 1 of two units, at its editor; null when it
  // could not be made (the test has checked for the ROM files).
  Interface1* Start() {
    machine = spectest::MakeSpeccy48(host);
    if (!machine->AttachPeripheral(PeripheralType::zx_if1, true, 2)) return nullptr;
    machine->Reset();
    if (!RunUntil(400, [&] { return machine->IsSystemReadyForKeyboardAssist(); })) return nullptr;
    return dynamic_cast<Interface1*>(machine->GetPeripheral(PeripheralType::zx_if1));
  }

  template <typename Done>
  bool RunUntil(int limit, Done done) {
    for (int frame = 0; frame < limit; ++frame) {
      if (!spectest::RunFrames(*machine, 1)) return false;
      if (done()) return true;
    }
    return false;
  }

  std::string ScreenText() {
    std::vector<std::string> lines;
    machine->GetScreenAsText(lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  // Types `command` with ENTER and, once it is typed, runs until the screen
  // shows `expected`.
  bool Run(const std::string& command, const std::string& expected, int limit = 3000) {
    if (machine->KeyboardAssist(command, true) != Status::ok) return false;
    return RunUntil(limit, [&] { return machine->GetKeyboardAssistState() == Machine::KeyboardAssistState::idle; }) &&
           RunUntil(limit, [&] { return ScreenText().find(expected) != std::string::npos; });
  }

  static fs::path WritableCopy(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    return to;
  }

  machinetest::FakeHost host;
  std::unique_ptr<Speccy48> machine;
};

// Why a test on the shared cartridge `relative` cannot run: each missing file
// of the 48K's ROM, the Interface 1's ROM and the cartridge. With `anyROM`
// the 48K boots on the ROM in use, the original or the free one; else on the
// original, whose CAT listing the test reads.
std::string MissingFor(const std::string& relative, bool anyROM) {
  if (!anyROM) return modeltest::MissingMaterial({"roms/48.rom", "roms/if1-2.rom", relative});
  return modeltest::Reasons(
      {modeltest::MissingSpectrumROMs({"48.rom"}), modeltest::MissingMaterial({relative}, {"if1-2.rom"})});
}

// The 48K with its Interface 1 at its editor as `device`, and the shared
// cartridge `relative` as `cartridge`; the test skips naming each file that is
// missing.
#define START_OR_SKIP(device, cartridge, relative, anyROM)                          \
  if (const std::string missing = MissingFor(relative, anyROM); !missing.empty()) { \
    GTEST_SKIP() << missing;                                                        \
  }                                                                                 \
  if (anyROM) {                                                                     \
    spectest::UseSpectrumROMs();                                                    \
  } else {                                                                          \
    spectest::UseSharedROMs();                                                      \
  }                                                                                 \
  const fs::path cartridge = testsupport::SharedFile(relative);                     \
  Interface1* device = Start();                                                     \
  ASSERT_NE(device, nullptr) << "the 48K with its Interface 1 did not reach its editor"

TEST_F(SpeccyInterface1, LoadsAndRunsAProgramFromACartridge) {
  START_OR_SKIP(device, path, "testdata/media/mdr/success.mdr", true);
  ASSERT_EQ(device->InsertCartridge(1, std::make_shared<DataSource>(path.string()), true), Status::ok);
  EXPECT_TRUE(Run("LOAD *\"m\";1;\"Success\"", "Congraturation! You sucsess!")) << ScreenText();
  EXPECT_EQ(device->GetActiveUnit(), 0u);  // the motor stopped after the load
}

TEST_F(SpeccyInterface1, SavedProgramShowsInCatAndInTheFileTools) {
  START_OR_SKIP(device, shared, "testdata/media/mdr/success.mdr", false);
  testsupport::TempDir dir;
  const fs::path path = WritableCopy(shared, dir / "work.mdr");
  ASSERT_EQ(device->InsertCartridge(1, std::make_shared<DataSource>(path.string()), false), Status::ok);
  ASSERT_TRUE(Run("10 REM saved", "10>REM saved")) << ScreenText();
  ASSERT_TRUE(Run("SAVE *\"m\";1;\"x\"", "0 OK")) << ScreenText();
  ASSERT_TRUE(Run("CAT 1", "0 OK")) << ScreenText();
  EXPECT_NE(ScreenText().find("Success"), std::string::npos) << ScreenText();
  EXPECT_NE(ScreenText().find("\nx"), std::string::npos) << ScreenText();
  EXPECT_TRUE(device->GetUnit(1)->IsModified());
  // The machine goes (a new one, a snapshot, the end of the program): the
  // cartridge is written back, and a fresh unit reads the new file from it.
  machine.reset();
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(std::make_shared<DataSource>(path.string()), false), Status::ok);
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit.GetCatalogue(catalogue);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[1].filename, "x");
  EXPECT_EQ(catalogue[1].type, 0);
  EXPECT_EQ(unit.CheckCartridge(), 0u);
  MicrodriveFile file;
  ASSERT_EQ(unit.ReadFile(catalogue[1].raw_filename, file, false), Status::ok);
  EXPECT_EQ(file.bytes.size(), catalogue[1].length);
}

TEST_F(SpeccyInterface1, WriteProtectedCartridgeRefusesTheSave) {
  START_OR_SKIP(device, shared, "testdata/media/mdr/writeprotected.mdr", true);
  testsupport::TempDir dir;
  const fs::path path = WritableCopy(shared, dir / "wp.mdr");
  ASSERT_EQ(device->InsertCartridge(1, std::make_shared<DataSource>(path.string()), false), Status::ok);
  ASSERT_TRUE(Run("SAVE *\"m\";1;\"x\"", "Drive 'write' protected")) << ScreenText();
  EXPECT_FALSE(device->GetUnit(1)->IsModified());
  machine.reset();
  EXPECT_EQ(testsupport::ReadAll(path), testsupport::ReadAll(shared));
}

}  // namespace
