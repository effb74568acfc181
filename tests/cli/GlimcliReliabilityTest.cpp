// Whole glimcli runs given what a user or a hostile file can give it and
// fuzzing never reaches: scripts that start themselves, never end, eat memory
// or end the program from inside another script; pipes, folders and link
// loops where a file belongs; empty file names. Each run sits under
// timeout(1), so a hang fails the test (status 137) instead of stopping it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/HostCommand.h"
#include "foundation/Folders.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "peripherals/Interface1.h"
#include "peripherals/disk/DiskImage.h"
#include "peripherals/disk/FloppyController.h"
#include "peripherals/microdrive/MicrodriveUnit.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

bool HasText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GlimcliReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << "test material not found: roms/48.rom";
    sandbox_.SetProgram("/usr/bin/timeout");
  }

  // glimcli with these arguments, killed after two minutes.
  RunResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--noloadconfig"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return sandbox_.Run(words);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(sandbox_.Work() / name, std::ios::binary) << text;
  }

  Sandbox sandbox_;
};

struct HostileRun {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  const char* text;       // in the output
  const char* forbidden;  // never in the output (null: nothing)
};

void CheckHostileRun(const HostileRun& c, const RunResult& run) {
  SCOPED_TRACE(c.what);
  const std::string all = run.out + run.err;
  EXPECT_EQ(run.status, c.status) << all;
  EXPECT_TRUE(HasText(all, c.text)) << "missing \"" << c.text << "\" in:\n" << all;
  if (c.forbidden != nullptr) EXPECT_FALSE(HasText(all, c.forbidden)) << all;
  EXPECT_FALSE(HasText(all, "AddressSanitizer")) << all;
  EXPECT_FALSE(HasText(all, "runtime error:")) << all;
}

