// The Rafflo archive catalogue: folder scans into the catalogue, random
// hand-outs without repeats, lookups by position and by search pattern.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "DatabaseTestSupport.h"
#include "foundation/Folders.h"

namespace {

using dbtest::QueryCount;
using dbtest::QueryRows;

// Runs archive scans over a small file tree made for each test and compares the results as
// counters, table rows and log lines. A scan happens in InitialiseRafflo or, without that call, at
// the first lookup, so a test lays out its files and settings before either. Rescans go through
// OpenAgain, which stands for the next process using the same database file. The constructor
// points the process-wide snapshots folder into the test's own directory and the destructor puts
// it back.
class DatabaseArchiveTest : public dbtest::DatabaseFixture {
 protected:
  DatabaseArchiveTest() {
    // Folders is one object for the whole process: without saving and restoring the value, later
    // tests would inherit this test's folder.
    savedSnapshots_ = Folders::Instance().snapshotsFolder;
    Folders::Instance().snapshotsFolder = dir / "Snapshots";
    std::filesystem::create_directories(dir / "Snapshots");
    settings.ArchiveFolder = archive.wstring();
    // With this off, the snapshots folder is scanned only as a fallback, so files put there do not
    // disturb the counts of the main folder.
    settings.IncludeDefaultArchive = false;
  }
  ~DatabaseArchiveTest() override { Folders::Instance().snapshotsFolder = savedSnapshots_; }

  // Makes missing parent folders first, since an ofstream cannot. The content is no real snapshot:
  // the catalogue goes by name and file type, so "data" is enough.
  std::filesystem::path Touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "data";
    return path;
  }
  std::string Quoted(const std::filesystem::path& path) { return fmt::format("\"{}\"", path.string()); }
  // Counts set 1, the one the fixture's program writes to; rows of another program's set would not
  // show here.
  int Rows() { return QueryCount(database.connection, "SELECT count(*) FROM archive WHERE arc_set=1"); }
  // Reduces the hits to bare file names in a set, so order does not matter, but a file listed
  // twice would go unnoticed. Duplicates have to be checked with Rows() or availableCount.
  std::set<std::string> Found(const std::string& pattern) {
    std::vector<ArchiveEntry> found;
    database.FindInArchive(found, pattern);
    std::set<std::string> names;
    for (const ArchiveEntry& entry : found) names.insert(std::filesystem::path(entry.name).filename().string());
    return names;
  }

  const std::filesystem::path archive = dir / "archive";
  dbtest::LogCapture log;

 private:
  std::filesystem::path savedSnapshots_;
};

TEST_F(DatabaseArchiveTest, AScanTakesLoadableFilesAndHonoursExclusionMarkers) {
  // Five of these count: a.z80, B.SNA, sub/c.tap, sub/deep/d.TZX and g.z80. Extensions match in
  // either case, and the marker in skip also covers skip/inner.
  for (const char* name : {"a.z80", "B.SNA", "readme.txt", "noext", "sub/c.tap", "sub/deep/d.TZX",
                           "skip/.GlimmerboxExcludeMe", "skip/e.z80", "skip/inner/f.z80",
                           ".GlimmerboxExcludeMe/g.z80",  // a folder of that name excludes nothing
                           "pack.zip"})
    Touch(archive / name);
  const std::filesystem::path other = dir / "other";
  // A marker directly in an additional archive folder excludes that whole folder, so h.z80 is
  // missing from the count of 5.
  Touch(other / ".GlimmerboxExcludeMe");
  Touch(other / "h.z80");
  settings.RecentArchives.AddToFront(other);

  OpenDatabase();
  ASSERT_TRUE(database.InitialiseRafflo());
  EXPECT_EQ(database.availableCount, 5);
  EXPECT_EQ(Rows(), 5);
  // Compares the full list, so the order matters and an extra line fails the test. The skip folder
  // within the main archive is excluded without a line of its own.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "[RFL3] Scanning the main archive folder: " + Quoted(archive),
                             "[RFL3] Scanning additional archive folder: " + Quoted(other),
                             "[RFL3] Excluding following folder from Rafflo: " + Quoted(other),
                             "[RFL3] 5 files total, 5 added, 0 no longer in archive",
                             "[RFL3] There are 5 available snapshots.",
                         }));
  // The scan gathers its files in an attached in-memory database named "live"; a count of 0 shows
  // that it was detached afterwards.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM pragma_database_list WHERE name='live'"), 0);

  // Zip archives count only when asked for; the next process scans again.
  settings.IncludeCompressedFilesInArchive = true;
  auto next = OpenAgain(settings);
  ASSERT_TRUE(next->InitialiseRafflo());
  EXPECT_EQ(next->availableCount, 6);
  // Only pack.zip is new. The five files already in the catalogue are recognised and not added
  // again.
  EXPECT_EQ(next->addedCount, 1);
  EXPECT_EQ(next->removedCount, 0);
}

