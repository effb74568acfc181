// The screensaver's settings: read at start (with the one-time import of the
// first generation's registry values and archive state file), written back
// by the settings dialog, and the log file that shows what happened.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ConfigSerialiser.h"
#include "foundation/Database.h"
#include "foundation/FirstGenerationImport.h"
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "platform/RegistryStore.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverLuaHost.h"
#include "screensaver/ScriptChoices.h"
#include "screensaver/ScriptManager.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryStore;

const char* const kOldKey = "HKCU\\Software\\Brackle Software\\Glimmerbox";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log file's lines without their time stamps.
std::vector<std::string> LogTexts(const fs::path& path) {
  std::vector<std::string> texts;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t blank = line.find(' ');
    texts.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return texts;
}

// Runs make_rafflo.py; false when Python is missing.
bool MakeRaffloFile(const fs::path& out, int count, int truncateBy = 0) {
  std::vector<std::string> arguments{"python3", (testsupport::SourceDir() / "tests/screensaver/make_rafflo.py").string(),
                                     out.string(), std::to_string(count)};
  if (truncateBy > 0) arguments.insert(arguments.end(), {"--truncate", std::to_string(truncateBy)});
  std::string output;
  return testsupport::RunTool(arguments, output);
}

int QueryInt(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

// One configuration value of a database file; "(none)" when the key is absent.
std::string StoredValue(const fs::path& database, const std::string& key) {
  sqlite3* db = nullptr;
  std::string value = "(none)";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT cfg_value FROM configuration WHERE cfg_key=?;", -1, &statement, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Every row of the configuration table of a database file, "key|value",
// in key order.
std::vector<std::string> ConfigurationRows(const fs::path& database) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT cfg_key, cfg_value FROM configuration ORDER BY cfg_key;", -1, &select,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(select, 1);
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) + "|" +
                     (value != nullptr ? reinterpret_cast<const char*>(value) : "NULL"));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

