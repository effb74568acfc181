/*
 * Checks how settings travel between a settings object and an SQLite database. The tests run a
 * ConfigSerialiser over the fixture's own settings or over a fresh store, then mostly look at the
 * tables with plain SQL, so that what was stored is judged apart from the code that reads it back.
 * The captured log is a second witness, since a missing key shows up there as a warning. Row
 * counts are compared exactly, so adding a key or a default snippet changes numbers here.
 */
#include "foundation/ConfigSerialiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"

namespace {

using dbtest::QueryCount;
using dbtest::QueryRows;
using dbtest::QueryText;

class ConfigSerialiserTest : public dbtest::DatabaseFixture {
 protected:
  void SetUp() override { OpenDatabase(); }

  // The key goes into the SQL text as it stands, so it must not contain a single quote.
  std::string Stored(const std::string& key) {
    return QueryText(database.connection, "SELECT cfg_value FROM guiconfig WHERE cfg_key='" + key + "'");
  }
  // Reads the file into a fresh settings object.
  bool ReadInto(SettingsStore& fresh) {
    // The mode chooses the table. These tests put their rows into guiconfig, whereas mode 2 would
    // send the read to configuration.
    fresh.AppMode = 1;
    return ConfigSerialiser(fresh, &database.connection).Read();
  }

  dbtest::LogCapture log;
};

TEST_F(ConfigSerialiserTest, TheFirstReadOfANewFileStoresTheDefaults) {
  settings.PlayTime = 5;  // not what the defaults say
  // False means that no stored key was found, not that the object is unusable: by now the defaults
  // are in place and stored.
  EXPECT_FALSE(ConfigSerialiser(settings, &database.connection).Read());
  EXPECT_EQ(settings.PlayTime, 120);
  // 166 keys are written; the ZX80's and the ACE's flags share one row.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig"), 165);
  // Every key is missing from a new file, and each is a warning of its own:
  // the keys warned about are exactly those the defaults are then stored
  // under, but ImportedFromGB1, which is written and never read; the row the
  // ZX80's and the ACE's flags share is read, and warned about, twice.
  // Nothing else is logged.
  const std::string warning = "[CSBS] Couldn't query config key: ";
  // A multiset keeps repeats, which the check on the shared row needs. The comparison with the
  // stored keys goes through a set instead, where both sides have 164 distinct names: 165 rows
  // less ImportedFromGB1.
  std::multiset<std::string> warned;
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.compare(0, warning.size(), warning), 0) << line;
    // The check above does not end the loop, so a line shorter than the prefix still gets here.
    // Without the min, substr would throw std::out_of_range for it; with it, an empty string is
    // inserted and the comparison of keys fails as well.
    warned.insert(line.substr(std::min(line.size(), warning.size())));
  }
  EXPECT_EQ(log.LevelOf(warning + "PlayTime"), 1);
  EXPECT_EQ(warned.count("ZX80ShowBASICErrors"), 2u);
  const std::vector<std::string> keys = QueryRows(database.connection, "SELECT cfg_key FROM guiconfig");
  std::set<std::string> expected(keys.begin(), keys.end());
  expected.erase("ImportedFromGB1");
  EXPECT_EQ(std::set<std::string>(warned.begin(), warned.end()), expected);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM configuration"), 1);  // "created by" only
  // Values are compared as text, so their spelling is fixed too: the scale keeps its decimal point
  // as 2.0, and flags are 0 or 1.
  const struct {
    const char* key;
    const char* text;
  } rows[] = {
      {"EmulationSpeedPercent", "100"}, {"DisplayScale", "2.0"},      {"TapeLoadModel", "9"},
      {"DebuggerResolveInHex", "1"},    {"Muted", "0"},               {"ImportedFromGB1", "0"},
      {"DebuggerLastPokeAddress", "16384"}, {"ArchiveFolder", ""},    {"gen.show_basic_lines_containing_code", "1"},
      {"JupiterRAMSize", "19"},         {"LastOptionsPage", "0"},
  };
  for (const auto& row : rows) EXPECT_EQ(Stored(row.key), row.text) << row.key;
  // The collections of the defaults are stored too.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM snippet"), 10);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM snapcustom"), 2);

  // The warnings of the first read have to go before the second read can be shown to log none.
  log.Clear();
  SettingsStore second;
  EXPECT_TRUE(ReadInto(second));
  EXPECT_EQ(log.CountStartingWith("[CSBS] "), 0u);
  EXPECT_EQ(second.Snippets[2].name, "Select Spectrum 48K");
  // Filling the collections from the database leaves their changed flags down, so a read alone
  // does not count as an edit.
  EXPECT_FALSE(second.SnippetsChanged);
  EXPECT_FALSE(second.SnapCustomsChanged);
}