// Only regular files are picked, a link to one included: a pipe named like a
// snapshot would hang whoever loaded it.
TEST_F(DatabaseArchiveTest, AScanListsRegularFilesOnly) {
  Touch(archive / "real.z80");
  ASSERT_EQ(::mkfifo((archive / "pipe.z80").c_str(), 0600), 0);
  // The link targets are relative, so they resolve from the archive folder where the links lie.
  // Both links have loadable extensions, and what they lead to decides.
  std::filesystem::create_symlink("real.z80", archive / "link.sna");
  std::filesystem::create_symlink("pipe.z80", archive / "pipelink.tap");
  OpenDatabase();
  ASSERT_TRUE(database.InitialiseRafflo());
  // real.z80 and link.sna lead to the same file but count as two, because entries go by path and
  // not by link target.
  EXPECT_EQ(database.availableCount, 2);
  EXPECT_EQ(Found(""), (std::set<std::string>{"real.z80", "link.sna"}));
}

TEST_F(DatabaseArchiveTest, AFileReachedThroughTwoScannedFoldersCountsOnce) {
  Touch(archive / "a.z80");
  Touch(archive / "sub/b.z80");
  Touch(dir / "Snapshots/c.z80");
  // sub lies inside the main folder, so b.z80 is reached through the main scan and through both
  // spellings of sub, yet has to give one row: a, b and c make 3.
  settings.RecentArchives.AddToFront(archive / "sub");
  settings.RecentArchives.AddToFront(archive / "sub" / "");  // the same folder, spelled with a separator
  settings.IncludeDefaultArchive = true;
  OpenDatabase();
  ASSERT_TRUE(database.InitialiseRafflo());
  EXPECT_EQ(database.availableCount, 3);
  EXPECT_EQ(Rows(), 3);
  EXPECT_TRUE(log.Contains("[RFL3] 3 files total, 3 added, 0 no longer in archive"));
  EXPECT_TRUE(log.Contains("[RFL3] Scanning the Glimmerbox snapshots folder: " + Quoted(dir / "Snapshots")));

  ArchiveEntry entry;
  EXPECT_TRUE(database.GetArchiveFileByIndex(entry, 2, false));
  // Positions start at 0, so with three files 2 is the last valid one. The entry still holds that
  // hit, and the failed lookup has to clear it.
  EXPECT_FALSE(database.GetArchiveFileByIndex(entry, 3, false));
  EXPECT_TRUE(entry.name.empty());
}

TEST_F(DatabaseArchiveTest, TheSnapshotsFolderIsScannedWhenNothingElseWasFound) {
  Touch(dir / "Snapshots/game.szx");
  // An unset folder and a missing one both lead to the fallback, and neither makes
  // InitialiseRafflo fail. The second round opens the same database file again and still counts
  // one file.
  for (const std::wstring& folder : {std::wstring(), (dir / "missing").wstring()}) {
    SCOPED_TRACE(std::filesystem::path(folder).string());
    settings.ArchiveFolder = folder;
    auto db = OpenAgain(settings);
    ASSERT_TRUE(db->InitialiseRafflo());
    EXPECT_EQ(db->availableCount, 1);
    ArchiveEntry entry;
    ASSERT_TRUE(db->SelectRandomArchiveFile(entry, true));
    EXPECT_EQ(entry.name, (dir / "Snapshots/game.szx").string());
  }
}