// A start of the application in a private base, configuration folder and
// registry file, as far as reading its settings.
class SaverSettings : public ::testing::Test {
 protected:
  SaverSettings() {
    fs::create_directories(dir_ / "base" / "Roms");
    setenv("GLIMMERBOX_BASE", (dir_ / "base").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("GLIMMERBOX_REGISTRY_FILE", RegistryFile().c_str(), 1);
    SettingsStore::Instance().SetDefaults();
  }
  ~SaverSettings() override { SettingsStore::Instance().SetDefaults(); }

  fs::path RegistryFile() const { return dir_ / "registry.ini"; }
  fs::path ConfigFolder() const { return dir_ / "config" / "Brackle"; }
  fs::path DatabaseFile() const { return ConfigFolder() / "Glimmerbox.sqlite"; }

  void SeedRegistry(const std::string& text) {
    std::ofstream(RegistryFile(), std::ios::binary) << text;
  }

  // Builds the application and lets it read its settings in `mode`.
  std::unique_ptr<CGlimmerbox> Start(platform::SaverMode mode = platform::SaverMode::config) {
    SettingsStore::Instance().SetDefaults();
    Folders::Instance().AppMode = Folders::kNotFound;
    auto application = std::make_unique<CGlimmerbox>();
    platform::SaverCommandLine line;
    line.mode = mode;
    line.headless = true;
    application->SetBackEndFactory([](const platform::SaverCommandLine&, std::string& reason) {
      reason = "no window in this test";
      return std::unique_ptr<platform::ScreenBackEnd>();
    });
    application->Create(line);
    return application;
  }

  testsupport::TempDir dir_;
};

TEST_F(SaverSettings, FirstStartStoresEveryDefaultAndLogsTheImportAttempt) {
  {
    auto application = Start();
    EXPECT_EQ(application->LogFilePath(), ConfigFolder() / "Glimmerbox 2.0.0 Log.txt");
  }
  const std::pair<const char*, const char*> expected[] = {
      {"PlaySelection", "0"}, {"PlayMode", "1"},      {"PlayTime", "120"},    {"ArchiveFolder", ""},
      {"HotKey", "112"},      {"EmulateBeeper", "1"}, {"EmulateAY", "1"},     {"Log", "1"},
      {"IncludeDefaultArchive", "1"}, {"VerticalSync", "1"}, {"TapeHearNoises", "1"}, {"ImportedFromGB1", "0"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(StoredValue(DatabaseFile(), key), value) << key;
  const std::vector<std::string> log = LogTexts(ConfigFolder() / "Glimmerbox 2.0.0 Log.txt");
  EXPECT_EQ(log, (std::vector<std::string>{"[CDLG] ******************* Log opened ***********",
                                           "[CDLG] Unable to load GB2 configuration. Attempting to import from GB1..."}))
      << ReadText(ConfigFolder() / "Glimmerbox 2.0.0 Log.txt");
}

// The defaults the first start stores leave out the input-profile selection
// keys, which are stored with the profiles once these change. The starts
// after it write nothing, and their log shows no warning about those keys:
// the warnings come before the log file is open.
TEST_F(SaverSettings, LaterStartsWriteNothingAndLogNoWarning) {
  Start();
  for (const char* key : {"ControllerKeyProfile", "ControllerP1Profile", "ControllerP2Profile"})
    EXPECT_EQ(StoredValue(DatabaseFile(), key), "(none)") << key;
  const std::vector<std::string> stored = ConfigurationRows(DatabaseFile());
  for (const int number : {2, 3}) {
    SCOPED_TRACE(number);
    fs::remove(ConfigFolder() / "Glimmerbox 2.0.0 Log.txt");
    Start();
    EXPECT_EQ(ConfigurationRows(DatabaseFile()), stored);
    EXPECT_EQ(LogTexts(ConfigFolder() / "Glimmerbox 2.0.0 Log.txt"),
              std::vector<std::string>{"[CDLG] ******************* Log opened ***********"})
        << ReadText(ConfigFolder() / "Glimmerbox 2.0.0 Log.txt");
  }
}

// A start that finds settings writes none: a configuration table holding a
// single setting is read and left as it is, start after start (the keys it
// lacks, the input-profile selection among them, are not added).
TEST_F(SaverSettings, AStartLeavesATableOfOneSettingAsItIs) {
  fs::create_directories(ConfigFolder());
  {
    Database database;
    database.Configure();
    ASSERT_TRUE(database.Open(DatabaseFile()));
    ASSERT_EQ(database.connection.Exec("INSERT INTO configuration VALUES ('PlayTime', '30');"), SQLITE_OK);
  }
  const std::vector<std::string> seeded = ConfigurationRows(DatabaseFile());
  ASSERT_EQ(seeded.size(), 2u);  // "created by" and PlayTime
  for (const int number : {1, 2}) {
    SCOPED_TRACE(number);
    auto application = Start();
    EXPECT_EQ(SettingsStore::Instance().PlayTime, 30);
    EXPECT_EQ(ConfigurationRows(DatabaseFile()), seeded);
  }
}

TEST_F(SaverSettings, ARegistryWithOnlyPlayTimeImportsItOnceAndTheImportLinesReachTheLog) {
  SeedRegistry(std::string("[") + kOldKey + "]\nPlay Time=dword:0000001e\n");
  Start();
  EXPECT_EQ(StoredValue(DatabaseFile(), "PlayTime"), "30");
  EXPECT_EQ(StoredValue(DatabaseFile(), "ImportedFromGB1"), "1");
  EXPECT_EQ(StoredValue(DatabaseFile(), "PlayMode"), "1");
  EXPECT_EQ(StoredValue(DatabaseFile(), "HotKey"), "112");
  std::vector<std::string> log = LogTexts(CGlimmerbox::LogFilePath());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "[CDLG] Unable to load GB2 configuration. Attempting to import from GB1...");
  EXPECT_EQ(log[2], "[GB1I] Imported configuration from GB1 registry");

  // A later start reads the stored configuration: a changed old key is not
  // imported again.
  SeedRegistry(std::string("[") + kOldKey + "]\nPlay Time=dword:00000028\n");
  Start();
  EXPECT_EQ(SettingsStore::Instance().PlayTime, 30);
  log = LogTexts(CGlimmerbox::LogFilePath());
  EXPECT_EQ(std::count(log.begin(), log.end(), "[GB1I] Imported configuration from GB1 registry"), 1);
}

// A database whose first bytes are no SQLite header cannot be read at all:
// it is moved aside like one damaged inside, the log says so, and the next
// start reads the new file instead of importing the old settings again.
TEST_F(SaverSettings, AnUnreadableDatabaseIsMovedAsideLoggedAndImportedFromOnce) {
  const char* const kImport = "[CDLG] Unable to load GB2 configuration. Attempting to import from GB1...";
  for (const bool plainText : {false, true}) {
    SCOPED_TRACE(plainText ? "plain text" : "garbage header");
    fs::remove_all(ConfigFolder());
    Start();
    ASSERT_TRUE(fs::is_regular_file(DatabaseFile()));
    if (plainText) {
      std::ofstream(DatabaseFile(), std::ios::trunc) << "PlayTime=30\n";
    } else {
      std::fstream file(DatabaseFile(), std::ios::in | std::ios::out | std::ios::binary);
      file.write("\x7f garbage here \x01\x02", 18);
      ASSERT_TRUE(file.good());
    }
    fs::remove(CGlimmerbox::LogFilePath());

    Start();
    Start();
    EXPECT_TRUE(fs::is_regular_file(DatabaseFile().string() + "_corrupted_1.sqlite"));
    EXPECT_FALSE(fs::exists(DatabaseFile().string() + "_corrupted_2.sqlite"));
    EXPECT_EQ(StoredValue(DatabaseFile(), "PlayTime"), "120");
    const std::vector<std::string> log = LogTexts(CGlimmerbox::LogFilePath());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                              return line.rfind("[DBSE] The program database", 0) == 0 &&
                                     line.find("was damaged and has been moved to") != std::string::npos;
                            }),
              1)
        << ReadText(CGlimmerbox::LogFilePath());
    EXPECT_EQ(std::count(log.begin(), log.end(), kImport), 1);
  }
}