TEST_F(ConfigSerialiserTest, TheScreensaverKeepsItsOwnTableAndWritesNothingOnItsFirstRead) {
  settings.AppMode = 2;
  ConfigSerialiser serialiser(settings, &database.connection);
  EXPECT_EQ(serialiser.TableName(), "configuration");
  EXPECT_FALSE(serialiser.Read());
  // The single row is the "created by" entry. A first read in the other mode fills guiconfig with
  // 165 rows, so this count is what tells the two modes apart.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM configuration"), 1);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig"), 0);
  // Whatever part it asks for, it writes everything.
  EXPECT_TRUE(serialiser.Write(ConfigSerialiser::kPartRecentLists));
  // The 165 rows of settings and the "created by" row make 166, although only the recent lists
  // were asked for.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM configuration"), 166);
}

// Each case stores one row (beside a known key) and reads a fresh object.
TEST_F(ConfigSerialiserTest, StoredValuesAreBroughtIntoRangeOnReading) {
  // A value out of range does not simply move to the nearest bound. A speed of 0 becomes 1 but -5
  // becomes 100000, and a border of -1 becomes 100, while PlaySelection turns -1 into 0 and
  // ScriptMemoryLimitMiB turns it into 16. IF1Microdrives accepts 8 but replaces 9 with 2. Check
  // the rule of the single key before changing one of these rows.
  const struct {
    const char* key;
    // Pasted into the INSERT unchanged, so text brings its own quotes, and NULL or an expression
    // with char(0) can be stored as well.
    const char* stored;  // an SQL literal
    // The generic lambdas all convert to this one type, which lets fields of different types share
    // the table.
    std::function<std::string(const SettingsStore&)> read;
    // Numbers are compared as std::to_string writes them, hence the six decimals of the scales.
    // Integers too wide for their field keep their low bits: 65537 - 65536 leaves 1 for
    // JupiterRAMSize, and 4294967295 has all 32 bits set, which is -1 in the signed
    // LastOptionsPage.
    const char* expected;
  } cases[] = {
      {"EmulationSpeedPercent", "-5", [](auto& s) { return std::to_string(s.EmulationSpeedPercent); }, "100000"},
      {"EmulationSpeedPercent", "0", [](auto& s) { return std::to_string(s.EmulationSpeedPercent); }, "1"},
      {"EmulationSpeedPercent", "NULL", [](auto& s) { return std::to_string(s.EmulationSpeedPercent); }, "1"},
      {"EmulationSpeedPercent", "250000", [](auto& s) { return std::to_string(s.EmulationSpeedPercent); }, "100000"},
      {"EmulationSpeedPercent", "'250'", [](auto& s) { return std::to_string(s.EmulationSpeedPercent); }, "250"},
      {"PlayMode", "2", [](auto& s) { return std::to_string(s.PlayMode); }, "1"},
      {"PlayMode", "0", [](auto& s) { return std::to_string(s.PlayMode); }, "0"},
      {"PlaySelection", "-1", [](auto& s) { return std::to_string(s.PlaySelection); }, "0"},
      {"IF1Microdrives", "9", [](auto& s) { return std::to_string(s.IF1Microdrives); }, "2"},
      {"IF1Microdrives", "8", [](auto& s) { return std::to_string(s.IF1Microdrives); }, "8"},
      {"DisplayScale", "0.5", [](auto& s) { return std::to_string(s.DisplayScale); }, "1.000000"},
      {"DisplayScale", "9", [](auto& s) { return std::to_string(s.DisplayScale); }, "4.000000"},
      {"DisplayScale", "'big'", [](auto& s) { return std::to_string(s.DisplayScale); }, "1.000000"},
      {"CustomDisplayScale", "'3.25'", [](auto& s) { return std::to_string(s.CustomDisplayScale); }, "3.250000"},
      {"DisplayBorder", "101", [](auto& s) { return std::to_string(s.DisplayBorder); }, "100"},
      {"DisplayBorder", "-1", [](auto& s) { return std::to_string(s.DisplayBorder); }, "100"},
      {"AutorunSnippetNum", "11", [](auto& s) { return std::to_string(s.AutorunSnippetNum); }, "10"},
      {"AutorunSnippetNum", "-3", [](auto& s) { return std::to_string(s.AutorunSnippetNum); }, "10"},
      {"LastSnippetViewed", "10", [](auto& s) { return std::to_string(s.LastSnippetViewed); }, "9"},
      {"LastOptionsPage", "-2", [](auto& s) { return std::to_string(s.LastOptionsPage); }, "-2"},
      {"LastOptionsPage", "4294967295", [](auto& s) { return std::to_string(s.LastOptionsPage); }, "-1"},
      {"JupiterRAMSize", "65537", [](auto& s) { return std::to_string(s.JupiterRAMSize); }, "1"},
      {"HotKey", "'F1'", [](auto& s) { return std::to_string(s.HotKey); }, "0"},  // no number: 0, found
      {"Muted", "'yes'", [](auto& s) { return std::to_string(s.Muted); }, "0"},
      {"ScriptMemoryLimitMiB", "8", [](auto& s) { return std::to_string(s.ScriptMemoryLimitMiB); }, "16"},
      {"ScriptMemoryLimitMiB", "-1", [](auto& s) { return std::to_string(s.ScriptMemoryLimitMiB); }, "16"},
      {"ScriptMemoryLimitMiB", "4096", [](auto& s) { return std::to_string(s.ScriptMemoryLimitMiB); }, "4096"},
      {"ScriptMemoryLimitMiB", "9999999", [](auto& s) { return std::to_string(s.ScriptMemoryLimitMiB); }, "1048576"},
      {"DebuggerLastAssembly", "NULL", [](auto& s) { return s.DebuggerLastAssembly; }, "kept"},
      {"DebuggerLastAssembly", "'ld a,b' || char(0) || 'x'", [](auto& s) { return s.DebuggerLastAssembly; }, "ld a,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
    // Emptying the table first keeps the rows of earlier cases out. Together with the row of the
    // case this makes the two rows counted at the end of the loop.
    ASSERT_EQ(database.connection.Exec("DELETE FROM guiconfig; INSERT INTO guiconfig VALUES ('LastModel', 2);"),
              SQLITE_OK);
    ASSERT_EQ(database.connection.Exec(
                  ("INSERT INTO guiconfig VALUES ('" + std::string(c.key) + "', " + c.stored + ");").c_str()),
              SQLITE_OK);
    SettingsStore fresh;
    // A NULL leaves a string as it was, whereas a NULL number ends up like a stored 0, as the
    // speed of 1 shows. The start value is not empty, so a string that was cleared would be
    // noticed.
    fresh.DebuggerLastAssembly = "kept";
    // The log checks below must see only what this case's read has logged.
    log.Clear();
    EXPECT_TRUE(ReadInto(fresh));
    EXPECT_EQ(c.read(fresh), c.expected);
    // The neighbouring row shows that an odd value does not disturb the reading of other keys.
    EXPECT_EQ(fresh.LastModel, 2);
    // A row that is there, even NULL, is no missing key.
    EXPECT_FALSE(log.Contains("[CSBS] Couldn't query config key: " + std::string(c.key)));
    // In a file that holds settings, a key that is missing is worth a warning.
    EXPECT_TRUE(log.Contains("[CSBS] Couldn't query config key: gen.show_hidden_numbers"));
    // Nothing is written by a read that found keys.
    EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig"), 2);
  }
}

TEST_F(ConfigSerialiserTest, TheZX80AndJupiterFlagsShareOneRowHoldingTheJupitersValue) {
  // The flags differ so that the row reveals whose value survives: the Jupiter's false, stored as
  // 0.
  settings.ZX80ShowBASICErrors = true;
  settings.JupiterShowBASICErrors = false;
  ASSERT_TRUE(ConfigSerialiser(settings, &database.connection).Write(ConfigSerialiser::kPartAll));
  EXPECT_EQ(QueryRows(database.connection, "SELECT cfg_value FROM guiconfig WHERE cfg_key='ZX80ShowBASICErrors'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key LIKE 'Jupiter%Errors'"), 0);

  SettingsStore fresh;
  // Both start as true, so the two false results can only come from the single stored 0.
  fresh.ZX80ShowBASICErrors = fresh.JupiterShowBASICErrors = true;
  ASSERT_TRUE(ReadInto(fresh));
  EXPECT_FALSE(fresh.ZX80ShowBASICErrors);
  EXPECT_FALSE(fresh.JupiterShowBASICErrors);
}

TEST_F(ConfigSerialiserTest, EveryValueTypeIsStoredAsTheFrontEndReadsIt) {
  ConfigSerialiser serialiser(settings, &database.connection);
  // Holds characters that need two and three bytes in UTF-8: the accented letters become C3 A9 and
  // C3 A8, the snowman E2 98 83. The row is compared with those bytes, so the stored encoding is
  // tested and not just the round trip.
  const std::wstring wide = L"/home/\u00e9l\u00e8ve/\u2603 archive";
  ASSERT_TRUE(serialiser.Set("i32", std::int32_t{-123}));
  ASSERT_TRUE(serialiser.Set("bool", true));
  ASSERT_TRUE(serialiser.Set("u16", std::uint16_t{65535}));
  // Lies below -2147483648, the lowest 32-bit value, so narrowing in either direction would show.
  ASSERT_TRUE(serialiser.Set("i64", std::int64_t{-9000000000}));
  ASSERT_TRUE(serialiser.Set("whole", 2.0));
  ASSERT_TRUE(serialiser.Set("fraction", 0.1));
  // SQLite stores a NaN as NULL, so the row shows the null marker and Get later succeeds with 0.0.
  ASSERT_TRUE(serialiser.Set("nan", std::numeric_limits<double>::quiet_NaN()));
  // The quotes and the semicolon would end the literal if the value were pasted into the
  // statement, so it has to be passed as data.
  ASSERT_TRUE(serialiser.Set("text", std::string("a 'quoted' \"text\"; DROP TABLE guiconfig;")));
  ASSERT_TRUE(serialiser.Set("wide", wide));
  const std::vector<std::string> expected{
      "i32|-123", "bool|1", "u16|65535", "i64|-9000000000", "whole|2.0", "fraction|0.1", "nan|<null>",
      "text|a 'quoted' \"text\"; DROP TABLE guiconfig;", "wide|/home/\xC3\xA9l\xC3\xA8ve/\xE2\x98\x83 archive"};
  // Ordering by rowid gives the order in which the keys were set, which is the order of the
  // expected list.
  EXPECT_EQ(QueryRows(database.connection, "SELECT * FROM guiconfig ORDER BY rowid"), expected);

  std::int32_t i32 = 0;
  bool flag = false;
  std::uint16_t u16 = 0;
  std::int64_t i64 = 0;
  // The second variable starts at 1, so the 0.0 expected for the stored NaN cannot be a leftover.
  double fraction = 0, nan = 1;
  std::string text;
  std::wstring wideBack;
  // The chain stops at the first key that fails, and the variables after it keep their start
  // values. Further failures below may then be mere consequences of this one.
  EXPECT_TRUE(serialiser.Get("i32", i32) && serialiser.Get("bool", flag) && serialiser.Get("u16", u16) &&
              serialiser.Get("i64", i64) && serialiser.Get("fraction", fraction) && serialiser.Get("nan", nan) &&
              serialiser.Get("text", text) && serialiser.Get("wide", wideBack));
  EXPECT_EQ(i32, -123);
  EXPECT_TRUE(flag);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(i64, -9000000000);
  EXPECT_EQ(fraction, 0.1);
  EXPECT_EQ(nan, 0.0);
  EXPECT_EQ(text, "a 'quoted' \"text\"; DROP TABLE guiconfig;");
  EXPECT_EQ(wideBack, wide);

  // A missing key leaves the value alone and says so.
  i32 = 77;
  EXPECT_FALSE(serialiser.Get("absent", i32));
  EXPECT_EQ(i32, 77);
  EXPECT_TRUE(log.Contains("[CSBS] Couldn't query config key: absent"));
}

TEST_F(ConfigSerialiserTest, APartWritesOnlyItsOwnTables) {
  settings.RecentTapes.AddToFront("/games/a.tzx");
  ConfigSerialiser serialiser(settings, &database.connection);
  EXPECT_TRUE(serialiser.Write(ConfigSerialiser::kPartRecentLists));
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM guiconfig"), 0);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM snippet"), 0);
  EXPECT_EQ(QueryRows(database.connection, "SELECT * FROM recent"), std::vector<std::string>{"8|1|/games/a.tzx"});

  // An unknown part writes nothing at all and still commits.
  settings.RecentTapes.AddToFront("/games/b.tzx");
  EXPECT_TRUE(serialiser.Write(5));
  // The flag stays up because the list was not written: b.tzx still counts as unsaved, and the
  // table holds only the first tape.
  EXPECT_TRUE(settings.RecentTapes.changed);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM recent"), 1);
}

TEST_F(ConfigSerialiserTest, AFailedKeyWriteIsReportedAndStoresNothing) {
  // Another program made the table refuse one key.
  ASSERT_EQ(database.connection.Exec("CREATE TRIGGER refuse BEFORE INSERT ON guiconfig WHEN NEW.cfg_key='PlayTime' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  // One refused key makes the whole write return false, but the keys are not all or nothing:
  // PlayMode, written by the same call, keeps its row.
  EXPECT_FALSE(ConfigSerialiser(settings, &database.connection).Write(ConfigSerialiser::kPartAll));
  EXPECT_EQ(QueryText(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key='PlayMode'"), "1");
  EXPECT_EQ(QueryText(database.connection, "SELECT count(*) FROM guiconfig WHERE cfg_key='PlayTime'"), "0");

  // Without a database nothing is written and nothing pretends otherwise.
  database.Close();
  // The serialiser still gets a valid pointer, but to a closed connection. Both calls have to
  // report failure by returning false.
  ConfigSerialiser closed(settings, &database.connection);
  EXPECT_FALSE(closed.Write(ConfigSerialiser::kPartAll));
  EXPECT_FALSE(closed.Read());
}

}  // namespace
