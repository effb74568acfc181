// The list tables of ConfigSerialiser: recent lists, snippets, watch
// expressions, input profiles, window placements, shown messages, ROM
// choices, memory tabs, peripherals per model and per-file customisations.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

#include "DatabaseTestSupport.h"
#include "foundation/ConfigSerialiser.h"
#include "foundation/InputProfileStore.h"

namespace {

using dbtest::QueryCount;
using dbtest::QueryRows;
using Rows = std::vector<std::string>;

// Stands in for the peripherals' profile manager: profiles by name, their
// controller entries by controller name, three selected names.
class ProfileStore final : public InputProfileStore {
 public:
  void Reset() override {
    entries.clear();
    selected = {"Default", "Default", "Default"};
    changed = true;
  }
  std::string& SelectedProfileName(int slot) override { return selected[static_cast<std::size_t>(slot)]; }
  bool RestoreEntry(const Row& row, bool isController) override {
    Row stored = row;
    // Marks how the keys were read, as the manager parses them differently.
    stored.keys = (isController ? "pad:" : "keys:") + row.keys;
    entries[{row.profileName, row.controllerName}] = stored;
    return true;
  }
  std::vector<Row> Entries() const override {
    std::vector<Row> rows;
    for (const auto& [key, row] : entries) {
      Row written = row;
      written.keys = row.keys.substr(row.keys.find(':') + 1);
      rows.push_back(written);
    }
    return rows;
  }
  bool Changed() const override { return changed; }
  void SetChanged(bool value) override { changed = value; }

  std::map<std::pair<std::string, std::string>, Row> entries;
  std::array<std::string, 3> selected{"Default", "Default", "Default"};
  bool changed = false;
};

class ConfigSerialiserListsTest : public dbtest::DatabaseFixture {
 protected:
  void SetUp() override { OpenDatabase(); }