TEST_F(SaverSettings, EveryOldRegistryValueIsReadAndOnlyValidChoicesAreStored) {
  RegistryStore registry;
  const std::string key = "Software\\Brackle Software\\Glimmerbox";
  const std::string folder(300, 'f');
  registry.Set(RegistryRoot::current_user, key, "Play Selection", std::uint32_t{2});
  registry.Set(RegistryRoot::current_user, key, "Play Mode", std::uint32_t{0});
  registry.Set(RegistryRoot::current_user, key, "Archive Folder", "/" + folder);
  registry.Set(RegistryRoot::current_user, key, "Hot Key", std::uint32_t{0x0641});
  registry.Set(RegistryRoot::current_user, key, "Emulate AY", std::uint32_t{0});
  registry.Set(RegistryRoot::current_user, key, "Log", std::uint32_t{7});
  registry.Set(RegistryRoot::current_user, key, "Vertical Sync", "not a number");
  SettingsStore settings;
  settings.Log = false;
  settings.VerticalSync = true;
  ASSERT_TRUE(first_generation::LoadRegistrySettings(registry, settings));
  EXPECT_EQ(settings.PlaySelection, 0);  // 2 is read, not stored
  EXPECT_EQ(settings.PlayMode, 0);
  EXPECT_EQ(settings.PlayTime, 120);
  EXPECT_EQ(settings.ArchiveFolder, L"/" + std::wstring(folder.begin(), folder.end()));
  EXPECT_EQ(settings.HotKey, 0x0641);
  EXPECT_FALSE(settings.EmulateAY);
  EXPECT_TRUE(settings.EmulateBeeper);
  EXPECT_TRUE(settings.Log);
  EXPECT_TRUE(settings.VerticalSync);  // a string where a number belongs is not read

  // "Play Selection" 2 alone still counts as a value read.
  RegistryStore only;
  only.Set(RegistryRoot::current_user, key, "Play Selection", std::uint32_t{2});
  SettingsStore untouched;
  EXPECT_TRUE(first_generation::LoadRegistrySettings(only, untouched));
  EXPECT_FALSE(first_generation::LoadRegistrySettings(RegistryStore{}, untouched));
}

