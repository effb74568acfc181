// Whole glimcli runs given what a user or a hostile file can give it and
// fuzzing never reaches: scripts that start themselves, never end, eat memory
// or end the program from inside another script; pipes, folders and link
// loops where a file belongs; empty file names. Each run sits under
// timeout(1), so a hang fails the test (status 137) instead of stopping it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "support/FirstRunHome.h"
#include "support/OrdinaryUser.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

bool HasText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GlimcliReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
    sandbox_.SetProgram("/usr/bin/timeout");
  }

  // glimcli with these arguments, killed after two minutes.
  RunResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--noloadconfig"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return sandbox_.Run(words);
  }

  // The arguments of a short 48K run as `user`, whose launcher becomes the
  // program of the runs.
  std::vector<std::string> ShortRunAs(const testsupport::OrdinaryUser& user) {
    std::vector<std::string> run = user.Launcher();
    run.insert(run.end(),
               {"/usr/bin/timeout", "-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--timeout", "0.1"});
    sandbox_.SetProgram(run.front());
    run.erase(run.begin());
    return run;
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
  if (c.forbidden != nullptr) {
    EXPECT_FALSE(HasText(all, c.forbidden)) << all;
  }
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

// Under --timeout a loop whose every step is one long C call (a 64 MiB
// string.rep) ends soon after the timeout has passed by the clock, although
// its instruction budget would last for hours.
TEST_F(GlimcliReliability, ALoopOfLongCCallsEndsSoonAfterTheTimeout) {
  const char* script = "for i = 1, 1e9 do local s = ('x'):rep(1 << 26) end";
  CheckHostileRun({script, {}, 1, "Script not responding", nullptr},
                  sandbox_.Run({"-s", "KILL", "60", GLIMCLI_PATH, "--machine", "48k", "--noloadconfig", "--timeout",
                                "1", "--prescript", script}));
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

  // The same snippet run by a breakpoint (the original ROM's NEW routine,
  // once at start-up) is stopped too and the run goes on to its end.
  testsupport::RowsLeftOut leftOut;
  if (!leftOut.Without("the snippet run by a breakpoint in the ROM's NEW routine", "roms/48.rom")) {
    const RunResult hit = sandbox_.Run({"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--prescript",
                                        "glim.add_breakpoint({address = 0x11CB, snippet = 2})", "--timeout", "2"});
    const std::string all = hit.out + hit.err;
    EXPECT_NE(hit.status, 137) << "hung: " << all;
    EXPECT_TRUE(HasText(all, "Script not responding")) << all;
    EXPECT_FALSE(HasText(all, "AddressSanitizer")) << all;
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

TEST_F(GlimcliReliability, SpecialFilesAreRefusedWithTheirReason) {
  for (const char* name : {"pipe.z80", "pipe.lua", "pipe.zip", "pipe.bin"})
    ASSERT_EQ(mkfifo((sandbox_.Work() / name).c_str(), 0600), 0) << name;
  std::filesystem::create_directory(sandbox_.Work() / "folder.z80");
  std::filesystem::create_directory(sandbox_.Work() / "folder");
  std::filesystem::create_directory(sandbox_.Work() / "folder.zip");
  std::filesystem::create_symlink("loop.z80", sandbox_.Work() / "loop.z80");
  const HostileRun cases[] = {
      {"a pipe as a snapshot", {"--load", "pipe.z80"}, 1, "is not a regular file", nullptr},
      {"a pipe as a script", {"--load", "pipe.lua"}, 1, "is not a regular file", nullptr},
      {"a pipe as an archive", {"--load", "pipe.zip"}, 1, "/work/pipe.zip (is not a regular file)", nullptr},
      {"a pipe as an archive, its error line", {"--load", "pipe.zip"}, 1, "/work/pipe.zip\n", nullptr},
      {"a pipe read by a script",
       {"--prescript", "print('data', glim.load_file_data('pipe.bin') == glim.status.not_a_file)"}, 0,
       "[LUA ] data\ttrue", nullptr},
      // What cannot be opened as a file hashes as a missing file does.
      {"a pipe hashed by a script",
       {"--prescript", "print('hash', glim.file_sha1('pipe.bin') == glim.status.not_found)"}, 0,
       "[LUA ] hash\ttrue", nullptr},
      {"a folder hashed by a script",
       {"--prescript", "print('hash', glim.file_sha1('folder.z80') == glim.status.not_found)"}, 0,
       "[LUA ] hash\ttrue", nullptr},
      {"a pipe run by dofile", {"--prescript", "glim.dofile('pipe.lua')"}, 1, "is not a regular file", nullptr},
      // A folder goes by its name like any path: its loader's read fails, or
      // its kind is unknown, or it is an archive that cannot be opened.
      {"a folder as a snapshot", {"--load", "folder.z80"}, 1, "/work/folder.z80 (Not found)\n", "is a folder"},
      {"a folder without an extension", {"--load", "folder"}, 1, "Not a supported file: ", "is a folder"},
      {"a folder as an archive", {"--load", "folder.zip"}, 1, "/work/folder.zip\n", "Unable to load"},
      {"a folder as an archive, no reason", {"--load", "folder.zip"}, 1, "Unable to open the .zip file ",
       "is a folder"},
      {"a missing archive", {"--load", "missing.zip"}, 1, "Unable to open the .zip file missing.zip\n",
       "does not exist"},
      {"a link loop as a snapshot", {"--load", "loop.z80"}, 1, "too many levels of symbolic links", nullptr},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
}

// A program waits to write to a pipe (`echo hi > pipe`) while glimcli is
// given the pipe where it reads a file: each reader refuses it as it does an
// idle pipe, and never opens it, which would let the writer in to die of
// SIGPIPE with its text lost. Afterwards the writer is still waiting, and a
// reader that opens the pipe gets its text.
TEST_F(GlimcliReliability, AProgramWaitingToWriteToAPipeIsNeverLetIn) {
  const struct {
    const char* pipe;
    HostileRun run;
  } cases[] = {
      {"load.z80", {"--load of a snapshot", {"--load", "load.z80"}, 1, "is not a regular file", nullptr}},
      {"load.zip", {"--load of an archive", {"--load", "load.zip"}, 1, "/work/load.zip (is not a regular file)",
                    nullptr}},
      {"load.lua", {"--load of a script", {"--load", "load.lua"}, 1, "is not a regular file", nullptr}},
      {"p.zip",
       {"glim.load of an archive", {"--prescript", "print('load', glim.load('p.zip'))"}, 0,
        "[LUA ] load\t3", nullptr}},
      {"hash.bin",
       {"glim.file_sha1", {"--prescript", "print('hash', glim.file_sha1('hash.bin') == glim.status.not_found)"}, 0,
        "[LUA ] hash\ttrue", nullptr}},
      {"data.bin",
       {"glim.load_file_data",
        {"--prescript", "print('data', glim.load_file_data('data.bin') == glim.status.not_a_file)"}, 0,
        "[LUA ] data\ttrue", nullptr}},
      {"run.lua", {"glim.dofile", {"--prescript", "glim.dofile('run.lua')"}, 1, "is not a regular file", nullptr}},
      {"include.asm",
       {"an assembler INCLUDE",
        {"--prescript", "print('asm', glim.assemble('  INCLUDE \"include.asm\"\\n'))"}, 0,
        "include.asm (is not a regular file)", nullptr}},
      // The registry file, read at start-up.
      {"registry.ini", {"the registry file", {"--prescript", "print('ran')"}, 0, "[LUA ] ran", nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.what);
    const std::filesystem::path pipe = sandbox_.Work() / c.pipe;
    testsupport::WaitingWriter writer(pipe);
    ASSERT_TRUE(writer.Ready());
    const bool registry = std::string(c.pipe) == "registry.ini";
    if (registry) sandbox_.SetEnvironment("GLIMMERBOX_REGISTRY_FILE", pipe.string());
    CheckHostileRun(c.run, Run(c.run.arguments));
    if (registry) sandbox_.SetEnvironment("GLIMMERBOX_REGISTRY_FILE", (sandbox_.Config() / "registry.ini").string());
    EXPECT_FALSE(writer.WasOpened()) << "glimcli opened the pipe";
    std::string end;
    EXPECT_EQ(writer.Collect(end), "hi\n");
    EXPECT_EQ(end, "exit 0");
  }
}

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each file of the settings database (the database, its write-ahead log,
// shared-memory index and rollback journal, the lock file beside them) is
// looked at before it is opened: a pipe with a program waiting to write to
// it, a link to a device or a folder there is refused with one line naming
// it and the reason, the run goes on without the database (the factory
// settings, nothing stored) and fails, and the writer is never let in. No
// lock file is made beside a database refused for one of its own files.
TEST_F(GlimcliReliability, TheDatabaseFilesAreRefusedWhenTheyAreNoRegularFiles) {
  const std::vector<std::string> run{"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--timeout", "1"};
  // A first run makes the database, in WAL mode, as the user's would be.
  const RunResult first = sandbox_.Run(run);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::filesystem::path database = sandbox_.DatabasePath();
  const std::vector<std::uint8_t> before = testsupport::ReadAll(database);
  const struct {
    const char* suffix;  // appended to the database's name
    const char* kind;    // "pipe", "device" (a link to /dev/zero) or "folder"
    const char* reason;
  } cases[] = {
      {"", "pipe", "is not a regular file"},         {"-wal", "pipe", "is not a regular file"},
      {"-shm", "pipe", "is not a regular file"},     {"-journal", "pipe", "is not a regular file"},
      {".lock", "pipe", "is not a regular file"},    {"", "device", "is not a regular file"},
      {"-wal", "folder", "is a folder"},             {".lock", "folder", "is a folder"},
      {"", "folder", "is a folder"},
  };
  const std::filesystem::path lock = database.string() + ".lock";
  for (const auto& c : cases) {
    const std::filesystem::path file = database.string() + c.suffix;
    SCOPED_TRACE(std::string(c.kind) + " at " + file.string());
    // What the first run left there (the database, the lock file) waits aside.
    std::filesystem::path moved;
    if (std::filesystem::exists(file)) {
      moved = file.string() + ".aside";
      std::filesystem::rename(file, moved);
    }
    // As on the first run in this folder, no lock file is there yet (the
    // next run that uses the database makes it again).
    std::filesystem::remove(lock);
    std::unique_ptr<testsupport::WaitingWriter> writer;
    if (std::string(c.kind) == "pipe") {
      writer = std::make_unique<testsupport::WaitingWriter>(file);
      ASSERT_TRUE(writer->Ready());
    } else if (std::string(c.kind) == "device") {
      std::filesystem::create_symlink("/dev/zero", file);
    } else {
      std::filesystem::create_directory(file);
    }
    const RunResult result = sandbox_.Run(run);
    const std::string all = result.out + result.err;
    EXPECT_EQ(result.status, 1) << all;
    const std::string refusal =
        "[DBSE] The program database is not used: \"" + file.string() + "\" " + c.reason + "\n";
    EXPECT_EQ(Occurrences(result.err, refusal), 1u) << all;
    EXPECT_EQ(Occurrences(all, "[DBSE]"), 1u) << all;
    EXPECT_FALSE(HasText(all, "AddressSanitizer")) << all;
    if (file != lock) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock))) << "a lock file was made";
    }
    if (writer) {
      EXPECT_FALSE(writer->WasOpened()) << "glimcli opened the pipe";
      std::string end;
      EXPECT_EQ(writer->Collect(end), "hi\n");
      EXPECT_EQ(end, "exit 0");
    }
    std::filesystem::remove(file);
    if (!moved.empty()) std::filesystem::rename(moved, file);
    // Nothing was written to the database, nor moved aside.
    EXPECT_TRUE(testsupport::ReadAll(database) == before);
    EXPECT_FALSE(std::filesystem::exists(database.string() + "_corrupted_1.sqlite"));
  }
}

// The files of the recent table, as the database file stands once no run
// has it open (read without a lock, making no file beside it).
std::vector<std::string> RecentFiles(const std::filesystem::path& database) {
  std::vector<std::string> files;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open_v2(("file:" + database.string() + "?immutable=1").c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT rec_filename FROM recent;", -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW)
      files.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return files;
}

// A database that glimcli may read but not write (its folder or the file
// takes no writes: a kiosk, a shared home) is read: the stored settings
// apply (VerboseInformation shows the timing lines), one line names the
// file and why nothing is stored, and the run fails; --readonly, which was
// to store nothing, says nothing and succeeds. Such a run leaves the folder
// as it found it (the same names, sizes and modes), and a later run that may
// write stores its change. A layout that SQLite writes without making a
// file stores the run's change, and the run says nothing: a link, in a
// folder that takes no writes, to a database in one that does; a log and an
// index that lie in a folder that takes no new files. The runs are an
// ordinary user's: the modes do not bind root.
TEST_F(GlimcliReliability, ADatabaseThatCannotBeWrittenIsReadAndSaidToKeepNothing) {
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({GLIMCLI_PATH}, {testsupport::SpectrumROM("48.rom")}); !why.empty())
    GTEST_SKIP() << why;
  std::vector<std::string> run = ShortRunAs(user);
  user.Own(sandbox_.Config());
  user.Own(sandbox_.Work());
  // A first run makes the database and a snapshot to load; the front end
  // stores the setting.
  std::vector<std::string> first = run;
  first.insert(first.end(), {"--save", (sandbox_.Work() / "a.z80").string()});
  const RunResult made = sandbox_.Run(first);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_TRUE(sandbox_.SetSetting("VerboseInformation", "1"));
  const std::filesystem::path database = sandbox_.DatabasePath();
  const std::filesystem::path folder = database.parent_path();
  // Where the database lies behind a link.
  const std::filesystem::path elsewhere = sandbox_.Config() / "elsewhere" / database.filename();
  const std::string notStored = "[DBSE] The program database \"" + database.string() +
                                "\" is read, but nothing is stored in it: ";
  const std::string leftOut = "; the changes in its write-ahead log are left out: \"" + database.string() +
                              "-shm\" cannot be read (No such file or directory)";
  enum class Layout { plain, link, logAndIndex, logWithoutIndex };
  const struct {
    const char* what;
    std::filesystem::path unwritable;  // empty: nothing
    bool readOnly;
    int status;
    std::string line;  // on standard error ("" for none)
    Layout layout = Layout::plain;
    bool stores = false;  // the run's change reaches the file
  } cases[] = {
      {"a folder that takes no writes", folder, false, 1,
       notStored + "its folder takes no writes (Permission denied)\n"},
      {"the same under --readonly", folder, true, 0, ""},
      {"a file that takes no writes", database, false, 1, notStored + "the file takes no writes (Permission denied)\n"},
      {"the same under --readonly", database, true, 0, ""},
      {"a file that takes writes under --readonly", {}, true, 0, ""},
      {"a link in a folder that takes no writes", folder, false, 0, "", Layout::link, true},
      {"a log and an index in a folder that takes no writes", folder, false, 0, "", Layout::logAndIndex, true},
      {"a log without its index in a folder that takes no writes", folder, false, 1,
       notStored + "its folder takes no writes (Permission denied)" + leftOut + "\n", Layout::logWithoutIndex},
      {"a file that takes no writes with a log without its index", database, false, 1,
       notStored + "the file takes no writes (Permission denied)" + leftOut + "\n", Layout::logWithoutIndex},
      {"the same under --readonly", database, true, 0,
       "[DBSE] The program database \"" + database.string() + "\" is read, but" + leftOut.substr(1) + "\n",
       Layout::logWithoutIndex},
  };
  int loads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.layout == Layout::link) {
      std::filesystem::create_directories(elsewhere.parent_path());
      std::filesystem::rename(database, elsewhere);
      std::filesystem::create_symlink(elsewhere, database);
      user.Own(sandbox_.Config());
    }
    if (c.layout == Layout::logAndIndex || c.layout == Layout::logWithoutIndex) {
      // A run of the user's that ended without closing the database leaves
      // its log and index.
      ASSERT_EQ(user.RunAs([&] {
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        return std::to_string(sqlite3_exec(db, "DELETE FROM recent;", nullptr, nullptr, nullptr));
      }),
                "0");
      if (c.layout == Layout::logWithoutIndex) std::filesystem::remove(database.string() + "-shm");
    }
    // A snapshot of the case's own to load, that the recent list then holds.
    const std::filesystem::path snapshot = sandbox_.Work() / (std::to_string(++loads) + ".z80");
    std::filesystem::copy_file(sandbox_.Work() / "a.z80", snapshot);
    const std::vector<std::string> names = testsupport::NamesIn(folder);
    const std::vector<std::string> listing = testsupport::ListingOf(sandbox_.Config());
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(database);
    const bool isFolder = c.unwritable == folder;
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(isFolder ? 0555 : 0444));
    std::vector<std::string> arguments = run;
    if (c.readOnly) arguments.push_back("--readonly");
    if (c.stores) arguments.insert(arguments.end(), {"--load", snapshot.string()});
    const RunResult result = sandbox_.Run(arguments);
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(isFolder ? 0755 : 0644));
    const std::string all = result.out + result.err;
    EXPECT_EQ(result.status, c.status) << all;
    EXPECT_TRUE(HasText(result.out, "[TIMR] Read configuration took")) << all;
    EXPECT_TRUE(HasText(result.out, "[TIMR] Running for 5 frames took")) << all;
    EXPECT_EQ(Occurrences(all, "[DBSE]"), c.line.empty() ? 0u : 1u) << all;
    if (!c.line.empty()) {
      EXPECT_EQ(Occurrences(result.err, c.line), 1u) << all;
    }
    EXPECT_FALSE(HasText(all, "SQLite")) << all;
    EXPECT_FALSE(HasText(all, "Unable to write")) << all;
    EXPECT_EQ(testsupport::NamesIn(folder), names);
    if (!c.stores) {
      EXPECT_EQ(testsupport::ListingOf(sandbox_.Config()), listing);
      EXPECT_TRUE(testsupport::ReadAll(database) == bytes);
      // Nothing the run left behind keeps a run that may write from storing.
      std::vector<std::string> later = run;
      later.insert(later.end(), {"--load", snapshot.string()});
      const RunResult stored = sandbox_.Run(later);
      EXPECT_EQ(stored.status, 0) << stored.out << stored.err;
      EXPECT_FALSE(HasText(stored.out + stored.err, "[DBSE]")) << stored.out << stored.err;
    }
    const std::vector<std::string> recent = RecentFiles(database);
    EXPECT_NE(std::find(recent.begin(), recent.end(), snapshot.string()), recent.end()) << "not stored";
    if (c.layout == Layout::link) {
      std::filesystem::remove(database);
      std::filesystem::rename(elsewhere, database);
    }
    // What a run left in a folder that took no writes, checkpointed.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
  }
}

