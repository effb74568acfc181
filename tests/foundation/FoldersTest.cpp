/*
 * Checks which base folder the Linux lookup picks and which paths it derives from it. Each test
 * lays out folders under a temporary root, while the registry file and the XDG folders are pointed
 * at that same root. The lookup learns the program's location through a callback, so no real
 * program has to exist there. Results are read from the object's public fields and, in some tests,
 * from the lines that a recording emitter catches from the global log hub. The environment and the
 * hub belong to the whole process, so each test sets them up first and clears them afterwards.
 */
#include "foundation/FoldersLinux.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <cstdlib>

#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "platform/RegistryStore.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kKey = "Software\\Brackle Software\\Glimmerbox 2";

// Keeps only the text, because the time stamp differs from run to run. The vector belongs to the
// fixture and must outlive the emitter.
class RecordingEmitter final : public GlimmyLogEmitter {
 public:
  explicit RecordingEmitter(std::vector<std::string>& texts) : GlimmyLogEmitter(kKindStdOut), texts_(texts) {}
  void Emit(int level, const std::string&, const std::string& text) override {
    // Folder messages are expected at the information level, 0; a mismatch prints the text that
    // broke the rule.
    EXPECT_EQ(level, 0) << text;
    texts_.push_back(text);
  }

 private:
  std::vector<std::string>& texts_;
};

// Lays out installations under a temporary root; the registry stand-in and the
// per-user configuration folder live there too.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These must be set before a lookup runs, or it would read the real user's registry file and
    // profile.
    setenv("GLIMMERBOX_REGISTRY_FILE", (root / "registry.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);  // not created yet
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // A value inherited from the shell that started the tests would compete with the routes under
    // test.
    unsetenv("GLIMMERBOX_BASE");
    // The hub takes ownership of the emitter, so nothing here deletes it.
    GlimmyLog::Instance().AddEmitter(new RecordingEmitter(log));
  }
  void TearDown() override {
    // Deletes the emitter while the vector it refers to still exists, since the fixture's members
    // are destroyed only after TearDown.
    GlimmyLog::Destroy();
    unsetenv("GLIMMERBOX_REGISTRY_FILE");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("GLIMMERBOX_BASE");
  }

  // "$ROOT" stands for the temporary root.
  std::string Expand(const std::string& text) const {
    // Text without the marker comes back unchanged.
    return boost::algorithm::replace_all_copy(text, "$ROOT", root.Path().string());
  }
  // The Roms subfolder is what makes a folder count as a base; missing parent folders are made as
  // well.
  void MakeBase(const std::string& folder) { fs::create_directories(root / folder / "Roms"); }
  // Returns void because the ASSERT macros need that. A failed one leaves only this helper, and
  // the calling test carries on with the failure recorded.
  void SetRegistry(const std::string& value) {
    platform::RegistryStore store;
    ASSERT_TRUE(store.Set(platform::RegistryRoot::local_machine, kKey, "Base Folder", value));
    ASSERT_EQ(store.Save(root / "registry.ini"), Status::ok);
  }
  // Creates the program's folder but not the program itself. The callback holds its own copy of
  // the path, as the local one is gone when the lookup asks for it.
  FoldersLinux At(const std::string& program) {
    const fs::path path = root / program;
    fs::create_directories(path.parent_path());
    return FoldersLinux([path] { return path; });
  }

  testsupport::TempDir root;
  std::vector<std::string> log;
};