// "Play Time" is stored only inside the setting's range (the dialog's four
// digits); anything else keeps the default rather than wrapping to a negative.
TEST(SaverRegistryImport, PlayTimeIsKeptInsideItsRange) {
  const std::string key = "Software\\Brackle Software\\Glimmerbox";
  const struct {
    std::uint32_t stored;
    std::int32_t expected;
  } cases[] = {{0, 0}, {30, 30}, {9999, 9999}, {10000, 120}, {0x7FFFFFFF, 120}, {0xFFFFFFFF, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    RegistryStore registry;
    registry.Set(RegistryRoot::current_user, key, "Play Time", c.stored);
    SettingsStore settings;
    EXPECT_TRUE(first_generation::LoadRegistrySettings(registry, settings));
    EXPECT_EQ(settings.PlayTime, c.expected);
  }
}

// The state file through an in-memory database.
class RaffloImport : public ::testing::Test {
 protected:
  RaffloImport() : database_(settings_) {
    settings_.AppMode = 2;
    EXPECT_TRUE(database_.Open({}));
  }
  int Rows() { return database_.CountArchiveFiles(); }

  testsupport::TempDir dir_;
  SettingsStore settings_;
  Database database_;
  PendingLog log_;
};

TEST_F(RaffloImport, TenThousandRecordsArriveInThreeTransactions) {
  const fs::path file = dir_ / "Rafflo.dat";
  if (!MakeRaffloFile(file, 10000)) GTEST_SKIP() << "python3 is not installed";
  std::vector<int> commits;
  struct Hook {
    Database* database;
    std::vector<int>* commits;
  } hook{&database_, &commits};
  sqlite3_commit_hook(
      database_.connection.db,
      [](void* data) {
        auto* h = static_cast<Hook*>(data);
        h->commits->push_back(h->database->importedFileCount);
        return 0;
      },
      &hook);
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(first_generation::ImportRaffloState(file, database_, log_), Status::ok);
  sqlite3_commit_hook(database_.connection.db, nullptr, nullptr);
  EXPECT_EQ(commits, (std::vector<int>{3999, 7998, 10000}));
  EXPECT_EQ(Rows(), 10000);
  sqlite3* db = database_.connection.db;
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM archive WHERE arc_set=0 AND arc_name='/games/file04321.z80' AND "
                         "arc_selections=4321 % 7 AND arc_selected=1 AND arc_omit=0 AND arc_date_last_selected='none' "
                         "AND arc_date_added='2001-09-09 02:58:41';"),
            1);
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM archive WHERE arc_selected=1;"), 5000);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].text,
            "[GB1I] Loaded Rafflo header: header size = 24, number of files = 10000, first block size = 42");
  EXPECT_EQ(log_[1].text, "[GB1I] Successfully read information for 10000 files from the Rafflo state");
}

// A file cut inside its compressed stream: the records read before the cut
// stay in the archive (committed, in their order), and the log says what
// was wrong.
TEST_F(RaffloImport, ATruncatedFileKeepsTheRecordsBeforeTheCutAndSaysSo) {
  const fs::path file = dir_ / "Rafflo.dat";
  // Cut inside the compressed stream, after the first two transactions' worth.
  if (!MakeRaffloFile(file, 10000, 200)) GTEST_SKIP() << "python3 is not installed";
  EXPECT_EQ(first_generation::ImportRaffloState(file, database_, log_), Status::incomplete);
  const int kept = Rows();
  EXPECT_GT(kept, 7998);
  EXPECT_LT(kept, 10000);
  EXPECT_EQ(kept, database_.importedFileCount);
  // Not in a transaction left open: another connection sees them.
  sqlite3* db = database_.connection.db;
  EXPECT_EQ(sqlite3_get_autocommit(db), 1);
  char last[32];
  std::snprintf(last, sizeof last, "/games/file%05d.z80", kept - 1);
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(DISTINCT arc_name) FROM archive WHERE arc_name <= '" + std::string(last) + "';"),
            kept);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().text, "[GB1I] Error loading Rafflo state: Incomplete file");
  EXPECT_EQ(log_.back().level, 2);
  // The database is still usable: a whole file imports afterwards.
  database_.connection.Exec("DELETE FROM archive;");
  ASSERT_TRUE(MakeRaffloFile(file, 5));
  EXPECT_EQ(first_generation::ImportRaffloState(file, database_, log_), Status::ok);
  EXPECT_EQ(Rows(), 5);
}