// --readonly makes nothing, not even the folder for the database: on a
// fresh configuration the run has the factory settings, says nothing,
// succeeds and leaves the configuration folder as it was. The folder it
// left alone is where a run that stores makes the database.
TEST_F(GlimcliReliability, AReadOnlyRunOnAFreshConfigurationMakesNothing) {
  const std::vector<std::string> run{"-s", "KILL", "120", GLIMCLI_PATH, "--machine", "48k", "--timeout", "0.1"};
  ASSERT_FALSE(std::filesystem::exists(sandbox_.DatabasePath().parent_path()));
  const std::vector<std::string> listing = testsupport::ListingOf(sandbox_.Config());
  std::vector<std::string> readOnly = run;
  readOnly.push_back("--readonly");
  const RunResult result = sandbox_.Run(readOnly);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::ListingOf(sandbox_.Config()), listing);
  const RunResult stored = sandbox_.Run(run);
  EXPECT_EQ(stored.status, 0) << stored.out << stored.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox_.DatabasePath()));
}

// A first run in a home that takes no new files (no Brackle in a
// configuration folder that takes none, an empty Brackle that takes none,
// or no configuration folder nor its parent, below a folder that takes none)
// says in its one line which database it could not make, which folder
// refused it and why, not the missing file SQLite then looks for; it runs
// on the factory settings, makes nothing (no folder, no database, no lock
// file) and fails. The same layouts where the folder takes new files store
// as before: the database is made, and holds the settings that the next
// run reads. The runs are an ordinary user's: the modes do not bind root.
TEST_F(GlimcliReliability, AFirstRunInAHomeThatTakesNoNewFilesNamesTheFolder) {
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({GLIMCLI_PATH}, {testsupport::SpectrumROM("48.rom")}); !why.empty())
    GTEST_SKIP() << why;
  std::vector<std::string> run = ShortRunAs(user);
  const std::filesystem::path config = sandbox_.Config();
  for (const testsupport::FirstRunHome& c : testsupport::kFirstRunHomes) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path refusing = testsupport::LayOutFirstRunHome(c, config, user);
    const std::filesystem::path configuration = testsupport::ConfigurationFolder(c, config);
    const std::filesystem::path brackle = configuration / "Brackle";
    const std::filesystem::path database = brackle / "Glimmerbox.sqlite";
    sandbox_.SetEnvironment("XDG_CONFIG_HOME", configuration.string());
    const std::vector<std::string> listing = testsupport::ListingOf(config);
    RunResult result;
    {
      const testsupport::FirstRunHomeClosed closed(c, refusing);
      result = sandbox_.Run(run);
    }
    const std::string all = result.out + result.err;
    EXPECT_FALSE(HasText(all, "AddressSanitizer")) << all;
    if (!c.takesNewFiles) {
      EXPECT_EQ(result.status, 1) << all;
      EXPECT_EQ(result.err, "[DBSE] The program database is not used: \"" + database.string() +
                                "\" cannot be made: \"" + refusing.string() +
                                "\" takes no new files (Permission denied)\n");
      EXPECT_EQ(testsupport::ListingOf(config), listing) << "something was made";
      EXPECT_EQ(std::filesystem::exists(brackle), c.brackleThere);
      continue;
    }
    EXPECT_EQ(result.status, 0) << all;
    EXPECT_FALSE(HasText(all, "[DBSE]")) << all;
    EXPECT_TRUE(std::filesystem::is_regular_file(database));
    // The first run stored the settings it read: the next one finds them.
    const RunResult next = sandbox_.Run(run);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(HasText(next.out + next.err, "Couldn't query config key: PlayTime")) << next.out << next.err;
  }
}