TEST_F(DatabaseArchiveTest, ARescanDropsVanishedFilesAndKeepsTheCountersOfTheRest) {
  const auto kept = Touch(archive / "kept.z80");
  const auto gone = Touch(archive / "gone.z80");
  OpenDatabase();
  ArchiveEntry entry;
  // Two marked picks from two files hand out each once, so kept.z80 ends with one selection
  // whichever came first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(database.SelectRandomArchiveFile(entry, true));
  database.Close();

  std::filesystem::remove(gone);
  const auto added = Touch(archive / "new/added.sna");
  // The next process scans again.
  auto next = OpenAgain(settings);
  ASSERT_TRUE(next->InitialiseRafflo());
  EXPECT_EQ(next->addedCount, 1);
  EXPECT_EQ(next->removedCount, 1);
  EXPECT_TRUE(log.Contains("[RFL3] 2 files total, 1 added, 1 no longer in archive"));

  std::vector<ArchiveEntry> listed;
  ASSERT_EQ(next->ListArchiveFiles(listed), 2);
  std::map<std::string, ArchiveEntry> byName;
  for (const auto& e : listed) byName[e.name] = e;
  // Checked before the lookups below, because operator[] would quietly insert an empty entry for a
  // missing name.
  ASSERT_EQ(byName.count(kept.string()), 1u);
  EXPECT_EQ(byName[kept.string()].selections, 1);
  EXPECT_EQ(byName[kept.string()].lastSelected.size(), 19u);
  ASSERT_EQ(byName.count(added.string()), 1u);
  EXPECT_EQ(byName[added.string()].selections, 0);
  EXPECT_EQ(byName[added.string()].lastSelected, "");
  EXPECT_EQ(byName[added.string()].dateAdded.size(), 19u);  // YYYY-MM-DD HH:MM:SS
}

TEST_F(DatabaseArchiveTest, RandomPicksHandOutEveryFileOnceBeforeStartingAgain) {
  std::set<std::string> files;
  for (const char* name : {"one.z80", "two.z80", "three.z80"}) files.insert(Touch(archive / name).string());
  OpenDatabase();
  std::set<std::string> picked;
  for (int i = 0; i < 3; ++i) {
    ArchiveEntry entry;
    ASSERT_TRUE(database.SelectRandomArchiveFile(entry, true));
    EXPECT_EQ(entry.selections, 1);
    EXPECT_FALSE(entry.lastSelected.empty());
    picked.insert(entry.name);
  }
  EXPECT_EQ(picked, files);
  // The third pick uses up the cycle without restarting it; the restart and its log line come with
  // the next pick.
  EXPECT_FALSE(log.Contains("[RFL3] All files selected. All files are eligible for selection again."));

  ArchiveEntry fourth;
  ASSERT_TRUE(database.SelectRandomArchiveFile(fourth, true));
  EXPECT_TRUE(log.Contains("[RFL3] All files selected. All files are eligible for selection again."));
  EXPECT_EQ(files.count(fourth.name), 1u);
  // A restart clears the marks but keeps the counters: every file had 1, so the fourth pick shows
  // 2.
  EXPECT_EQ(fourth.selections, 2);
  // All three marks were cleared before the fourth file was marked, which leaves one.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM archive WHERE arc_selected=1"), 1);
}

// A pick narrowed by a pattern takes the next matching file of the cycle:
// the others are passed over uncounted and keep their place, and once every
// matching file was handed out the matching ones alone start again.
TEST_F(DatabaseArchiveTest, APickNarrowedByAPatternCountsOnlyTheFileItHandsOut) {
  std::set<std::string> recordings;
  for (const char* name : {"a.z80", "bird.sna", "c.tap", "d.z80", "e.sna"}) Touch(archive / name);
  for (const char* name : {"one.rzx", "TWO.RZX"}) recordings.insert(Touch(archive / name).string());
  OpenDatabase();
  // Adds up the selections of the rows that match a condition. coalesce turns the NULL that SQL
  // gives for a sum over no rows into 0, and SQLite's LIKE ignores ASCII case, so '%.rzx' covers
  // TWO.RZX too.
  const auto sum = [&](const char* where) {
    return QueryCount(database.connection,
                      std::string("SELECT coalesce(sum(arc_selections), 0) FROM archive WHERE ") + where);
  };
  std::set<std::string> picked;
  // Two picks a round must hand out both recordings, so each has 1 selection after the first round
  // and 2 after the second, which gives the sum of 4 checked below.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    picked.clear();
    for (int i = 0; i < 2; ++i) {
      ArchiveEntry entry;
      ASSERT_TRUE(database.SelectRandomArchiveFile(entry, true, "ext:.rzx"));
      EXPECT_EQ(entry.selections, round + 1);
      picked.insert(entry.name);
    }
    EXPECT_EQ(picked, recordings);
  }
  // Without marking, the same file comes again and nothing is counted.
  ArchiveEntry first, again;
  ASSERT_TRUE(database.SelectRandomArchiveFile(first, false, "ext:.rzx"));
  ASSERT_TRUE(database.SelectRandomArchiveFile(again, false, "ext:.rzx"));
  EXPECT_EQ(first.name, again.name);
  EXPECT_EQ(sum("arc_name LIKE '%.rzx'"), 4);
  // The other files were never counted nor taken out of their cycle, which
  // no recording's new start disturbed.
  EXPECT_EQ(sum("arc_name NOT LIKE '%.rzx'"), 0);
  // By now the recordings' cycle has started again, and the two picks without marking flagged
  // nothing.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM archive WHERE arc_selected=1"), 0);
  EXPECT_FALSE(log.Contains("[RFL3] All files selected. All files are eligible for selection again."));
  // A name narrows as a search does; a pattern nothing matches finds nothing.
  ArchiveEntry entry;
  // The extensions alone would allow bird.sna, c.tap and e.sna; the word narrows them to one.
  ASSERT_TRUE(database.SelectRandomArchiveFile(entry, true, "bird ext:.sna,.tap"));
  EXPECT_EQ(entry.name, (archive / "bird.sna").string());
  EXPECT_FALSE(database.SelectRandomArchiveFile(entry, true, "ext:.szx"));
  EXPECT_TRUE(entry.name.empty());
}