TEST_F(RaffloImport, DamagedHeadersAndRecordSizesAreRefused) {
  const fs::path good = dir_ / "good.dat";
  if (!MakeRaffloFile(good, 3)) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(good);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    Status status;
    std::vector<std::string> lines;
  };
  auto patched = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> copy = bytes;
    copy[at] = value;
    return copy;
  };
  const Case cases[] = {
      {"short header",
       {bytes.begin(), bytes.begin() + 10},
       Status::error_opening_file,
       {"[GB1I] Rafflo - general file error", "[GB1I] Error loading Rafflo state: Could not open file"}},
      {"wrong magic",
       patched(0, 'X'),
       Status::unsupported,
       {"[GB1I] File not a Rafflo file", "[GB1I] Error loading Rafflo state: Unsupported"}},
      {"header length 16",
       patched(8, 16),
       Status::unsupported,
       {"[GB1I] Loaded Rafflo header: header size = 24, number of files = 3, first block size = 42",
        "[GB1I] Error loading Rafflo state: Unsupported"}},
      {"first record too small",
       patched(16, 5),
       Status::malformed,
       {"[GB1I] Loaded Rafflo header: header size = 24, number of files = 3, first block size = 5",
        "[GB1I] Error loading Rafflo state: Malformed"}},
      {"not deflate",
       patched(24, 0x00),
       Status::compression_error,
       {"[GB1I] Loaded Rafflo header: header size = 24, number of files = 3, first block size = 42",
        "[GB1I] Error loading Rafflo state: Compression error"}},
      {"preset dictionary asked for",
       patched(25, 0x20),
       Status::compression_error,
       {"[GB1I] Loaded Rafflo header: header size = 24, number of files = 3, first block size = 42",
        "[GB1I] Error loading Rafflo state: Compression error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "case.dat";
    testsupport::WriteAll(file, c.file);
    log_.clear();
    EXPECT_EQ(first_generation::ImportRaffloState(file, database_, log_), c.status);
    std::vector<std::string> lines;
    for (const PendingLogLine& line : log_) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(Rows(), 0);
  }
  // A missing file is no error worth a line.
  log_.clear();
  EXPECT_NE(first_generation::ImportRaffloState(dir_ / "none.dat", database_, log_), Status::ok);
  EXPECT_TRUE(log_.empty());
}

// Records that inflate past the limit: those before it are imported, and
// the log names the limit as the reason.
TEST_F(RaffloImport, AStateThatInflatesPastTheLimitSaysWhy) {
  const std::uint32_t size = first_generation::kMaxRecordSize;
  std::vector<std::uint8_t> record(size, 'a');
  for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));  // the next record's size
  std::vector<std::uint8_t> body;
  // Each record's path begins with its number: the archive keeps one row per name.
  for (int n = 0; body.size() <= first_generation::kMaxInflatedSize; ++n) {
    const std::string number = std::to_string(n) + "-";
    std::copy(number.begin(), number.end(), record.begin() + first_generation::kRecordFixedSize);
    body.insert(body.end(), record.begin(), record.end());
  }
  uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> file(first_generation::kHeaderSize + packedSize);
  ASSERT_EQ(compress2(file.data() + first_generation::kHeaderSize, &packedSize, body.data(),
                      static_cast<uLong>(body.size()), 9),
            Z_OK);
  file.resize(first_generation::kHeaderSize + packedSize);
  const std::uint32_t header[] = {24, 24, 1000, size, 0};
  std::memcpy(file.data(), "RFLO", 4);
  std::memcpy(file.data() + 4, header, sizeof header);  // little-endian, as the file is
  testsupport::WriteAll(dir_ / "huge.dat", file);

  EXPECT_EQ(first_generation::ImportRaffloState(dir_ / "huge.dat", database_, log_), Status::too_big);
  // 32 MiB hold 511 whole records of this size.
  EXPECT_EQ(Rows(), static_cast<int>(first_generation::kMaxInflatedSize / size));
  bool said = false;
  for (const PendingLogLine& line : log_)
    said = said || line.text.find("more than 32 MiB, the most it may hold: the 511 files before that point were "
                                  "imported") != std::string::npos;
  EXPECT_TRUE(said);
}