// Rows with two candidates fix the order: the environment comes before the registry, the registry
// before the parent folders, and the nearest parent before a farther one. A candidate without a
// Roms folder is passed over, so the search goes on to the next route.
TEST_F(FoldersTest, FindsTheBaseFolderByEachRouteInOrder) {
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> bases;  // folders given a Roms folder
    const char* registry;            // null: no registry entry
    const char* environment;         // null: unset
    // In this table 0 means nothing found, 1 the registry, 2 a Roms folder beside the program, and
    // 3 the environment or a parent folder. A registry value naming the program's own folder gives
    // 1, not 2.
    int appMode;
    // Relative to the temporary root; empty in the rows where nothing is found.
    const char* base;
  } cases[] = {
      {"portable", "inst/glimcli", {"inst"}, nullptr, nullptr, 2, "inst"},
      {"portable beats registry", "inst/glimcli", {"inst", "other"}, "$ROOT/other", nullptr, 2, "inst"},
      {"registry names the program folder", "inst/glimcli", {"inst"}, "$ROOT/inst", nullptr, 1, "inst"},
      {"environment", "inst/glimcli", {"env"}, nullptr, "$ROOT/env", 3, "env"},
      {"environment beats registry", "inst/glimcli", {"env", "other"}, "$ROOT/other", "$ROOT/env", 3, "env"},
      {"environment without Roms", "inst/glimcli", {"other"}, "$ROOT/other", "$ROOT/inst", 1, "other"},
      {"registry elsewhere", "inst/glimcli", {"other"}, "$ROOT/other", nullptr, 1, "other"},
      {"registry beats parents", "inst/bin/glimcli", {"inst", "other"}, "$ROOT/other", nullptr, 1, "other"},
      {"long registry value",
       "inst/glimcli",
       {"a-long-folder-name-to-pass-the-first-buffer/of-two-hundred-and-sixty-bytes/"
        "that-the-lookup-starts-with/before-it-grows"},
       "$ROOT/a-long-folder-name-to-pass-the-first-buffer/of-two-hundred-and-sixty-bytes/"
       "that-the-lookup-starts-with/before-it-grows",
       nullptr,
       1,
       "a-long-folder-name-to-pass-the-first-buffer/of-two-hundred-and-sixty-bytes/"
       "that-the-lookup-starts-with/before-it-grows"},
      {"one level up", "inst/bin/glimcli", {"inst"}, nullptr, nullptr, 3, "inst"},
      {"three levels up", "inst/a/b/c/glimcli", {"inst"}, nullptr, nullptr, 3, "inst"},
      {"nearest parent first", "inst/a/b/glimcli", {"inst", "inst/a"}, nullptr, nullptr, 3, "inst/a"},
      {"four levels up is too far", "inst/a/b/c/d/glimcli", {"inst"}, nullptr, nullptr, 0, ""},
      {"registry without Roms", "inst/glimcli", {}, "$ROOT/other", nullptr, 0, ""},
      {"nothing at all", "inst/glimcli", {}, nullptr, nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one temporary root, so folders left by the previous row would be found by
    // this one.
    fs::remove_all(root / "inst");
    fs::remove_all(root / "other");
    fs::remove_all(root / "env");
    fs::remove(root / "registry.ini");
    // Removed so that the directory check further down proves that this row's lookup created the
    // folder.
    fs::remove_all(root / "config");
    // The whole log is compared below, so it may hold this row's lines only.
    log.clear();
    for (const auto& base : c.bases) MakeBase(base);
    if (c.registry != nullptr) SetRegistry(Expand(c.registry));
    if (c.environment != nullptr)
      setenv("GLIMMERBOX_BASE", Expand(c.environment).c_str(), 1);
    else
      unsetenv("GLIMMERBOX_BASE");

    FoldersLinux folders = At(c.program);
    fs::path programFolder, programPath;
    // Success and a nonzero mode must go together.
    EXPECT_EQ(folders.Initialise(kKey, programFolder, programPath, false), c.appMode != 0);
    EXPECT_EQ(folders.AppMode, c.appMode);
    // The program's path and folder are reported even when no base is found.
    EXPECT_EQ(programPath, root / c.program);
    EXPECT_EQ(programFolder, (root / c.program).parent_path());

    const fs::path base = c.appMode == 0 ? fs::path() : root / c.base;
    EXPECT_EQ(folders.baseFolder, base);
    // Only a portable copy keeps its configuration in the base. In the "environment" row the base
    // is env under the root, yet the database path is config/Brackle/Glimmerbox.sqlite; in the
    // "portable" row it is inst/Glimmerbox.sqlite.
    const fs::path configuration = c.appMode == 0 ? fs::path()
                                   : c.appMode == 2 ? base
                                                    : root / "config" / "Brackle";
    EXPECT_EQ(folders.configurationFolder, configuration);
    EXPECT_EQ(folders.databasePath, c.appMode == 0 ? fs::path() : configuration / "Glimmerbox.sqlite");
    if (c.appMode != 0) {
      EXPECT_TRUE(fs::is_directory(configuration));
    }

    // A successful lookup logs the configuration path and then the base folder. A failed one logs
    // just the second line, with an empty path and mode 0. Comparing whole vectors also catches
    // extra lines and a wrong order.
    std::vector<std::string> expected;
    if (c.appMode != 0) expected.push_back("[FOLD] Configuration path: \"" + configuration.string() + "\"");
    expected.push_back("[FLDW] Base folder: \"" + base.string() + "\", AppMode:" + std::to_string(c.appMode));
    EXPECT_EQ(log, expected);
  }
}

TEST_F(FoldersTest, PortableCopyKeepsEverythingBesideTheProgram) {
  MakeBase("inst");
  FoldersLinux folders = At("inst/glimcli");
  fs::path programFolder, programPath;
  ASSERT_TRUE(folders.Initialise(kKey, programFolder, programPath, false));
  const fs::path base = root / "inst";
  EXPECT_EQ(folders.romsFolder, base / "Roms");
  EXPECT_EQ(folders.scriptsFolder, base / "Scripts");
  EXPECT_EQ(folders.snapshotsFolder, base / "Snapshots");
  EXPECT_EQ(folders.statesFolder, base / "States");
  EXPECT_EQ(folders.databasePath, base / "Glimmerbox.sqlite");
  // The per-user path is still filled in, although the check below shows that the folder is not
  // created.
  EXPECT_EQ(folders.makerAppDataFolder, root / "config" / "Brackle");
  EXPECT_FALSE(fs::exists(root / "config"));  // a portable copy leaves the profile alone
}