TEST_F(DatabaseArchiveTest, FilesAreFoundByPositionWithOrWithoutMarking) {
  for (const char* name : {"one.z80", "two.z80", "three.z80"}) Touch(archive / name);
  OpenDatabase();
  std::set<std::string> names;
  for (std::size_t index = 0; index < 3; ++index) {
    ArchiveEntry entry;
    ASSERT_TRUE(database.GetArchiveFileByIndex(entry, index, false));
    EXPECT_EQ(entry.selections, 0);
    names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), 3u);
  ArchiveEntry entry;
  ASSERT_TRUE(database.GetArchiveFileByIndex(entry, 1, true));
  EXPECT_EQ(entry.selections, 1);
  // The loop above looked up all three positions without marking, so the single selection comes
  // from the marked lookup.
  EXPECT_EQ(QueryCount(database.connection, "SELECT sum(arc_selections) FROM archive"), 1);
}

TEST_F(DatabaseArchiveTest, ASearchMatchesPathWordsAndLowerCaseExtensions) {
  for (const char* name : {"jet/JetPac.z80", "jet/jetset.sna", "jet/jet.tap", "games/Manic.Z80",
                           "old.games/nodot.o", "it's 100%.z80"})
    Touch(archive / name);
  OpenDatabase();
  // The file's extension is lower-cased but the pattern's is not, so .z80 finds Manic.Z80 while
  // .Z80 finds nothing, as does z80 without its dot. Name words ignore case and surrounding
  // blanks, and a quote is plain text: the OR 1=1 row would list everything if it reached the SQL
  // as code. Empty items between commas are skipped, and a bare "ext:" sets no restriction.
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"ext:.z80", {"JetPac.z80", "Manic.Z80", "it's 100%.z80"}},
      {"ext:z80", {}},
      {"ext:.Z80", {}},
      {"jet ext:.sna,.z80", {"JetPac.z80", "jetset.sna"}},
      {"  JET  ", {"JetPac.z80", "jetset.sna", "jet.tap"}},
      {"it's", {"it's 100%.z80"}},
      {"100%", {"it's 100%.z80"}},
      {"pac.z80' OR 1=1 --", {}},
      {"ext:.o,,.tap", {"nodot.o", "jet.tap"}},
      {"", {"JetPac.z80", "jetset.sna", "jet.tap", "Manic.Z80", "nodot.o", "it's 100%.z80"}},
      {"ext:", {"JetPac.z80", "jetset.sna", "jet.tap", "Manic.Z80", "nodot.o", "it's 100%.z80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.pattern), c.names) << "pattern: " << c.pattern;

  // The output is appended to, never cleared.
  std::vector<ArchiveEntry> found(1);
  // The return value counts the entries added by this call, not the size of the vector, which
  // already held one.
  EXPECT_EQ(database.FindInArchive(found, "ext:.sna"), 1);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].selections, 0);
  EXPECT_FALSE(found[1].dateAdded.empty());
}