// Whatever a damaged copy holds, every record that was stored is in the
// table, and no more records than the file has.
TEST_F(RaffloImport, TruncatedAndBitFlippedCopiesKeepEveryStoredRecord) {
  const fs::path good = dir_ / "good.dat";
  if (!MakeRaffloFile(good, 3)) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(good);
  std::vector<std::vector<std::uint8_t>> copies;
  for (std::size_t size = 0; size < bytes.size(); ++size) copies.emplace_back(bytes.begin(), bytes.begin() + size);
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    copies.push_back(bytes);
    copies.back()[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  const fs::path file = dir_ / "copy.dat";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    testsupport::WriteAll(file, copies[i]);
    const int before = database_.importedFileCount;
    first_generation::ImportRaffloState(file, database_, log_);
    EXPECT_EQ(Rows(), database_.importedFileCount - before) << "copy " << i;
    EXPECT_LE(Rows(), 3) << "copy " << i;
    EXPECT_EQ(sqlite3_get_autocommit(database_.connection.db), 1) << "copy " << i;
    database_.connection.Exec("DELETE FROM archive;");
  }
  // Only the truncated copies' last bytes (the stream's check value) and
  // flips that keep the stream whole could pass; a cut header never does.
  testsupport::WriteAll(file, {bytes.begin(), bytes.begin() + 30});
  EXPECT_NE(first_generation::ImportRaffloState(file, database_, log_), Status::ok);
}