// Every writer refuses to put a file in place of a pipe (or a device node)
// at its target, and says why; the pipe is still there afterwards.
TEST_F(GlimcliReliability, OutputsNeverReplaceAPipe) {
  const char* names[] = {"save.z80", "script.z80", "shot.gif", "sound.wav", "screen.txt", "listing.txt"};
  for (const char* name : names) ASSERT_EQ(mkfifo((sandbox_.Work() / name).c_str(), 0600), 0) << name;
  const HostileRun cases[] = {
      {"--save onto a pipe", {"--save", "save.z80"}, 1, "save.z80\" (is not a regular file)", nullptr},
      {"glim.save onto a pipe", {"--prescript", "print('saved', glim.save('script.z80'))"}, 0,
       "script.z80\" (is not a regular file)", "[LUA ] saved\t0"},
      {"glim.save_gif onto a pipe",
       {"--prescript", "print('gif', glim.save_gif('shot.gif') == glim.status.unsupported)"}, 0, "[LUA ] gif\ttrue",
       nullptr},
      {"glim.start_recording_audio onto a pipe",
       {"--prescript", "print('wav', glim.start_recording_audio('sound.wav') == glim.status.error_opening_file)"}, 0,
       "[LUA ] wav\ttrue", nullptr},
      {"glim.save_screen_as_text onto a pipe",
       {"--prescript", "print('text', glim.save_screen_as_text('screen.txt') == glim.status.not_a_file)"}, 0,
       "[LUA ] text\ttrue", nullptr},
      {"glim.disassemble onto a pipe",
       {"--prescript", "print('listing', glim.disassemble('listing.txt', 0, 16) == glim.status.not_a_file)"}, 0,
       "[LUA ] listing\ttrue", nullptr},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
  for (const char* name : names) {
    struct stat info {};
    ASSERT_EQ(::lstat((sandbox_.Work() / name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name << " was replaced";
  }
}

// Outputs never replace the run's input: --recaudio's default name beside a
// loaded WAV file is that very file.
TEST_F(GlimcliReliability, ADefaultOutputNameThatIsTheInputIsRefused) {
  // Half a second of silence, 8-bit mono at 22050 Hz.
  std::string wav = "RIFF";
  const auto put32 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i));
  };
  const std::uint32_t samples = 11025;
  put32(36 + samples);
  wav += "WAVEfmt ";
  put32(16);
  wav += std::string("\x01\x00\x01\x00", 4);
  put32(22050);
  put32(22050);
  wav += std::string("\x01\x00\x08\x00", 4);
  wav += "data";
  put32(samples);
  wav += std::string(samples, '\x80');
  Write("tone.wav", wav);
  CheckHostileRun({"--recaudio \"\" beside a loaded WAV", {}, 1, "is an input of this run", nullptr},
                  Run({"--load", "tone.wav", "--recaudio", ""}));
  std::ifstream in(sandbox_.Work() / "tone.wav", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, wav) << "the input was replaced";
}

// A SAVESNAP that is refused fails the run, as a refused SAVETAP does.
TEST_F(GlimcliReliability, ARefusedSnapshotDirectiveFailsTheRun) {
  Write("self.asm", "  ORG 32768\nstart: RET\n  SAVESNAP \"self.asm\"\n  END start\n");
  Write("odd.asm", "  ORG 32768\nstart: RET\n  SAVESNAP \"odd-out.asm\"\n  END start\n");
  Write("good.asm", "  ORG 32768\nstart: RET\n  SAVESNAP \"good.z80\"\n  END start\n");
  const HostileRun cases[] = {
      {"SAVESNAP onto its own source", {"--load", "self.asm"}, 1, "The SAVESNAP path is same as an input file",
       nullptr},
      {"SAVESNAP with an extension of no snapshot", {"--load", "odd.asm"}, 1, "Unable to create SAVESNAP file",
       nullptr},
      {"SAVESNAP that is written", {"--load", "good.asm"}, 0, "", "Unable to create SAVESNAP file"},
  };
  for (const HostileRun& c : cases) CheckHostileRun(c, Run(c.arguments));
  EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "good.z80"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Work() / "odd-out.asm"));
}