// The upper-case path does not exist on a case-sensitive file system, so the match has to come
// from comparing it with the program's folder without regard to case. Mode 1 shows that the
// registry decided, and the base keeps the program folder's own spelling.
TEST_F(FoldersTest, RegistryValueInOtherLetterCaseStillNamesTheProgramFolder) {
  MakeBase("inst");
  SetRegistry(boost::algorithm::to_upper_copy((root / "inst").string()));
  FoldersLinux folders = At("inst/glimcli");
  fs::path programFolder, programPath;
  ASSERT_TRUE(folders.Initialise(kKey, programFolder, programPath, false));
  EXPECT_EQ(folders.AppMode, 1);
  EXPECT_EQ(folders.baseFolder, root / "inst");
  EXPECT_EQ(folders.databasePath, root / "config" / "Brackle" / "Glimmerbox.sqlite");
}

// The root, which holds here/Roms, becomes the current folder, so resolving "here" against it
// would succeed. Both the environment and the registry offer that name, and both must be refused.
TEST_F(FoldersTest, RelativeNamesAreNeverResolvedAgainstTheCurrentFolder) {
  MakeBase("here");
  // The current folder belongs to the whole process, so it is put back before the test ends.
  const fs::path previous = fs::current_path();
  fs::current_path(root.Path());
  setenv("GLIMMERBOX_BASE", "here", 1);
  SetRegistry("here");
  FoldersLinux folders = At("inst/glimcli");
  fs::path programFolder, programPath;
  // EXPECT is used instead of ASSERT so that a failure still reaches the line that restores the
  // current folder.
  EXPECT_FALSE(folders.Initialise(kKey, programFolder, programPath, false));
  EXPECT_FALSE(folders.InitialiseFromRegistry(kKey));
  fs::current_path(previous);
  EXPECT_EQ(folders.AppMode, 0);
}

// The program sits in inst/bin, so the base is one level up and differs from the program's own
// folder. The last argument of Initialise decides whether the process moves there.
TEST_F(FoldersTest, CurrentFolderMovesToTheBaseOnlyWhenAsked) {
  MakeBase("inst");
  const fs::path previous = fs::current_path();
  fs::path programFolder, programPath;
  ASSERT_TRUE(At("inst/bin/glimcli").Initialise(kKey, programFolder, programPath, false));
  EXPECT_EQ(fs::current_path(), previous);
  ASSERT_TRUE(At("inst/bin/glimcli").Initialise(kKey, programFolder, programPath, true));
  // Both sides are made canonical because the system reports the current folder with links
  // resolved, while the temporary root may be reached through one.
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(root / "inst"));
  fs::current_path(previous);
}

// An empty program path ends the lookup even though the registry names a usable base. The outputs
// start as "stale" to show that they are cleared and not merely left alone.
TEST_F(FoldersTest, UnknownProgramPathFindsNothing) {
  MakeBase("other");
  SetRegistry((root / "other").string());
  FoldersLinux folders([] { return fs::path(); });
  fs::path programFolder = "stale", programPath = "stale";
  EXPECT_FALSE(folders.Initialise(kKey, programFolder, programPath, false));
  EXPECT_TRUE(programFolder.empty());
  EXPECT_TRUE(programPath.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"[FLDW] Base folder: \"\", AppMode:0"}));
}

TEST_F(FoldersTest, RegistryOnlyLookupIgnoresThePortableFolder) {
  MakeBase("inst");
  FoldersLinux folders = At("inst/glimcli");
  // The Roms folder beside the program would satisfy Initialise, but this call must not look
  // there.
  EXPECT_FALSE(folders.InitialiseFromRegistry(kKey));

  MakeBase("other");
  SetRegistry((root / "other").string());
  EXPECT_TRUE(folders.InitialiseFromRegistry(kKey));
  EXPECT_EQ(folders.AppMode, 1);
  EXPECT_EQ(folders.baseFolder, root / "other");

  // Once set, a second call only logs.
  SetRegistry((root / "inst").string());
  // The earlier calls have logged too, and the comparison below is for the next call alone.
  log.clear();
  EXPECT_TRUE(folders.InitialiseFromRegistry(kKey));
  // The registry now names inst, which also has a Roms folder, so keeping the old base shows that
  // no new lookup took place.
  EXPECT_EQ(folders.baseFolder, root / "other");
  EXPECT_EQ(log, (std::vector<std::string>{"[FLDW] Base folder: \"" + (root / "other").string() +
                                           "\", AppMode:1"}));
}