  bool Write(SettingsStore& from, std::int32_t part = ConfigSerialiser::kPartAll) {
    return ConfigSerialiser(from, &database.connection, &profiles).Write(part);
  }
  bool Read(SettingsStore& into) {
    into.AppMode = 1;
    return ConfigSerialiser(into, &database.connection, &readProfiles).Read();
  }
  void Exec(const std::string& sql) { ASSERT_EQ(database.connection.Exec(sql.c_str()), SQLITE_OK) << sql; }
  Rows Select(const std::string& sql) { return QueryRows(database.connection, sql); }
  // Makes one table refuse rows that match a condition, as a damaged or
  // locked table would, part-way through a rewrite.
  void Refuse(const std::string& table, const std::string& condition) {
    Exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " + condition +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }

  ProfileStore profiles;
  ProfileStore readProfiles;
  dbtest::LogCapture log;
};

// Fills every collection with something other than the defaults.
void FillCollections(SettingsStore& s, ProfileStore& profiles) {
  s.RecentTapes.AddToFront("/games/b.tzx");
  s.RecentTapes.AddToFront("/games/a.tzx");
  s.RecentArchives.AddToFront("/archive");
  s.TextList7.Append("first");
  s.TextList7.Append("second");
  s.Snippets[0] = {"Mine", "print(1)"};
  s.SnippetsChanged = true;
  s.WatchExpressions = {"pc", "(hl)"};
  s.WatchExpressionsChanged = true;
  s.WindowPlacements[3] = {10, 20, 300, 400, 2, false, true};
  s.MessagesShown = {7, 3};
  s.MessagesShownChanged = true;
  s.ROMs[2].romPath = "/roms/128-1.rom";
  s.ROMs[2].useROM = true;
  s.ROMs[2].symbolType = 2;
  s.ROMs[2].changed = true;
  MemoryTabSettings tab;
  tab.tabName = "Screen";
  tab.expression = "16384";
  tab.address = 0x4000;
  tab.follow = true;
  tab.changed = true;
  s.MemoryTabs[1] = tab;
  s.SetModelPeripherals(Model::spectrum_128k, 0x28);
  s.SetModelPeripherals(Model::zx81, 0);
  s.SetSnapCustom({"0123abcd", "game.z80", Model::spectrum_plus3, 4, "Pad", true});
  profiles.Reset();
  profiles.selected = {"Arcade", "Default", "Arcade"};
  profiles.RestoreEntry({"Arcade", "Glimmerbox Keyboard", 5, "2024-01-01T00:00:00Z", "O,P,Q,A,M"}, false);
  profiles.RestoreEntry({"Arcade", "USB Pad", 6, "2024-01-02T00:00:00Z", "Fire,Space"}, true);
}

TEST_F(ConfigSerialiserListsTest, EveryCollectionRoundTrips) {
  FillCollections(settings, profiles);
  ASSERT_TRUE(Write(settings));
  EXPECT_EQ(Select("SELECT * FROM recent ORDER BY rec_type, rec_order"),
            (Rows{"7|1|first", "7|2|second", "8|1|/games/a.tzx", "8|2|/games/b.tzx", "15|1|/archive"}));
  EXPECT_EQ(Select("SELECT * FROM peripherals"), Rows{"2|40"});  // a model without add-ons has no row

  SettingsStore back;
  ASSERT_TRUE(Read(back));
  EXPECT_EQ(back.RecentTapes.Entries(), settings.RecentTapes.Entries());
  EXPECT_EQ(back.RecentArchives.Entries(), settings.RecentArchives.Entries());
  EXPECT_EQ(Rows(back.TextList7.begin(), back.TextList7.end()), (Rows{"first", "second"}));
  EXPECT_EQ(back.Snippets[0].name, "Mine");
  EXPECT_EQ(back.Snippets[0].code, "print(1)");
  EXPECT_EQ(back.Snippets[1].code, settings.Snippets[1].code);
  EXPECT_EQ(back.WatchExpressions, (Rows{"pc", "(hl)"}));
  const WindowPlacement& window = back.WindowPlacements[3];
  EXPECT_EQ(std::vector<int>({window.x, window.y, window.width, window.height, window.state}),
            std::vector<int>({10, 20, 300, 400, 2}));
  EXPECT_TRUE(window.loaded);
  EXPECT_FALSE(back.WindowPlacements[4].loaded);
  EXPECT_EQ(back.MessagesShown, (std::set<std::int32_t>{3, 7}));
  EXPECT_EQ(back.ROMs[2].romPath, "/roms/128-1.rom");
  EXPECT_TRUE(back.ROMs[2].useROM);
  EXPECT_EQ(back.ROMs[2].symbolType, 2);
  ASSERT_EQ(back.MemoryTabs.count(1), 1u);
  EXPECT_EQ(back.MemoryTabs[1].tabName, "Screen");
  EXPECT_EQ(back.MemoryTabs[1].address, 0x4000);
  EXPECT_TRUE(back.MemoryTabs[1].follow);
  EXPECT_EQ(back.ModelPeripherals.at(Model::spectrum_128k), 0x28u);
  EXPECT_EQ(back.SnapCustoms, settings.SnapCustoms);
  EXPECT_EQ(readProfiles.selected, profiles.selected);
  ASSERT_EQ(readProfiles.entries.size(), 2u);
  // The keyboard's keys are read as a keyboard's, the pad's as a controller's.
  EXPECT_EQ(readProfiles.entries.at({"Arcade", "Glimmerbox Keyboard"}).keys, "keys:O,P,Q,A,M");
  EXPECT_EQ(readProfiles.entries.at({"Arcade", "USB Pad"}).keys, "pad:Fire,Space");
  EXPECT_EQ(readProfiles.entries.at({"Arcade", "USB Pad"}).emulatedJoystick, 6);

  // After a read nothing is marked changed...
  EXPECT_FALSE(back.RecentTapes.changed || back.TextList7.changed || back.SnippetsChanged ||
               back.WatchExpressionsChanged || back.MessagesShownChanged || back.ModelPeripheralsChanged ||
               back.SnapCustomsChanged || back.ROMs[2].changed || back.MemoryTabs[1].changed ||
               back.WindowPlacements[3].changed || readProfiles.changed);
  // ...so writing everything touches only the key/value table.
  for (const char* table : {"recent", "snippet", "watch", "profile", "windows", "messages_shown", "rom",
                            "dbgmemorytab", "peripherals", "snapcustom"})
    Exec(std::string("CREATE TRIGGER untouched_") + table + " BEFORE DELETE ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'touched'); END;");
  for (const char* table : {"windows", "rom"})
    Refuse(table, "1");
  EXPECT_TRUE(ConfigSerialiser(back, &database.connection, &readProfiles).Write(ConfigSerialiser::kPartAll));
}

TEST_F(ConfigSerialiserListsTest, ARewriteThatFailsPartWayKeepsTheOldRowsAndItsFlag) {
  settings.WatchExpressions = {"old"};
  settings.WatchExpressionsChanged = true;
  ASSERT_TRUE(Write(settings));

  settings.WatchExpressions = {"new", "boom", "later"};
  settings.WatchExpressionsChanged = true;
  settings.Snippets[4].name = "Changed";
  settings.SnippetsChanged = true;
  Refuse("watch", "NEW.wat_expression='boom'");
  EXPECT_FALSE(Write(settings));
  // The watch table is not left empty, and the list will be written again.
  EXPECT_EQ(Select("SELECT wat_num, wat_expression FROM watch"), Rows{"1|old"});
  EXPECT_TRUE(settings.WatchExpressionsChanged);
  // The other tables of the same write are stored.
  EXPECT_FALSE(settings.SnippetsChanged);
  EXPECT_EQ(Select("SELECT snp_name FROM snippet WHERE snp_num=5"), Rows{"Changed"});

  Exec("DROP TRIGGER refuse_watch;");
  EXPECT_TRUE(Write(settings));
  EXPECT_EQ(Select("SELECT wat_expression FROM watch ORDER BY wat_num"), (Rows{"new", "boom", "later"}));
  EXPECT_FALSE(settings.WatchExpressionsChanged);
}

TEST_F(ConfigSerialiserListsTest, ARecordWhoseRowWasNotStoredStaysChanged) {
  for (const std::size_t type : {2u, 3u}) {
    settings.ROMs[type].romPath = "/roms/" + std::to_string(type) + ".rom";
    settings.ROMs[type].changed = true;
  }
  settings.WindowPlacements[1].changed = settings.WindowPlacements[2].changed = true;
  Refuse("rom", "NEW.rom_type=3");
  Refuse("windows", "NEW.win_id=1");
  EXPECT_FALSE(Write(settings));
  EXPECT_FALSE(settings.ROMs[2].changed);
  EXPECT_TRUE(settings.ROMs[3].changed);
  EXPECT_TRUE(settings.WindowPlacements[1].changed);
  EXPECT_FALSE(settings.WindowPlacements[2].changed);
  EXPECT_EQ(Select("SELECT rom_type, rom_romfile FROM rom"), Rows{"2|/roms/2.rom"});
  EXPECT_EQ(Select("SELECT win_id FROM windows"), Rows{"2"});
}

TEST_F(ConfigSerialiserListsTest, AFailedCommitStoresNothingAndClearsNoFlag) {
  // A deferred foreign key is checked only at COMMIT, which then fails.
  Exec("PRAGMA foreign_keys=ON;");
  Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY);"
       "CREATE TABLE child(id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER orphan AFTER INSERT ON messages_shown BEGIN INSERT INTO child VALUES (99); END;");
  settings.MessagesShown = {1};
  settings.MessagesShownChanged = true;
  settings.RecentTapes.AddToFront("/games/a.tzx");
  EXPECT_FALSE(Write(settings));
  EXPECT_NE(sqlite3_get_autocommit(database.connection.db), 0);
  EXPECT_TRUE(settings.MessagesShownChanged);
  EXPECT_TRUE(settings.RecentTapes.changed);
  EXPECT_TRUE(settings.SnippetsChanged);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig"), 0);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM recent"), 0);
}