TEST_F(SaverSettings, AFileListIsImportedOnlyIntoAnEmptyArchiveAndATruncatedOneInPart) {
  // A truncated state file beside the database: the records before the cut
  // are in the archive, the error is in the log, and the file list does not
  // count as imported.
  fs::create_directories(ConfigFolder());
  if (!MakeRaffloFile(ConfigFolder() / "Rafflo.dat", 50, 7)) GTEST_SKIP() << "python3 is not installed";
  {
    auto application = Start();
    const int kept = application->GetDatabase().CountArchiveFiles();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 50);
    EXPECT_FALSE(SettingsStore::Instance().ImportedFromGB1);
  }
  std::vector<std::string> log = LogTexts(CGlimmerbox::LogFilePath());
  EXPECT_NE(std::find(log.begin(), log.end(), "[GB1I] Error loading Rafflo state: Incomplete file"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "[GB1I] Imported file list from GB1 Rafflo file"), log.end());

  // A whole file into an archive that already has rows: left alone.
  SettingsStore settings;
  settings.AppMode = 2;
  Database database(settings);
  ASSERT_TRUE(database.Open({}));
  ASSERT_TRUE(MakeRaffloFile(ConfigFolder() / "Rafflo.dat", 4));
  database.connection.Exec("INSERT INTO archive (arc_set, arc_name) VALUES (0, '/mine.z80');");
  PendingLog lines;
  EXPECT_FALSE(first_generation::ImportFirstGeneration(settings, database, RegistryStore{},
                                                       ConfigFolder() / "Rafflo.dat", lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[GB1I] Not importing GB1's file list as it's already populated for GB2");
  EXPECT_EQ(database.CountArchiveFiles(), 1);
  // Into an empty one it goes, and the import is marked.
  database.connection.Exec("DELETE FROM archive;");
  lines.clear();
  EXPECT_TRUE(first_generation::ImportFirstGeneration(settings, database, RegistryStore{},
                                                      ConfigFolder() / "Rafflo.dat", lines));
  EXPECT_EQ(database.CountArchiveFiles(), 4);
  EXPECT_EQ(lines.back().text, "[GB1I] Imported file list from GB1 Rafflo file");
  EXPECT_TRUE(settings.ImportedFromGB1);
}

TEST_F(SaverSettings, WrittenSettingsAreReadBackAndThePreviewKeepsTheDefaults) {
  {
    auto application = Start();
    SettingsStore& settings = SettingsStore::Instance();
    settings.PlayTime = 45;
    settings.HotKey = 0x0271;
    settings.EmulateBeeper = false;
    EXPECT_EQ(application->WriteSettings(), 0);
  }
  // The screen settings went to the registry file with the others kept.
  RegistryStore registry;
  ASSERT_EQ(registry.Load(RegistryFile()), Status::ok);
  const std::string key = CGlimmerbox::kRegistryPath;
  ASSERT_NE(registry.Find(RegistryRoot::current_user, key, "AllScreensSame"), nullptr);
  const auto* width = registry.Find(RegistryRoot::current_user, key + "\\Screen 1", "Width");
  ASSERT_NE(width, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(*width));
  const auto* id = registry.Find(RegistryRoot::current_user, key + "\\Screen 1", "Adapter ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*id).size(), 16u);

  {
    auto application = Start(platform::SaverMode::test);
    EXPECT_EQ(SettingsStore::Instance().PlayTime, 45);
    EXPECT_EQ(SettingsStore::Instance().HotKey, 0x0271);
    // The host's sound switches follow the stored settings before any frame.
    EXPECT_FALSE(application->GetHost().hearBeeper);
    EXPECT_TRUE(application->GetHost().hearAY);
  }
  {
    auto application = Start(platform::SaverMode::preview);
    EXPECT_EQ(SettingsStore::Instance().PlayTime, 120);
    EXPECT_EQ(SettingsStore::Instance().HotKey, 0x70);
  }
}

TEST_F(SaverSettings, WithTheLogOffNoLogFileIsMade) {
  {
    auto application = Start();
    SettingsStore::Instance().Log = false;
    ASSERT_EQ(application->WriteSettings(), 0);
  }
  fs::remove(CGlimmerbox::LogFilePath());
  Start();
  EXPECT_FALSE(SettingsStore::Instance().Log);
  EXPECT_FALSE(fs::exists(CGlimmerbox::LogFilePath()));
}

}  // namespace

namespace {

TEST_F(RaffloImport, TheStoredSelectionMarksPackagesAndIsStoredWhole) {
  fs::create_directories(dir_ / "Scripts" / "folder.lua");
  const std::string package = "Script_Details = {}\nfunction Script_Start() end\n";
  for (const char* name : {"b.lua", "A.LUA", "notes.txt", "c.Lua"})
    testsupport::WriteAll(dir_ / "Scripts" / name, std::vector<std::uint8_t>(package.begin(), package.end()));
  database_.connection.Exec("INSERT INTO scripts VALUES ('c.Lua'), ('gone.lua');");
  SaverLuaHost lua;
  ScriptManager scripts(lua);
  scripts.SetScriptsFolder(dir_ / "Scripts");
  scripts.BuildScriptList();
  scripts.LoadSelectedScripts(database_);
  std::vector<ScriptPackage> packages = scripts.Packages();
  std::vector<std::string> listed;
  for (const ScriptPackage& p : packages) listed.push_back(p.fileName + (p.selected ? "*" : ""));
  EXPECT_EQ(listed, (std::vector<std::string>{"A.LUA", "b.lua", "c.Lua*"}));

  packages[0].selected = true;
  packages[2].selected = false;
  ASSERT_TRUE(SaveScriptSelection(database_, packages));
  EXPECT_EQ(QueryInt(database_.connection.db, "SELECT COUNT(*) FROM scripts;"), 1);
  EXPECT_EQ(QueryInt(database_.connection.db, "SELECT COUNT(*) FROM scripts WHERE scr_filename='A.LUA';"), 1);
}

}  // namespace