// A program in PREFIX/bin with the data folder PREFIX/share/glimmerbox2: the
// shipped files come from there, the user's ROMs and states from the user's
// data folder, and a ROM the user has not put there from the shipped Roms.
TEST_F(FoldersTest, AnInstalledCopyFindsItsDataFolderAndTheUsersRoms) {
  const fs::path data = root / "prefix" / "share" / "glimmerbox2";
  fs::create_directories(data / "Roms");
  // Follows from XDG_DATA_HOME, which SetUp points at the data folder under the root.
  const fs::path user = root / "data" / "glimmerbox2";
  FoldersLinux folders = At("prefix/bin/Glimmerbox2");
  fs::path programFolder, programPath;
  ASSERT_TRUE(folders.Initialise(kKey, programFolder, programPath, false));
  EXPECT_EQ(folders.AppMode, 1);
  EXPECT_EQ(folders.baseFolder, user);
  EXPECT_EQ(folders.romsFolder, user / "Roms");
  EXPECT_EQ(folders.statesFolder, user / "States");
  EXPECT_EQ(folders.scriptsFolder, data / "Scripts");
  EXPECT_EQ(folders.userScriptsFolder, user / "Scripts");
  EXPECT_EQ(folders.snapshotsFolder, data / "Snapshots");
  EXPECT_EQ(folders.installedRomsFolder, data / "Roms");
  EXPECT_EQ(folders.databasePath, root / "config" / "Brackle" / "Glimmerbox.sqlite");
  EXPECT_FALSE(fs::exists(user));  // made by the user, when adding ROMs

  fs::create_directories(user / "Roms");
  // With the same name in both folders, the user's file must win over the shipped one.
  testsupport::WriteAll(user / "Roms" / "both.rom", {1});
  testsupport::WriteAll(data / "Roms" / "both.rom", {2});
  testsupport::WriteAll(data / "Roms" / "shipped.rom", {3});
  EXPECT_EQ(folders.RomFile("both.rom"), user / "Roms" / "both.rom");
  EXPECT_EQ(folders.RomFile("shipped.rom"), data / "Roms" / "shipped.rom");
  // A ROM found in neither place still gives a path, the one in the user's folder, so a returned
  // path does not prove that the file exists.
  EXPECT_EQ(folders.RomFile("missing.rom"), user / "Roms" / "missing.rom");

  // Any other kind of copy reads its own Roms folder only.
  folders.SetBaseFolder(root / "prefix", Folders::kPortable);
  // The earlier lookup had filled both fields, so changing the kind of copy has to empty them. The
  // shipped folder then no longer serves as a fallback, and the name resolves under prefix/Roms
  // although no such file exists.
  EXPECT_TRUE(folders.installedRomsFolder.empty());
  EXPECT_TRUE(folders.userScriptsFolder.empty());
  EXPECT_EQ(folders.RomFile("shipped.rom"), root / "prefix" / "Roms" / "shipped.rom");
}

// The program in prefix/bin could also take prefix as its base, one level up, because that has a
// Roms folder. The installed data folder counts here without a Roms folder of its own.
TEST_F(FoldersTest, AnInstalledCopyComesAfterTheEnvironmentAndBeforeParentFolders) {
  fs::create_directories(root / "prefix" / "share" / "glimmerbox2");
  MakeBase("prefix");  // a parent folder with Roms
  MakeBase("env");
  const struct {
    const char* name;
    const char* environment;
    const char* base;
  } cases[] = {
      {"environment first", "$ROOT/env", "env"},
      {"then the installed copy", nullptr, "data/glimmerbox2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.environment != nullptr)
      setenv("GLIMMERBOX_BASE", Expand(c.environment).c_str(), 1);
    else
      unsetenv("GLIMMERBOX_BASE");
    FoldersLinux folders = At("prefix/bin/glimcli");
    fs::path programFolder, programPath;
    ASSERT_TRUE(folders.Initialise(kKey, programFolder, programPath, false));
    EXPECT_EQ(folders.baseFolder, root / c.base);
  }
}

TEST_F(FoldersTest, ALinkToARomsFolderCounts) {
  fs::create_directories(root / "shared" / "Roms");
  fs::create_directories(root / "inst");
  fs::create_directory_symlink(root / "shared" / "Roms", root / "inst" / "Roms");
  EXPECT_TRUE(FoldersLinux::HasRomsFolder(root / "inst"));
  // Removes the target but leaves the link, so the second check follows a link that leads nowhere.
  fs::remove_all(root / "shared");
  EXPECT_FALSE(FoldersLinux::HasRomsFolder(root / "inst"));  // a dangling link does not
}

}  // namespace