TEST_F(ConfigSerialiserListsTest, RecentListsKeepTheirLimits) {
  // Twelve tape rows with a duplicate among the first three.
  for (int order = 1; order <= 12; ++order) {
    const int name = order == 3 ? 1 : order;
    Exec("INSERT INTO recent VALUES (8, " + std::to_string(order) + ", '/t/" + std::to_string(name) + ".tap');");
  }
  const std::string longText(5000, 'x');
  const std::string exact(4096, 'y');
  Exec("INSERT INTO recent VALUES (7, 1, '" + longText + "'), (7, 2, '" + exact + "'), (7, 3, NULL);");
  for (int order = 1; order <= 25; ++order)
    Exec("INSERT INTO recent VALUES (9, " + std::to_string(order) + ", 'text " + std::to_string(order) + "');");
  Exec("INSERT INTO guiconfig VALUES ('Muted', 0);");

  ASSERT_TRUE(Read(settings));
  Rows tapes;
  for (const auto& path : settings.RecentTapes.Entries()) tapes.push_back(path.string());
  EXPECT_EQ(tapes, (Rows{"/t/1.tap", "/t/2.tap", "/t/4.tap", "/t/5.tap", "/t/6.tap", "/t/7.tap", "/t/8.tap",
                         "/t/9.tap", "/t/10.tap", "/t/11.tap"}));
  ASSERT_EQ(settings.TextList7.Size(), 2u);
  const std::string note = "--Truncated as was 5000 bytes in length:";
  EXPECT_EQ(settings.TextList7[0], note + std::string(4096 - note.size(), 'x'));
  EXPECT_EQ(settings.TextList7[1], exact);
  ASSERT_EQ(settings.TextList9.Size(), 20u);
  EXPECT_EQ(settings.TextList9[0], "text 6");

  settings.RecentTapes.AddToFront("/t/4.tap");
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartRecentLists));
  const Rows rows = Select("SELECT rec_order || ' ' || rec_filename FROM recent WHERE rec_type=8 ORDER BY rec_order");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), "1 /t/4.tap");
  EXPECT_EQ(rows.back(), "10 /t/11.tap");
  // The untouched text lists keep their rows.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM recent WHERE rec_type=9"), 25);
}