// Changes to a cartridge lost during the run (the cartridge ejected, its
// machine replaced, its Interface 1 detached) fail the run as a loss at its
// end does, and the eject call answers false with the reason. The cartridge
// is saved in a folder, changed by a SAVE the ROM makes, and the folder is
// gone before the cartridge goes.
TEST_F(GlimcliReliability, ChangesLostDuringTheRunFailIt) {
  if (testsupport::SharedFile("roms/if1-2.rom").empty()) GTEST_SKIP() << "test material not found: roms/if1-2.rom";
  Write("change.lua", R"(
glim.create_machine(glim.model.spectrum_48k, glim.peripheral.zx_if1)
glim.throttle(false)
glim.sleep(2)
os.execute("mkdir -p gone")
print('created', glim.create_mdrv_cart({path = 'gone/cart.mdr'}))
glim.keyboard_assist('SAVE *"m";1;"two"')
local waited = 0
while (glim.is_keyboard_assist_active() or not glim.is_system_ready_for_keyboard_assist()) and waited < 3000 do
  glim.sleep(0.01)
  waited = waited + 1
end
print('modified', glim.is_mdrv_cart_modified())
os.execute("rm -rf gone")
)");
  const struct {
    const char* what;
    std::string ending;
    const char* text;
  } cases[] = {
      {"the cartridge ejected", "print('ejected', glim.eject_mdrv_cart())",
       "[LUA ] ejected\tfalse\tThe changes to the Microdrive cartridge in unit 1 were lost"},
      {"its machine replaced", "glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)",
       "could not be written"},
      {"its Interface 1 detached", "glim.detach_peripheral(glim.peripheral.zx_if1)", "could not be written"},
  };
  for (const auto& c : cases) {
    Write("run.lua", "glim.dofile('change.lua')\n" + c.ending + "\nprint('carried on')\n");
    const RunResult run = Run({"--load", "run.lua"});
    CheckHostileRun({c.what, {}, 1, c.text, nullptr}, run);
    EXPECT_TRUE(HasText(run.out, "[LUA ] created\t0")) << run.out;
    EXPECT_TRUE(HasText(run.out, "[LUA ] modified\ttrue")) << run.out;
    EXPECT_TRUE(HasText(run.out, "[LUA ] carried on")) << run.out;
  }
  // A cartridge saved where it came from: the eject is a success.
  Write("run.lua", "glim.create_machine(glim.model.spectrum_48k, glim.peripheral.zx_if1)\n"
                   "glim.create_mdrv_cart({path = 'kept.mdr'})\nprint('ejected', glim.eject_mdrv_cart())\n");
  CheckHostileRun({"a saved cartridge ejected", {}, 0, "[LUA ] ejected\ttrue", "were lost"},
                  Run({"--load", "run.lua"}));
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
  const std::string kDisk = "testdata/media/dsk/testdsk.dsk";
  if (const std::string missing = modeltest::Reasons(
          {modeltest::MissingMaterial({kDisk}), modeltest::MissingSpectrumROMs(modeltest::kPlus3ROMFiles)});
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path shared = testsupport::SharedFile(kDisk);
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().FloppyAutoBoot = false;
  Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder();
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
  const std::string kCartridge = "testdata/media/mdr/success.mdr";
  if (const std::string missing = modeltest::MissingMaterial({kCartridge}, {"if1-2.rom"}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path shared = testsupport::SharedFile(kCartridge);
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeAutoLoad = false;
  Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder();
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

namespace {

// A +3 whose drive A holds a changed copy of the test disk that cannot be
// written back: its folder is gone, or the file was write-protected.
class LostDiskChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The +3 runs on all four of its ROMs, the original ones or the free.
    if (const std::string missing =
            modeltest::Reasons({modeltest::MissingSpectrumROMs(modeltest::kPlus3ROMFiles),
                                modeltest::MissingMaterial({"testdata/media/dsk/testdsk.dsk"})});
        !missing.empty())
      GTEST_SKIP() << missing;
    shared_ = testsupport::SharedFile("testdata/media/dsk/testdsk.dsk");
    SettingsStore::Instance().FloppyAutoBoot = false;
    Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder();
  }

  void InsertChangedDisk(MachineHost& host, bool writeProtected) {
    const std::filesystem::path folder = dir_ / "gone";
    std::filesystem::create_directories(folder);
    const std::filesystem::path disk = folder / "disk.dsk";
    std::filesystem::copy_file(shared_, disk, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(disk, writeProtected ? std::filesystem::perms::owner_read
                                                      : std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_plus3), nullptr);
    ASSERT_EQ(host.LoadFile(disk, false), Status::ok);
    DiskImage& image = host.GetMachine()->GetFloppyController()->GetUnit(0).image;
    ASSERT_FALSE(image.GetTracks().empty());
    image.GetTracks()[0].sectors.at(0).data.at(0) ^= 0xFF;
    image.SetModified(true);
    ShowEjectMessages(host);
    if (!writeProtected) std::filesystem::remove_all(folder);
  }

  std::filesystem::path Other() {
    const std::filesystem::path other = dir_ / "other.dsk";
    if (!std::filesystem::exists(other)) std::filesystem::copy_file(shared_, other);
    return other;
  }

  testsupport::SettingsGuard settings_;
  testsupport::TempDir dir_;
  std::filesystem::path shared_;
};

}  // namespace

TEST_F(LostDiskChanges, AreCountedWhateverTookTheDiskOut) {
  const struct {
    const char* what;
    bool writeProtected;
    std::function<void(MachineHost&)> action;
  } cases[] = {
      {"another disk inserted", false, [this](MachineHost& host) { host.LoadFile(Other(), false); }},
      {"a hard reset", false, [](MachineHost& host) { host.Reset(true); }},
      {"a new machine", false, [](MachineHost& host) { host.CreateMachine(Model::spectrum_48k); }},
      {"a write-protected disk replaced", true, [this](MachineHost& host) { host.LoadFile(Other(), false); }},
      {"a write-protected disk under a hard reset", true, [](MachineHost& host) { host.Reset(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MachineHost host(nullptr);
    InsertChangedDisk(host, c.writeProtected);
    ASSERT_EQ(host.GetLostChangesCount(), 0u);
    c.action(host);
    EXPECT_EQ(host.GetLostChangesCount(), 1u);
    EXPECT_FALSE(ShowEjectMessages(host)) << "the loss is shown as an error";
  }
}