TEST_F(GlimcliReliability, ScriptsThatNeverEndOrNeverStopGrowingAreStopped) {
  Write("me.lua", "glim.load(glim.relative_to_script('me.lua'))\nprint('still here')\n");
  Write("outer.lua", "glim.load(glim.relative_to_script('inner.lua'))\nprint('outer carried on')\n");
  Write("inner.lua", "os.exit(3)\n");
  Write("pcalled.lua",
        "pcall(glim.load, glim.relative_to_script('inner.lua'))\nprint('outer carried on')\n");
  const HostileRun cases[] = {
      {"a script that loads itself", {"--load", "me.lua"}, 1, "nested more than 32 deep", "still here"},
      {"an endless pre-script", {"--prescript", "while true do end"}, 1, "Script not responding", nullptr},
      {"an endless post-script", {"--postscript", "local n = 0 while true do n = n + 1 end"}, 1,
       "Script not responding", nullptr},
      {"still_here in a loop under --timeout",
       {"--timeout", "1", "--postscript", "while true do glim.still_here() end"}, 1, "Script not responding", nullptr},
      {"a finalizer that loops at exit",
       {"--prescript", "setmetatable({}, {__gc = function() while true do end end})"}, 0,
       "error in __gc metamethod", nullptr},
      {"a finalizer that loops during the run",
       {"--prescript", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage() print('on')"},
       0, "[LUA ] on", nullptr},
      {"os.exit in a nested script", {"--load", "outer.lua"}, 3, "os.exit(3)", "outer carried on"},
      {"os.exit in a nested script inside pcall", {"--load", "pcalled.lua"}, 3, "os.exit(3)", "outer carried on"},
      {"an error object that is a table", {"--prescript", "error({})"}, 1, "(error object is a table value)",
       nullptr},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
}

// A script that keeps taking memory ends at the cap the setting gives (a
// small one here, so that the test stays quick under the sanitizers).
TEST_F(GlimcliReliability, AScriptThatEatsMemoryEndsAtTheSettingsCap) {
  ASSERT_EQ(sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k"}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sandbox_.DatabasePath().c_str(), &db), SQLITE_OK);
  const int changed = sqlite3_exec(db, "UPDATE guiconfig SET cfg_value=64 WHERE cfg_key='ScriptMemoryLimitMiB';",
                                   nullptr, nullptr, nullptr);
  const int rows = sqlite3_changes(db);
  sqlite3_close(db);
  ASSERT_EQ(changed, SQLITE_OK);
  ASSERT_EQ(rows, 1);
  const std::string hog = "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1 << 20) .. i end";
  CheckHostileRun({"a script that eats memory", {}, 1, "not enough memory", nullptr},
                  sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--prescript", hog}));
  // Under the cap the same kind of work goes through.
  CheckHostileRun({"a script within the cap", {}, 0, "[LUA ] 32", nullptr},
                  sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--prescript",
                                "local t = {} for i = 1, 32 do t[i] = string.rep('x', 1 << 20) end print(#t)"}));
}

// A snippet stored in the program database runs as text on the host's state:
// one that never ends is stopped like any other script.
TEST_F(GlimcliReliability, AStoredSnippetThatNeverEndsIsStopped) {
  // A first run makes the database with the default snippets.
  ASSERT_EQ(sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k"}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sandbox_.DatabasePath().c_str(), &db), SQLITE_OK);
  const int changed = sqlite3_exec(
      db, "UPDATE snippet SET snp_name='spin', snp_code='while true do end' WHERE snp_type=0 AND snp_num=2;",
      nullptr, nullptr, nullptr);
  const int rows = sqlite3_changes(db);
  sqlite3_close(db);
  ASSERT_EQ(changed, SQLITE_OK);
  ASSERT_EQ(rows, 1);
  const RunResult run = sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--snippet", "2"});
  CheckHostileRun({"an endless stored snippet", {}, 1, "Script not responding", nullptr}, run);
  EXPECT_TRUE(HasText(run.out, "Running snippet #2: spin")) << run.out;

  // The same snippet run by a breakpoint (the ROM's NEW routine, once at
  // start-up) is stopped too and the run goes on to its end.
  const RunResult hit = sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--prescript",
                                      "glim.add_breakpoint({address = 0x11CB, snippet = 2})", "--timeout", "2"});
  const std::string all = hit.out + hit.err;
  EXPECT_NE(hit.status, 137) << "hung: " << all;
  EXPECT_TRUE(HasText(all, "Script not responding")) << all;
  EXPECT_FALSE(HasText(all, "AddressSanitizer")) << all;
}

TEST_F(GlimcliReliability, SpecialFilesAreRefusedWithTheirReason) {
  for (const char* name : {"pipe.z80", "pipe.lua", "pipe.zip", "pipe.bin"})
    ASSERT_EQ(mkfifo((sandbox_.Work() / name).c_str(), 0600), 0) << name;
  std::filesystem::create_directory(sandbox_.Work() / "folder.z80");
  std::filesystem::create_symlink("loop.z80", sandbox_.Work() / "loop.z80");
  const HostileRun cases[] = {
      {"a pipe as a snapshot", {"--load", "pipe.z80"}, 1, "is not a regular file", nullptr},
      {"a pipe as a script", {"--load", "pipe.lua"}, 1, "is not a regular file", nullptr},
      {"a pipe as an archive", {"--load", "pipe.zip"}, 1, "is not a regular file", nullptr},
      {"a pipe read by a script",
       {"--prescript", "print('data', glim.load_file_data('pipe.bin'))"}, 0, "[LUA ] data\t23\tnil", nullptr},
      {"a pipe hashed by a script", {"--prescript", "print('hash', glim.file_sha1('pipe.bin'))"}, 0,
       "[LUA ] hash", nullptr},
      {"a pipe run by dofile", {"--prescript", "glim.dofile('pipe.lua')"}, 1, "is not a regular file", nullptr},
      {"a folder as a snapshot", {"--load", "folder.z80"}, 1, "is a folder", nullptr},
      {"a link loop as a snapshot", {"--load", "loop.z80"}, 1, "too many levels of symbolic links", nullptr},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
}

// --save onto a link writes the link's target and leaves the link; a file
// that is replaced keeps its permission bits.
TEST_F(GlimcliReliability, SavingOntoALinkWritesItsTargetAndKeepsPermissions) {
  namespace fs = std::filesystem;
  fs::create_directory(sandbox_.Work() / "real");
  Write("real/game.z80", "old");
  fs::permissions(sandbox_.Work() / "real" / "game.z80", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real/game.z80", sandbox_.Work() / "link.z80");
  CheckHostileRun({"--save onto a link", {}, 0, "", nullptr}, Run({"--save", "link.z80"}));
  EXPECT_TRUE(fs::is_symlink(sandbox_.Work() / "link.z80"));
  EXPECT_GT(fs::file_size(sandbox_.Work() / "real" / "game.z80"), 3u) << "the target was not written";
  EXPECT_EQ(fs::status(sandbox_.Work() / "real" / "game.z80").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(GlimcliReliability, EmptyFileNamesAreCommandLineErrors) {
  const HostileRun cases[] = {
      {"--save \"\"", {"--save", ""}, 2, "'--save' is empty", nullptr},
      {"--load \"\"", {"--load", ""}, 2, "'--load' is empty", nullptr},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
}

// A changed disk whose write-back fails at the end of the run (here its
// folder is gone) loses the changes: the run must fail, while a disk that
// was written back leaves it successful.
TEST(GlimcliWriteBack, ADiskThatCannotBeWrittenBackFailsTheRun) {
  GLIM_REQUIRE_SHARED_FILE(shared, "testdata/media/dsk/testdsk.dsk");
  if (testsupport::SharedFile("roms/plus3-40-0.rom").empty()) GTEST_SKIP() << "test material not found: +3 ROMs";
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().FloppyAutoBoot = false;
  Folders::Instance().romsFolder = testsupport::SharedRoot() / "roms";
  testsupport::TempDir dir;
  for (const bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "the folder is gone" : "the folder is there");
    const std::filesystem::path folder = dir / (folderGone ? "gone" : "kept");
    std::filesystem::create_directory(folder);
    const std::filesystem::path disk = folder / "disk.dsk";
    std::filesystem::copy_file(shared, disk);
    std::filesystem::permissions(disk, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    MachineHost host(nullptr);
    ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_plus3), nullptr);
    ASSERT_EQ(host.LoadFile(disk, false), Status::ok);
    FloppyController* controller = host.GetMachine()->GetFloppyController();
    ASSERT_NE(controller, nullptr);
    DiskImage& image = controller->GetUnit(0).image;
    ASSERT_FALSE(image.GetTracks().empty());
    image.GetTracks()[0].sectors.at(0).data.at(0) ^= 0xFF;
    image.SetModified(true);
    ShowEjectMessages(host);  // the load's own messages
    if (folderGone) std::filesystem::remove_all(folder);
    host.DestroyMachine();
    EXPECT_EQ(ShowEjectMessages(host), !folderGone);
  }
}

// The same for a Microdrive cartridge, which is written back when its
// Interface 1 goes with the machine.
TEST(GlimcliWriteBack, ACartridgeThatCannotBeWrittenBackFailsTheRun) {
  GLIM_REQUIRE_SHARED_FILE(shared, "testdata/media/mdr/success.mdr");
  if (testsupport::SharedFile("roms/if1-2.rom").empty()) GTEST_SKIP() << "test material not found: roms/if1-2.rom";
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeAutoLoad = false;
  Folders::Instance().romsFolder = testsupport::SharedRoot() / "roms";
  testsupport::TempDir dir;
  for (const bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "the folder is gone" : "the folder is there");
    const std::filesystem::path folder = dir / (folderGone ? "gone" : "kept");
    std::filesystem::create_directory(folder);
    const std::filesystem::path cartridge = folder / "success.mdr";
    std::filesystem::copy_file(shared, cartridge);
    std::filesystem::permissions(cartridge, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    MachineHost host(nullptr);
    ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
    ASSERT_EQ(host.LoadFile(cartridge, false), Status::ok);
    auto* device = dynamic_cast<Interface1*>(host.GetMachine()->GetPeripheral(PeripheralType::zx_if1));
    ASSERT_NE(device, nullptr);
    // Unit 1's motor on, a gap, then a header block written over sector 0.
    device->WritePort(0xEF, 0x02);
    device->WritePort(0xEF, 0x00);
    std::uint8_t status = 0;
    device->ReadPort(0xEF, status);
    for (std::uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x3C}) device->WritePort(0xE7, b);
    ASSERT_TRUE(device->GetUnit(1)->IsModified());
    ShowEjectMessages(host);
    if (folderGone) std::filesystem::remove_all(folder);
    host.DestroyMachine();
    EXPECT_EQ(ShowEjectMessages(host), !folderGone);
  }
}

}  // namespace