// Two programs that read the list, then each load a file: the second write
// keeps the first one's entry, and a removal is made on the stored list too.
TEST_F(ConfigSerialiserListsTest, RecentListWritesMergeWhatAnotherProgramStoredMeanwhile) {
  Exec("INSERT INTO recent VALUES (8, 1, '/t/old.tap'), (8, 2, '/t/gone.tap');"
       "INSERT INTO guiconfig VALUES ('Muted', 0);");
  ASSERT_TRUE(Read(settings));
  // Meanwhile another program stored its own load at the front.
  Exec("DELETE FROM recent WHERE rec_type=8;"
       "INSERT INTO recent VALUES (8, 1, '/t/theirs.tap'), (8, 2, '/t/old.tap'), (8, 3, '/t/gone.tap');");
  settings.RecentTapes.AddToFront("/t/mine.tap");
  settings.RecentTapes.Remove("/t/gone.tap");
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartRecentLists));
  EXPECT_EQ(Select("SELECT rec_filename FROM recent WHERE rec_type=8 ORDER BY rec_order"),
            (Rows{"/t/mine.tap", "/t/theirs.tap", "/t/old.tap"}));
  // The list in memory is now what was stored, and nothing is pending.
  EXPECT_FALSE(settings.RecentTapes.changed);
  EXPECT_EQ(settings.RecentTapes.Size(), 3u);
  Exec("DELETE FROM recent WHERE rec_type=8;");
  settings.RecentTapes.AddToFront("/t/again.tap");
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartRecentLists));
  EXPECT_EQ(Select("SELECT rec_filename FROM recent WHERE rec_type=8 ORDER BY rec_order"), (Rows{"/t/again.tap"}));
}

// Loading the file that already heads the list (a loop that lists one file
// again and again) leaves the table as it is: no row is written, so the
// commit has nothing to sync. A list that does change is still written.
TEST_F(ConfigSerialiserListsTest, RecentListThatStoresNothingNewWritesNoRow) {
  Exec("INSERT INTO recent VALUES (8, 1, '/t/a.tap'), (8, 2, '/t/b.tap');"
       "INSERT INTO guiconfig VALUES ('Muted', 0);");
  ASSERT_TRUE(Read(settings));
  settings.RecentTapes.AddToFront("/t/a.tap");
  ASSERT_TRUE(settings.RecentTapes.changed);
  const int before = sqlite3_total_changes(database.connection.db);
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartRecentLists));
  EXPECT_EQ(sqlite3_total_changes(database.connection.db), before);
  EXPECT_FALSE(settings.RecentTapes.changed);
  EXPECT_EQ(Select("SELECT rec_filename FROM recent WHERE rec_type=8 ORDER BY rec_order"),
            (Rows{"/t/a.tap", "/t/b.tap"}));

  settings.RecentTapes.AddToFront("/t/b.tap");
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartRecentLists));
  EXPECT_GT(sqlite3_total_changes(database.connection.db), before);
  EXPECT_EQ(Select("SELECT rec_filename FROM recent WHERE rec_type=8 ORDER BY rec_order"),
            (Rows{"/t/b.tap", "/t/a.tap"}));
}