TEST(DatabaseArchivePattern, WordsAndExtensionListsAreSplitOnBlanksAndCommas) {
  // Name words are joined with single blanks wherever they stood, the lists of both "ext:" parts
  // are merged in order, and the empty item between the two commas is dropped.
  const auto [name, extensions] = Database::ParseFindPattern("  jet  ext:.sna,,.z80 set ext:.tap ");
  EXPECT_EQ(name, "jet set");
  EXPECT_EQ(extensions, (std::vector<std::string>{".sna", ".z80", ".tap"}));
  // Only the lower-case prefix names extensions.
  EXPECT_EQ(Database::ParseFindPattern("EXT:.z80").first, "EXT:.z80");
}

TEST_F(DatabaseArchiveTest, AScanThatHitsAFileSystemErrorChangesNothing) {
  Touch(archive / "a.z80");
  Touch(archive / "b.z80");
  OpenDatabase();
  ASSERT_TRUE(database.InitialiseRafflo());
  database.Close();

  // A link loop cannot be resolved: the walk stops with an error.
  Touch(archive / "sub/c.z80");
  // The tree also gains c.z80 and loses a.z80 before the failing scan, so a partly applied result
  // would show in the catalogue.
  std::filesystem::create_symlink("loop2", archive / "sub/loop1");
  std::filesystem::create_symlink("loop1", archive / "sub/loop2");
  std::filesystem::remove(archive / "a.z80");
  log.Clear();
  auto next = OpenAgain(settings);
  EXPECT_FALSE(next->InitialiseRafflo());
  // Either link may be met first, so the check uses the start both paths share. One line means the
  // walk stopped at the first error.
  EXPECT_EQ(log.CountStartingWith("[RFL3] Unable to read \"" + (archive / "sub/loop").string()), 1u);
  EXPECT_TRUE(log.Contains("[RFL3] The archive scan failed; the catalogue was left as it was."));
  // The in-memory table is gone and the catalogue is as the last good scan left it.
  EXPECT_EQ(QueryCount(next->connection, "SELECT count(*) FROM pragma_database_list WHERE name='live'"), 0);
  // These are still a.z80 and b.z80, although a.z80 is gone from the disk and c.z80 is new.
  EXPECT_EQ(QueryCount(next->connection, "SELECT count(*) FROM archive"), 2);
  ArchiveEntry entry;
  // The loop is still there, so the scan this lookup starts fails too and no pick is made from the
  // old rows.
  EXPECT_FALSE(next->SelectRandomArchiveFile(entry, true));
  EXPECT_TRUE(entry.name.empty());

  // The next lookup scans again.
  std::filesystem::remove(archive / "sub/loop1");
  ASSERT_TRUE(next->SelectRandomArchiveFile(entry, true));
  EXPECT_EQ(next->availableCount, 2);
  EXPECT_EQ(next->removedCount, 1);
  EXPECT_EQ(next->addedCount, 1);
}

TEST_F(DatabaseArchiveTest, AnUnreadableFolderFailsTheScan) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  Touch(archive / "a.z80");
  Touch(archive / "locked/b.z80");
  std::filesystem::permissions(archive / "locked", std::filesystem::perms::none);
  OpenDatabase();
  EXPECT_FALSE(database.InitialiseRafflo());
  EXPECT_TRUE(log.Contains("[RFL3] The archive scan failed; the catalogue was left as it was."));
  // a.z80 could be read, but one folder that cannot be listed keeps the whole scan out of the
  // catalogue.
  EXPECT_EQ(Rows(), 0);
  // Gives the permissions back so that the folder and its file can be deleted after the test.
  std::filesystem::permissions(archive / "locked", std::filesystem::perms::owner_all);
}

TEST_F(DatabaseArchiveTest, EachProgramKeepsItsOwnSet) {
  Touch(archive / "a.z80");
  OpenDatabase();
  ASSERT_TRUE(database.InitialiseRafflo());
  database.Close();

  // The screensaver (set 0) scans only its main folder and the snapshots.
  SettingsStore saver;
  saver.AppMode = 2;
  saver.IncludeDefaultArchive = false;
  Touch(dir / "Snapshots/s.z80");
  auto screensaver = OpenAgain(saver);
  ASSERT_TRUE(screensaver->InitialiseRafflo());
  // The screensaver's scan never meets a.z80, yet the row stays: a scan drops vanished files from
  // its own set only.
  EXPECT_EQ(QueryRows(screensaver->connection, "SELECT arc_set, arc_name FROM archive ORDER BY arc_set"),
            (std::vector<std::string>{"0|" + (dir / "Snapshots/s.z80").string(), "1|" + (archive / "a.z80").string()}));
}

}  // namespace