TEST_F(ConfigSerialiserListsTest, RowsOutsideTheirRangeAreIgnored) {
  Exec("INSERT INTO guiconfig VALUES ('Muted', 0);"
       "INSERT INTO snippet VALUES (0, 0, 'zero', 'x'), (0, 11, 'eleven', 'x'), (1, 2, 'other type', 'x'),"
       "  (0, 3, 'Three', 'code 3'), (0, 4, NULL, 'x');"
       "INSERT INTO watch VALUES (2, ' \t(ix+2) \r\n', NULL, NULL), (1, '   ', NULL, NULL), (3, NULL, NULL, NULL);"
       "INSERT INTO windows VALUES (16, 1, 1, 1, 1, 1), (-1, 1, 1, 1, 1, 1), (15, 5, 6, 7, 8, 0);"
       "INSERT INTO rom VALUES (21, 1, '/r', 0, 0, '/s', 0, '/l'), (4, 1, '/r', 0, 0, '/s', 0, NULL),"
       "  (256, 1, '/wrapped', 0, 0, '/s', 0, '/l');"
       "INSERT INTO dbgmemorytab VALUES (0, 1, 'e', 0, '', '', '', 'zero'), (2, 1, 'e', 0, '', '', NULL, 'null'),"
       "  (3, 70000, 'e', 1, 'f', 'r', 'c', 'three');"
       "INSERT INTO profile VALUES ('P', 'Pad', 5, '2024', ''), ('P', 'Pad', 5, '', 'keys'),"
       "  ('P', 'Glimmerbox Keyboard', 0, '2024', 'K');");
  ASSERT_TRUE(Read(settings));

  EXPECT_EQ(settings.Snippets[2].name, "Three");
  EXPECT_EQ(settings.Snippets[3].name, "Print Address And r/w Value (Breakpoints)");  // default kept
  EXPECT_EQ(settings.WatchExpressions, (Rows{"", "(ix+2)"}));
  EXPECT_FALSE(settings.WindowPlacements[0].loaded);
  EXPECT_TRUE(settings.WindowPlacements[15].loaded);
  EXPECT_EQ(settings.WindowPlacements[15].width, 7);
  EXPECT_TRUE(settings.ROMs[0].romPath.empty());
  EXPECT_TRUE(settings.ROMs[4].romPath.empty());
  ASSERT_EQ(settings.MemoryTabs.size(), 1u);
  EXPECT_EQ(settings.MemoryTabs.at(3).address, 70000 & 0xFFFF);
  EXPECT_EQ(readProfiles.entries.size(), 1u);

  // Writing the snippets leaves exactly this program's ten rows.
  settings.SnippetsChanged = true;
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartSnippets));
  EXPECT_EQ(Select("SELECT count(*), min(snp_num), max(snp_num), max(snp_type) FROM snippet"), Rows{"10|1|10|0"});
}

TEST_F(ConfigSerialiserListsTest, AModelWithoutAddOnsLosesItsRow) {
  settings.SetModelPeripherals(Model::spectrum_48k, 8);
  ASSERT_TRUE(Write(settings));
  EXPECT_EQ(Select("SELECT * FROM peripherals"), Rows{"1|8"});
  settings.SetModelPeripherals(Model::spectrum_48k, 0);
  ASSERT_TRUE(Write(settings));
  EXPECT_EQ(Select("SELECT * FROM peripherals"), Rows{});
}

TEST_F(ConfigSerialiserListsTest, ProfilesAndTheirKeysAreWrittenOnlyWhenChanged) {
  ASSERT_TRUE(Write(settings));
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key LIKE 'Controller%'"), 0);
  // Until the profiles change, every read warns about their three keys and
  // stores nothing.
  SettingsStore back;
  log.Clear();
  ASSERT_TRUE(Read(back));
  EXPECT_EQ(log.Lines(), (Rows{"[CSBS] Couldn't query config key: ControllerKeyProfile",
                               "[CSBS] Couldn't query config key: ControllerP1Profile",
                               "[CSBS] Couldn't query config key: ControllerP2Profile"}));
  EXPECT_EQ(log.LevelOf("[CSBS] Couldn't query config key: ControllerP1Profile"), 1);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key LIKE 'Controller%'"), 0);
  ASSERT_TRUE(Write(back));
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key LIKE 'Controller%'"), 0);

  FillCollections(settings, profiles);
  ASSERT_TRUE(Write(settings, ConfigSerialiser::kPartInputProfiles));
  EXPECT_FALSE(profiles.changed);
  EXPECT_EQ(Select("SELECT cfg_key, cfg_value FROM guiconfig WHERE cfg_key LIKE 'Controller%' ORDER BY cfg_key"),
            (Rows{"ControllerKeyProfile|Arcade", "ControllerP1Profile|Default", "ControllerP2Profile|Arcade"}));
  EXPECT_EQ(Select("SELECT * FROM profile ORDER BY prf_ctrl_name"),
            (Rows{"Arcade|Glimmerbox Keyboard|5|2024-01-01T00:00:00Z|O,P,Q,A,M",
                  "Arcade|USB Pad|6|2024-01-02T00:00:00Z|Fire,Space"}));
  EXPECT_TRUE(settings.RecentTapes.changed);  // another part's list is left alone
  // Once stored, the keys are found.
  log.Clear();
  ASSERT_TRUE(Read(back));
  EXPECT_EQ(log.Lines(), Rows{});
}

// A new database, for the front end and for the screensaver: the first read
// warns about every key, the three selection keys among them, and returns
// false; the defaults it stores (the front end at once, the screensaver by
// the Write that follows its import) leave the selection keys out, so the
// next read returns true and warns about those three alone.
TEST_F(ConfigSerialiserListsTest, ANewDatabaseWarnsAboutEveryKeyThenAboutTheSelectionKeys) {
  const Rows selectionWarnings{"[CSBS] Couldn't query config key: ControllerKeyProfile",
                               "[CSBS] Couldn't query config key: ControllerP1Profile",
                               "[CSBS] Couldn't query config key: ControllerP2Profile"};
  for (const int appMode : {1, 2}) {
    SCOPED_TRACE(appMode);
    const std::string table = appMode == 2 ? "configuration" : "guiconfig";
    Exec("DELETE FROM " + table + " WHERE cfg_key <> 'created by';");
    SettingsStore fresh;
    fresh.AppMode = appMode;
    {
      ConfigSerialiser serialiser(fresh, &database.connection, &readProfiles);
      log.Clear();
      EXPECT_FALSE(serialiser.Read());
      for (const char* key : {"PlayTime", "EmulationSpeedPercent", "ControllerKeyProfile", "ControllerP1Profile",
                              "ControllerP2Profile"})
        EXPECT_EQ(log.LevelOf(std::string("[CSBS] Couldn't query config key: ") + key), 1) << key;
      EXPECT_EQ(log.CountStartingWith("[CSBS] Couldn't query config key: "), log.Lines().size());
      EXPECT_GT(log.Lines().size(), 160u);
      if (appMode == 2) {
        EXPECT_EQ(Select("SELECT cfg_key FROM configuration"), Rows{"created by"});
        ASSERT_TRUE(serialiser.Write(ConfigSerialiser::kPartAll));
      }
    }
    EXPECT_EQ(Select("SELECT cfg_value FROM " + table + " WHERE cfg_key='PlayTime'"), Rows{"120"});
    EXPECT_EQ(Select("SELECT cfg_key FROM " + table + " WHERE cfg_key LIKE 'Controller%Profile'"), Rows{});
    EXPECT_EQ(Select("SELECT * FROM profile"), Rows{});
    log.Clear();
    EXPECT_TRUE(ConfigSerialiser(fresh, &database.connection, &readProfiles).Read());
    EXPECT_EQ(log.Lines(), selectionWarnings);
  }
}

// One known key is settings enough: the read returns true, every other
// setting keeps its default, and nothing is written, neither the defaults
// nor the selection keys.
TEST_F(ConfigSerialiserListsTest, ATableHoldingOneKnownKeyIsReadAndLeftAsItIs) {
  for (const int appMode : {1, 2}) {
    SCOPED_TRACE(appMode);
    const std::string table = appMode == 2 ? "configuration" : "guiconfig";
    Exec("DELETE FROM " + table + " WHERE cfg_key <> 'created by'; INSERT INTO " + table +
         " VALUES ('PlayTime', 30);");
    const Rows before = Select("SELECT * FROM " + table + " ORDER BY cfg_key");
    SettingsStore fresh;
    fresh.AppMode = appMode;
    log.Clear();
    EXPECT_TRUE(ConfigSerialiser(fresh, &database.connection, &readProfiles).Read());
    EXPECT_EQ(fresh.PlayTime, 30);
    EXPECT_EQ(fresh.EmulationSpeedPercent, SettingsStore().EmulationSpeedPercent);
    EXPECT_FALSE(log.Contains("[CSBS] Couldn't query config key: PlayTime"));
    EXPECT_TRUE(log.Contains("[CSBS] Couldn't query config key: ControllerKeyProfile"));
    EXPECT_EQ(Select("SELECT * FROM " + table + " ORDER BY cfg_key"), before);
    for (const char* other : {"snippet", "snapcustom", "profile"})
      EXPECT_EQ(QueryCount(database.connection, std::string("SELECT count(*) FROM ") + other), 0) << other;
  }
}

}  // namespace
