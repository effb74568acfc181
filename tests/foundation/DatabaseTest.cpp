#include "foundation/Database.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ConfigSerialiser.h"
#include "foundation/GlimmyLogEmitterDB.h"
#include "DatabaseTestSupport.h"
#include "support/OrdinaryUser.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"

namespace {

using dbtest::QueryCount;
using dbtest::QueryRows;
using dbtest::QueryText;

class DatabaseTest : public dbtest::DatabaseFixture {};

// Runs one statement on the file through the sqlite3 program, as another
// program sharing the database would; returns its output.
std::string Sqlite3(const std::filesystem::path& file, const std::string& sql) {
  const std::string command = "sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The columns of every table as other programs sharing the file expect them.
const std::map<std::string, std::string> kTableColumns{
    {"configuration", "cfg_key,cfg_value"},
    {"scripts", "scr_filename"},
    {"log", "log_severity,log_date,log_text"},
    {"archive",
     "arc_id,arc_set,arc_name,arc_date_added,arc_selections,arc_selected,arc_omit,arc_date_last_selected,"
     "arc_sortval"},
    {"guiconfig", "cfg_key,cfg_value"},
    {"peripherals", "per_model,per_peripherals"},
    {"recent", "rec_type,rec_order,rec_filename"},
    {"blob", "blb_id,blb_type,blb_originalsize,blb_compression,blb_timestamp,blb_freetext,blb_data"},
    {"windows", "win_id,win_x,win_y,win_width,win_height,win_state"},
    {"breakpoints",
     "brk_id,brk_machine,brk_type,brk_address,brk_addressmask,brk_rom,brk_ram,brk_enabled,brk_oneshot,"
     "brk_condition,brk_hitcounttype,brk_hitcount,brk_hitcountparam,brk_text"},
    {"messages_shown", "msh_id"},
    {"rzxpart", "rzp_type,rzp_id,rzp_creationtime,rzp_blobid,rzp_snaptype,rzp_snapformat,rzp_tstates"},
    {"dbgmemorytab",
     "dmt_tabnum,dmt_address,dmt_expression,dmt_follow,dmt_finddata,dmt_replacedata,dmt_count,dmt_tab_name"},
    {"rom",
     "rom_type,rom_userom,rom_romfile,rom_usesymbol,rom_symboltype,rom_symbolfile,rom_uselisting,"
     "rom_listingfile"},
    {"dbgcache", "dch_id,dch_type,dch_srctype,dch_origfile,dch_origfiletime,dch_blobid"},
    {"snapcustom", "snc_uuid,snc_displayname,snc_model,snc_peripherals,snc_ambiguousmodel,snc_profile"},
    {"snippet", "snp_type,snp_num,snp_name,snp_code"},
    {"profile", "prf_profile_name,prf_ctrl_name,prf_emulated_joy,prf_creation_date,prf_keys"},
    {"watch", "wat_num,wat_expression,wat_last_value,wat_options"},
};

std::map<std::string, std::string> ReadTableColumns(SQLiteConnection& connection) {
  std::map<std::string, std::string> tables;
  for (const std::string& name :
       QueryRows(connection, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    std::string columns;
    for (const std::string& column :
         QueryRows(connection, "SELECT name FROM pragma_table_info('" + name + "') ORDER BY cid"))
      columns += (columns.empty() ? "" : ",") + column;
    tables[name] = columns;
  }
  return tables;
}

// Overwrites bytes of a closed database file.
void Overwrite(const std::filesystem::path& file, std::streamoff offset, std::size_t length) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(offset);
  for (std::size_t i = 0; i < length; ++i) stream.put(static_cast<char>(0xA5 ^ (i * 37)));
  ASSERT_TRUE(stream.good());
}

std::filesystem::path Corrupted(const std::filesystem::path& db, int n) {
  std::filesystem::path path = db;
  path += "_corrupted_" + std::to_string(n) + ".sqlite";
  return path;
}

TEST_F(DatabaseTest, ANewFileGetsTheWholeSchemaVersionOneAndWal) {
  GLIM_REQUIRE_TOOL("sqlite3");
  OpenDatabase();
  EXPECT_TRUE(database.IsOpen());
  EXPECT_EQ(ReadTableColumns(database.connection), kTableColumns);
  EXPECT_EQ(QueryText(database.connection, "SELECT cfg_value FROM configuration WHERE cfg_key='created by'"),
            "Glimmerbox 2.0.0");
  database.Close();

  // What another program finds in the file.
  EXPECT_EQ(Sqlite3(dbPath, "PRAGMA user_version;"), "1");
  EXPECT_EQ(Sqlite3(dbPath, "PRAGMA journal_mode;"), "wal");
  EXPECT_EQ(Sqlite3(dbPath, "SELECT count(*) FROM sqlite_master WHERE type='table';"), "19");

  // Opening again changes nothing: the "created by" row is never replaced.
  ASSERT_EQ(Sqlite3(dbPath, "UPDATE configuration SET cfg_value='Glimmerbox 1.9.0';"), "");
  ASSERT_TRUE(database.Open(dbPath));
  EXPECT_EQ(QueryRows(database.connection, "SELECT * FROM configuration"),
            std::vector<std::string>{"created by|Glimmerbox 1.9.0"});
  EXPECT_EQ(QueryCount(database.connection, "PRAGMA cache_size"), Database::kCacheSizePages);
  // The file is mapped only while the open checks it: later reads go through
  // the cache, where a read error is an error and not a signal.
  EXPECT_EQ(QueryCount(database.connection, "PRAGMA mmap_size"), 0);
}

TEST_F(DatabaseTest, AnOlderFileIsUpgradedAndKeepsItsRows) {
  {
    SQLiteConnection old;
    ASSERT_EQ(old.Open(dbPath.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    ASSERT_EQ(old.Exec("CREATE TABLE guiconfig (cfg_key TEXT, cfg_value TEXT, UNIQUE(cfg_key));"
                       "INSERT INTO guiconfig VALUES ('PlayTime', '60');"
                       "CREATE TABLE file (fil_name TEXT);"
                       "CREATE TABLE snapcustom (snc_uuid TEXT, snc_displayname TEXT, snc_model INTEGER, "
                       "snc_peripherals INTEGER, snc_ambiguousmodel INTEGER, UNIQUE(snc_uuid));"
                       "INSERT INTO snapcustom VALUES ('abc', 'game.z80', 1, 8, 0);"),
              SQLITE_OK);
  }
  OpenDatabase();
  EXPECT_EQ(QueryCount(database.connection, "PRAGMA user_version"), 1);
  EXPECT_EQ(QueryRows(database.connection, "SELECT * FROM guiconfig"), std::vector<std::string>{"PlayTime|60"});
  // The new column arrives with an empty default; the row stays.
  EXPECT_EQ(QueryRows(database.connection, "SELECT * FROM snapcustom"),
            std::vector<std::string>{"abc|game.z80|1|8|0|"});
  // The old scan table survives the upgrading open and goes at the next one.
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM sqlite_master WHERE name='file'"), 1);
  ASSERT_TRUE(database.Open(dbPath));
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM sqlite_master WHERE name='file'"), 0);
  EXPECT_EQ(ReadTableColumns(database.connection), kTableColumns);
}

TEST_F(DatabaseTest, WithoutConfigureTheDatabaseIsPrivateAndInMemory) {
  ASSERT_TRUE(database.Open(dbPath));
  EXPECT_FALSE(std::filesystem::exists(dbPath));
  EXPECT_EQ(ReadTableColumns(database.connection), kTableColumns);
  EXPECT_EQ(QueryText(database.connection, "PRAGMA journal_mode"), "memory");
  EXPECT_EQ(QueryCount(database.connection, "PRAGMA user_version"), 0);
  EXPECT_EQ(QueryCount(database.connection, "PRAGMA page_size"), 16384);
  EXPECT_EQ(database.ArchiveSet(), 0);
  database.connection.corrupt = true;
  database.Close();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(DatabaseTest, AFileDatabaseWithoutAPathIsRefused) {
  database.Configure();
  EXPECT_FALSE(database.Open({}));
  EXPECT_EQ(database.connection.db, nullptr);
}

// Each file of the database (the database, its write-ahead log, shared-
// memory index and rollback journal, the lock file) that is a pipe with a
// program waiting to write to it is refused unopened, for a new database
// and an existing one: one line names it, nothing stays open, nothing is
// made beside it (no lock file; for a new database, no database file), and
// the database is unusable until the pipe is gone. The writer is never let
// in.
TEST_F(DatabaseTest, AFileOfTheDatabaseThatIsAPipeIsNeverOpened) {
  const std::filesystem::path lock = dbPath.string() + ".lock";
  for (const bool existing : {false, true}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lock"}) {
      if (existing && suffix[0] == '\0') continue;  // the database itself is the pipe
      const std::filesystem::path file = dbPath.string() + suffix;
      SCOPED_TRACE((existing ? "existing database, pipe at " : "new database, pipe at ") + file.string());
      std::filesystem::remove(dbPath);
      if (existing) {
        Database maker(settings);
        maker.Configure();
        ASSERT_TRUE(maker.Open(dbPath));
      }
      std::filesystem::remove(file);
      std::filesystem::remove(lock);  // the lock file the earlier opens left
      dbtest::LogCapture log;
      testsupport::WaitingWriter writer(file);
      ASSERT_TRUE(writer.Ready());
      const std::vector<std::string> names = testsupport::NamesIn(dir.Path());
      database.Configure();
      EXPECT_FALSE(database.Open(dbPath));
      EXPECT_EQ(testsupport::NamesIn(dir.Path()), names);
      EXPECT_FALSE(database.IsOpen());
      EXPECT_TRUE(database.Unusable());
      EXPECT_EQ(database.connection.db, nullptr);
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"[DBSE] The program database is not used: \"" +
                                                      file.string() + "\" is not a regular file"});
      if (!log.Lines().empty()) {
        EXPECT_EQ(log.LevelOf(log.Lines().front()), 2);
      }
      EXPECT_FALSE(writer.WasOpened());
      std::string end;
      EXPECT_EQ(writer.Collect(end), "hi\n");
      EXPECT_EQ(end, "exit 0");
      std::filesystem::remove(file);
      // Nothing was moved aside, and without the pipe the database is used.
      EXPECT_FALSE(std::filesystem::exists(dbPath.string() + "_corrupted_1.sqlite"));
      EXPECT_TRUE(database.Open(dbPath));
      EXPECT_FALSE(database.Unusable());
      database.Close();
    }
  }
}

// Makes a Unix socket at `path` (and leaves it there); false when it could not.
bool MakeSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A link to a device, a socket, a folder or a link to one as the database, a
// folder in another file's place and a database that cannot be opened at all
// (a link loop, a file where its folder belongs) are said alike, and nothing
// is made beside them: no lock file and no database. A read-only open
// refuses what stands beside the database too.
TEST_F(DatabaseTest, ADatabaseThatCannotBeUsedIsSaidInOneLineAndLeftUnused) {
  const std::filesystem::path aFile = dir / "a file";
  std::ofstream(aFile) << "not a folder";
  const std::filesystem::path aFolder = dir / "a folder";
  std::filesystem::create_directory(aFolder);
  const std::filesystem::path lock = dbPath.string() + ".lock";
  const struct {
    const char* what;
    std::filesystem::path path;     // the database
    std::filesystem::path make;     // made before the open ("" nothing)
    const char* kind;               // "device", "folder", "socket", "link to a folder", "link loop"
    bool readOnly;
    std::string line;
  } cases[] = {
      {"a link to /dev/zero", dbPath, dbPath, "device", false,
       "\"" + dbPath.string() + "\" is not a regular file"},
      {"a folder as the database", dbPath, dbPath, "folder", false, "\"" + dbPath.string() + "\" is a folder"},
      {"a link to a folder as the database", dbPath, dbPath, "link to a folder", false,
       "\"" + dbPath.string() + "\" is a folder"},
      {"a socket as the database", dbPath, dbPath, "socket", false,
       "\"" + dbPath.string() + "\" is not a regular file"},
      {"a link loop as the database", dbPath, dbPath, "link loop", false,
       "\"" + dbPath.string() + "\" cannot be opened: Too many levels of symbolic links"},
      {"a folder as the log", dbPath, dbPath.string() + "-wal", "folder", false,
       "\"" + dbPath.string() + "-wal\" is a folder"},
      {"a folder as the lock file", dbPath, dbPath.string() + ".lock", "folder", false,
       "\"" + dbPath.string() + ".lock\" is a folder"},
      {"a folder as the database, read-only", dbPath, dbPath, "folder", true,
       "\"" + dbPath.string() + "\" is a folder"},
      {"a folder as the log, read-only", dbPath, dbPath.string() + "-wal", "folder", true,
       "\"" + dbPath.string() + "-wal\" is a folder"},
      {"a database in a file", aFile / "Glimmerbox.sqlite", "", "", false,
       "\"" + (aFile / "Glimmerbox.sqlite").string() + "\" cannot be opened: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dbPath);
    // The read-only open needs a database to read.
    if (c.readOnly && c.make != dbPath) {
      Database maker(settings);
      maker.Configure();
      ASSERT_TRUE(maker.Open(dbPath));
    }
    if (!c.make.empty()) std::filesystem::remove(c.make);
    std::filesystem::remove(lock);  // the lock file an earlier open left
    const std::string kind = c.kind;
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", c.make);
    if (kind == "folder") std::filesystem::create_directory(c.make);
    if (kind == "link to a folder") std::filesystem::create_directory_symlink(aFolder, c.make);
    if (kind == "link loop") std::filesystem::create_symlink(c.make.filename(), c.make);
    if (kind == "socket") {
      ASSERT_TRUE(MakeSocket(c.make));
    }
    const std::vector<std::string> names = testsupport::NamesIn(dir.Path());
    dbtest::LogCapture log;
    database.Configure();
    EXPECT_FALSE(c.readOnly ? database.OpenReadOnly(c.path) : database.Open(c.path));
    EXPECT_FALSE(database.IsOpen());
    EXPECT_TRUE(database.Unusable());
    EXPECT_EQ(database.connection.db, nullptr);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[DBSE] The program database is not used: " + c.line});
    EXPECT_EQ(testsupport::NamesIn(dir.Path()), names);
    EXPECT_TRUE(testsupport::ListingOf(aFolder).empty());
    if (!c.make.empty()) std::filesystem::remove(c.make);
  }
}

// What a program of the ordinary user finds in the database at `file`:
// whether the open succeeded, kept the file and left it usable, the stored
// PlayTime as the settings read it, whether a change takes on the open
// database, and the open's "[DBSE] " lines with their level.
std::string WhatAnOpenFinds(const std::filesystem::path& file, bool readOnly) {
  dbtest::LogCapture log;
  SettingsStore stored;
  stored.AppMode = 1;
  stored.PlayTime = -1;
  Database db(stored);
  db.Configure();
  const bool opened = readOnly ? db.OpenReadOnly(file) : db.Open(file);
  std::string found = std::string(opened ? "opened" : "not opened") + (db.NothingKept() ? ", nothing kept" : "") +
                      (db.Unusable() ? ", unusable" : "");
  if (db.IsOpen()) {
    ConfigSerialiser(stored, &db.connection).Read();
    found += ", PlayTime " + std::to_string(stored.PlayTime) + ", a change " +
             (db.connection.Exec("UPDATE guiconfig SET cfg_value='9' WHERE cfg_key='PlayTime';") == SQLITE_OK
                  ? "takes"
                  : "is refused");
  }
  for (const std::string& line : log.Lines())
    if (line.rfind("[DBSE] ", 0) == 0) found += "\n" + std::to_string(log.LevelOf(line)) + " " + line;
  return found;
}

// The PlayTime stored in the database file at `file`, as another program
// reads it.
std::string StoredPlayTime(const std::filesystem::path& file) {
  SQLiteConnection reader;
  if (reader.Open(file.string(), SQLITE_OPEN_READONLY) != SQLITE_OK) return "<not opened>";
  return QueryText(reader, "SELECT cfg_value FROM guiconfig WHERE cfg_key='PlayTime'");
}

// A database that the program may read but not write (the file or its
// folder takes no writes) is read, in both opens: the stored settings apply
// and a run goes on with them in memory, where its changes take. The open
// says once that nothing is stored, and why (the read-only open, which was
// to store nothing, says nothing); no file is made, changed or moved beside
// the database, the changes of a log that a run left there are read where
// SQLite can read them and said to be left out where not, and a damaged
// file or a pipe beside it is refused as in a folder that takes writes.
// Whether the database takes writes is decided where SQLite writes: a layout
// that it writes without making a file (a link to a database in a folder
// that takes writes, a log and an index that lie in a folder that takes no
// new files, which stay there, the log emptied) stores the change, and says
// nothing. After every run that stored nothing, a run that may write stores
// its change.
TEST_F(DatabaseTest, ADatabaseThatCannotBeWrittenIsReadAndSaidToKeepNothing) {
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({}); !why.empty()) GTEST_SKIP() << why;
  const std::string quoted = "\"" + dbPath.string() + "\"";
  const std::string folderLine =
      "2 [DBSE] The program database " + quoted + " is read, but nothing is stored in it: its folder takes no "
      "writes (Permission denied)";
  const std::string fileLine =
      "2 [DBSE] The program database " + quoted + " is read, but nothing is stored in it: the file takes no "
      "writes (Permission denied)";
  const std::string leftOut = "the changes in its write-ahead log are left out: \"" + dbPath.string() +
                              "-shm\" cannot be read (No such file or directory)";
  enum class Beside { nothing, log, logWithoutIndex, damage, pipe };
  // What takes no writes: the folder, the file, the log and its index, the
  // index alone, the folder of a link to the database (in a folder beneath
  // that takes writes), nothing.
  enum class Unwritable { folder, file, log, index, linkFolder, none };
  const struct {
    const char* what;
    Unwritable unwritable;
    bool readOnly;  // OpenReadOnly
    Beside beside;
    std::string found;
    bool stores = false;  // the change reaches the file
  } cases[] = {
      {"a folder that takes no writes", Unwritable::folder, false, Beside::nothing,
       "opened, nothing kept, PlayTime 33, a change takes\n" + folderLine},
      {"a file that takes no writes", Unwritable::file, false, Beside::nothing,
       "opened, nothing kept, PlayTime 33, a change takes\n" + fileLine},
      {"a folder that takes no writes, read-only", Unwritable::folder, true, Beside::nothing,
       "opened, PlayTime 33, a change is refused"},
      {"a file that takes no writes, read-only", Unwritable::file, true, Beside::nothing,
       "opened, PlayTime 33, a change is refused"},
      {"a file that takes writes, read-only", Unwritable::none, true, Beside::nothing,
       "opened, PlayTime 33, a change is refused"},
      // SQLite writes where the link leads, without a file in its folder.
      {"a link in a folder that takes no writes", Unwritable::linkFolder, false, Beside::nothing,
       "opened, PlayTime 33, a change takes", true},
      // SQLite writes through the log and index that lie there.
      {"the log and index of a run that ended without closing", Unwritable::folder, false, Beside::log,
       "opened, PlayTime 44, a change takes", true},
      {"the same, read-only", Unwritable::folder, true, Beside::log, "opened, PlayTime 44, a change is refused"},
      {"that log without its index", Unwritable::folder, false, Beside::logWithoutIndex,
       "opened, nothing kept, PlayTime 33, a change takes\n" + folderLine + "; " + leftOut},
      {"the same, read-only", Unwritable::folder, true, Beside::logWithoutIndex,
       "opened, PlayTime 33, a change is refused\n1 [DBSE] The program database " + quoted + " is read, but " +
           leftOut},
      // The index that SQLite would make to read the log is not made.
      {"a file that takes no writes with a log without its index", Unwritable::file, false, Beside::logWithoutIndex,
       "opened, nothing kept, PlayTime 33, a change takes\n" + fileLine + "; " + leftOut},
      {"the same, read-only", Unwritable::file, true, Beside::logWithoutIndex,
       "opened, PlayTime 33, a change is refused\n1 [DBSE] The program database " + quoted + " is read, but " +
           leftOut},
      {"a damaged file", Unwritable::file, false, Beside::damage,
       "not opened, unusable\n2 [DBSE] The program database is not used: " + quoted +
           " is damaged (file is not a database) and cannot be replaced: the file takes no writes (Permission "
           "denied)"},
      {"the same, read-only", Unwritable::file, true, Beside::damage,
       "not opened, unusable\n2 [DBSE] The program database is not used: " + quoted +
           " is damaged (file is not a database)"},
      {"a pipe as the log", Unwritable::folder, false, Beside::pipe,
       "not opened, unusable\n2 [DBSE] The program database is not used: \"" + dbPath.string() +
           "-wal\" is not a regular file"},
      // Where the modes let the program write the file but SQLite may not (a
      // log and an index that another user left), the file is read all the
      // same, and the line names what takes no writes.
      {"that log and index taking no writes", Unwritable::log, false, Beside::log,
       "opened, nothing kept, PlayTime 44, a change takes\n2 [DBSE] The program database " + quoted +
           " is read, but nothing is stored in it: \"" + dbPath.string() + "-wal\" and \"" + dbPath.string() +
           "-shm\" take no writes (Permission denied)"},
      {"the index alone taking no writes", Unwritable::index, false, Beside::log,
       "opened, nothing kept, PlayTime 44, a change takes\n2 [DBSE] The program database " + quoted +
           " is read, but nothing is stored in it: \"" + dbPath.string() + "-shm\" takes no writes (Permission "
           "denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : testsupport::NamesIn(dir.Path())) std::filesystem::remove_all(dir / name);
    // With a link, the database lies in a folder beneath.
    const std::filesystem::path file =
        c.unwritable == Unwritable::linkFolder ? dir / "data" / "Glimmerbox.sqlite" : dbPath;
    std::filesystem::create_directories(file.parent_path());
    {
      SettingsStore stored;
      stored.AppMode = 1;
      stored.PlayTime = 33;
      Database maker(stored);
      maker.Configure();
      ASSERT_TRUE(maker.Open(file));
      ASSERT_TRUE(ConfigSerialiser(stored, &maker.connection).Write(ConfigSerialiser::kPartAll));
    }
    // The lock file the maker's open left goes too: a read must not make one.
    std::filesystem::remove(file.string() + ".lock");
    if (file != dbPath) std::filesystem::create_symlink(file, dbPath);
    user.Own(dir.Path());
    if (c.beside == Beside::log || c.beside == Beside::logWithoutIndex) {
      // A run of the user's that changed the setting and ended without
      // closing the database: its log and index stay.
      ASSERT_EQ(user.RunAs([&] {
        sqlite3* db = nullptr;
        sqlite3_open(dbPath.c_str(), &db);
        return std::to_string(
            sqlite3_exec(db, "UPDATE guiconfig SET cfg_value='44' WHERE cfg_key='PlayTime';", nullptr, nullptr, nullptr));
      }),
                "0");
      ASSERT_TRUE(std::filesystem::exists(dbPath.string() + "-wal"));
      if (c.beside == Beside::logWithoutIndex) std::filesystem::remove(dbPath.string() + "-shm");
    }
    if (c.beside == Beside::damage) Overwrite(dbPath, 0, 16);
    std::unique_ptr<testsupport::WaitingWriter> writer;
    if (c.beside == Beside::pipe) {
      writer = std::make_unique<testsupport::WaitingWriter>(dbPath.string() + "-wal");
      ASSERT_TRUE(writer->Ready());
    }
    const std::vector<std::string> names = testsupport::NamesIn(dir.Path());
    const std::vector<std::string> listing = testsupport::ListingOf(dir.Path());
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(file);
    const auto modes = [&](std::filesystem::perms folder, std::filesystem::perms files) {
      if (c.unwritable == Unwritable::folder || c.unwritable == Unwritable::linkFolder)
        std::filesystem::permissions(dir.Path(), folder);
      if (c.unwritable == Unwritable::file) std::filesystem::permissions(dbPath, files);
      if (c.unwritable == Unwritable::log || c.unwritable == Unwritable::index) {
        for (const char* suffix : {"-wal", "-shm"})
          if (c.unwritable == Unwritable::log || std::string(suffix) == "-shm")
            std::filesystem::permissions(dbPath.string() + suffix, files);
      }
    };
    modes(std::filesystem::perms(0555), std::filesystem::perms(0444));
    EXPECT_EQ(user.RunAs([&] { return WhatAnOpenFinds(dbPath, c.readOnly); }), c.found);
    if (c.stores) {
      modes(std::filesystem::perms(0755), std::filesystem::perms(0644));
      EXPECT_EQ(testsupport::NamesIn(dir.Path()), names);
      // The log that the folder would not let SQLite remove is kept, its
      // changes in the file.
      if (c.beside == Beside::log) {
        EXPECT_EQ(std::filesystem::file_size(dbPath.string() + "-wal"), 0u);
      }
      EXPECT_EQ(StoredPlayTime(file), "9");
      continue;
    }
    modes(std::filesystem::perms(0755), std::filesystem::perms(0644));
    // The folder is as the open found it: the same names, sizes and modes.
    EXPECT_EQ(testsupport::ListingOf(dir.Path()), listing);
    EXPECT_TRUE(testsupport::ReadAll(file) == bytes);
    if (writer) {
      EXPECT_FALSE(writer->WasOpened());
      continue;
    }
    if (c.beside == Beside::damage) continue;
    // Nothing it left behind keeps a run that may write from storing.
    const std::string later = user.RunAs([&] { return WhatAnOpenFinds(dbPath, false); });
    EXPECT_EQ(later.find('\n'), std::string::npos) << later;
    EXPECT_NE(later.find("a change takes"), std::string::npos) << later;
    EXPECT_EQ(StoredPlayTime(file), "9");
  }
}

// A first run, where the database is not there yet, in a home that takes no
// new files: its folder takes none, or is missing (it could not be made)
// below a folder that takes none, however far above (a home that falls back
// to "/nonexistent", where only "/" is there). The open names the database
// it could not make and that folder and why, not the missing file SQLite
// would then look for, makes nothing (no folder, no database, no lock file)
// and leaves the database unused. The same layouts where the folder takes
// new files are as before: the database is made in its folder, and a
// missing folder is said as a file that cannot be opened (the program makes
// the folder before it opens the database). A link that leads to no file
// yet is left to SQLite, which makes the file it leads to.
TEST_F(DatabaseTest, AFirstRunInAFolderThatTakesNoNewFilesNamesTheFolder) {
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({}); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path home = dir / "home";
  const std::filesystem::path config = home / "config";
  const std::filesystem::path brackle = config / "Brackle";
  const std::filesystem::path file = brackle / "Glimmerbox.sqlite";
  const std::filesystem::path elsewhere = dir / "elsewhere" / "Glimmerbox.sqlite";
  // A folder that stands for "/", three missing folders above the database.
  const std::filesystem::path top = dir / "top";
  const std::filesystem::path farBelow = top / "nonexistent" / ".config" / "Brackle" / "Glimmerbox.sqlite";
  const std::string notUsed = "not opened, unusable\n2 [DBSE] The program database is not used: \"";
  const auto refused = [&](const std::filesystem::path& database, const std::filesystem::path& folder) {
    return notUsed + database.string() + "\" cannot be made: \"" + folder.string() +
           "\" takes no new files (Permission denied)";
  };
  const struct {
    const char* what;
    std::filesystem::path made;        // the folder that is there (with `link`: the link's)
    std::filesystem::path unwritable;  // "" for none
    std::string found;
    bool readOnly = false;
    bool link = false;                    // the database a link to `elsewhere`, which is not there yet
    std::filesystem::path database = {};  // "" for `file`
  } cases[] = {
      {"no Brackle in a configuration folder that takes no new files", config, config, refused(file, config)},
      {"an empty Brackle that takes no new files", brackle, brackle, refused(file, brackle)},
      {"no configuration folder in a home that takes no new files", home, home, refused(file, home)},
      {"three missing folders below one that takes no new files", top, top, refused(farBelow, top), false, false,
       farBelow},
      {"no Brackle in a configuration folder that takes new files", config, {},
       notUsed + file.string() + "\" cannot be opened: No such file or directory"},
      {"three missing folders below one that takes new files", top, {},
       notUsed + farBelow.string() + "\" cannot be opened: No such file or directory", false, false, farBelow},
      {"an empty Brackle that takes new files", brackle, {}, "opened, PlayTime 120, a change takes"},
      {"an empty Brackle that takes no new files, read-only", brackle, brackle, "not opened", true},
      {"a link to no file yet in a Brackle that takes no new files", brackle, brackle,
       "opened, PlayTime 120, a change takes", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path database = c.database.empty() ? file : c.database;
    for (const std::string& name : testsupport::NamesIn(dir.Path())) std::filesystem::remove_all(dir / name);
    std::filesystem::create_directories(c.made);
    if (c.link) {
      std::filesystem::create_directories(elsewhere.parent_path());
      std::filesystem::create_symlink(elsewhere, database);
    }
    user.Own(dir.Path());
    const std::vector<std::string> listing = testsupport::ListingOf(dir.Path());
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(0555));
    EXPECT_EQ(user.RunAs([&] { return WhatAnOpenFinds(database, c.readOnly); }), c.found);
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(0755));
    const bool made = c.found.rfind("opened", 0) == 0;
    if (made) {
      EXPECT_TRUE(std::filesystem::is_regular_file(database)) << "no database was made";
    } else {
      EXPECT_EQ(testsupport::ListingOf(dir.Path()), listing) << "something was made";
    }
  }
}

TEST_F(DatabaseTest, AFailingSchemaIsRolledBackAndReported) {
  {
    // An index already holds the name of the last table.
    SQLiteConnection other;
    ASSERT_EQ(other.Open(dbPath.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    ASSERT_EQ(other.Exec("CREATE TABLE t(x); CREATE INDEX watch ON t(x);"), SQLITE_OK);
  }
  database.Configure();
  EXPECT_FALSE(database.Open(dbPath));
  ASSERT_TRUE(database.IsOpen());
  // No transaction is left open, and the tables made before the failure are gone.
  EXPECT_NE(sqlite3_get_autocommit(database.connection.db), 0);
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM sqlite_master WHERE name='configuration'"), 0);
  EXPECT_FALSE(database.connection.corrupt);

  // Another connection can write at once: no lock is held.
  SQLiteConnection other;
  ASSERT_EQ(other.Open(dbPath.string(), SQLITE_OPEN_READWRITE), SQLITE_OK);
  sqlite3_busy_timeout(other.db, 0);
  EXPECT_EQ(other.Exec("INSERT INTO t VALUES (1);"), SQLITE_OK);
}

TEST_F(DatabaseTest, ADamagedFileIsMovedAsideAndTheSettingsStartFromDefaults) {
  enum class Damage {
    tablePage,   // garbage in guiconfig's b-tree page
    schemaPage,  // garbage in the schema's own page, after the file header
    header,      // garbage in the first bytes: "file is not a database"
    plainText,   // not a database at all
  };
  struct Case {
    const char* name;
    Damage damage;
  };
  for (const Case c : {Case{"table page", Damage::tablePage}, Case{"schema page", Damage::schemaPage},
                       Case{"header", Damage::header}, Case{"plain text", Damage::plainText}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir folder;
    const std::filesystem::path file = folder / "Glimmerbox.sqlite";
    SettingsStore stored;
    stored.AppMode = 1;
    stored.PlayTime = 33;
    int pageSize = 0, guiconfigPage = 0;
    {
      Database db(stored);
      db.Configure();
      ASSERT_TRUE(db.Open(file));
      ASSERT_TRUE(ConfigSerialiser(stored, &db.connection).Write(ConfigSerialiser::kPartAll));
      ASSERT_TRUE(db.connection.QueryInt("PRAGMA page_size", pageSize));
      ASSERT_TRUE(db.connection.QueryInt("SELECT rootpage FROM sqlite_master WHERE name='guiconfig'", guiconfigPage));
    }
    ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    switch (c.damage) {
      case Damage::tablePage:
        Overwrite(file, static_cast<std::streamoff>(guiconfigPage - 1) * pageSize, static_cast<std::size_t>(pageSize));
        break;
      case Damage::schemaPage: Overwrite(file, 100, static_cast<std::size_t>(pageSize - 100)); break;
      case Damage::header: Overwrite(file, 0, 16); break;
      case Damage::plainText: std::ofstream(file, std::ios::trunc) << "PlayTime=33\n"; break;
    }

    dbtest::LogCapture log;
    SettingsStore fresh;
    fresh.AppMode = 1;
    Database db(fresh);
    db.Configure();
    EXPECT_TRUE(db.Open(file));
    EXPECT_TRUE(std::filesystem::exists(Corrupted(file, 1)));
    EXPECT_FALSE(db.connection.corrupt);
    EXPECT_EQ(QueryCount(db.connection, "PRAGMA mmap_size"), 0);
    EXPECT_EQ(ReadTableColumns(db.connection), kTableColumns);
    EXPECT_EQ(log.CountStartingWith("[DBSE] The program database \"" + file.string() + "\" was damaged"), 1u);

    fresh.PlayTime = 7;
    EXPECT_FALSE(ConfigSerialiser(fresh, &db.connection).Read());
    EXPECT_EQ(fresh.PlayTime, 120);
    EXPECT_TRUE(log.Contains("[CSBS] Couldn't query config key: PlayTime"));
    EXPECT_EQ(QueryText(db.connection, "SELECT cfg_value FROM guiconfig WHERE cfg_key='PlayTime'"), "120");
  }
}

TEST_F(DatabaseTest, CorruptionFoundDuringTheRunMovesTheFileAsideAtClose) {
  dbtest::LogCapture log;
  // Names already taken, by a file and by a folder, are skipped.
  std::ofstream(Corrupted(dbPath, 1)) << "older";
  std::filesystem::create_directory(Corrupted(dbPath, 2));
  OpenDatabase();
  ASSERT_EQ(database.connection.Exec("INSERT INTO log VALUES (0, 'now', 'kept');"), SQLITE_OK);
  database.connection.corrupt = true;  // as a failing statement would set it
  database.Close();

  EXPECT_FALSE(std::filesystem::exists(dbPath));
  ASSERT_TRUE(std::filesystem::is_regular_file(Corrupted(dbPath, 3)));
  EXPECT_FALSE(database.IsOpen());
  SQLiteConnection moved;
  ASSERT_EQ(moved.Open(Corrupted(dbPath, 3).string(), SQLITE_OPEN_READWRITE), SQLITE_OK);
  EXPECT_EQ(QueryRows(moved, "SELECT log_text FROM log"), std::vector<std::string>{"kept"});
  EXPECT_EQ(log.CountStartingWith("[DBSE] The program database"), 1u);

  // The next open makes a new file under the old name.
  ASSERT_TRUE(database.Open(dbPath));
  EXPECT_EQ(QueryCount(database.connection, "SELECT count(*) FROM log"), 0);
}

TEST(DatabaseRename, TheWriteAheadLogMovesWithTheFile) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir / "Glimmerbox.sqlite";
  std::ofstream(file) << "main";
  std::ofstream(file.string() + "-wal") << "wal";
  std::ofstream(file.string() + "-shm") << "shm";
  dbtest::LogCapture log;
  const std::filesystem::path moved = Database::RenameCorruptFile(file);
  EXPECT_EQ(moved, Corrupted(file, 1));
  // A new database under the old name must not replay the old log.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
  EXPECT_TRUE(std::filesystem::exists(moved.string() + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(moved.string() + "-shm"));
}

TEST_F(DatabaseTest, TheLogIsReadBackInBatchesOfFiveHundred) {
  OpenDatabase();
  ASSERT_EQ(database.connection.Exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1001) "
                "INSERT INTO log SELECT i % 4, printf('2024-01-01T00:%05d', i), 'entry ' || i FROM n;"
                "INSERT INTO log VALUES (2, NULL, 'no date'), (2, '2024-01-01T00:00000', NULL);"),
            SQLITE_OK);
  std::vector<std::size_t> batches;
  std::vector<GlimmyLog::Entry> entries;
  database.ReadLog([&](const std::vector<GlimmyLog::Entry>& batch) {
    batches.push_back(batch.size());
    entries.insert(entries.end(), batch.begin(), batch.end());
    return true;
  });
  EXPECT_EQ(batches, (std::vector<std::size_t>{500, 500, 1}));
  ASSERT_EQ(entries.size(), 1001u);
  EXPECT_EQ(entries[0].time, "2024-01-01T00:00001");
  EXPECT_EQ(entries[0].text, "entry 1");
  EXPECT_EQ(entries[0].level, 1);
  EXPECT_EQ(entries[1000].text, "entry 1001");

  int calls = 0;
  database.ReadLog([&](const std::vector<GlimmyLog::Entry>&) { return ++calls, false; });
  EXPECT_EQ(calls, 1);

  database.connection.Exec("DELETE FROM log;");
  database.ReadLog([&](const std::vector<GlimmyLog::Entry>&) { return ++calls, true; });
  EXPECT_EQ(calls, 1);  // an empty table never reaches the sink
}

// Two programs open the same new file at once: one keeps writing its
// settings while the other keeps logging. WAL and the busy timeout let both
// finish without a single failed statement.
TEST(DatabaseSharing, TwoProcessesWriteTheSameFileAtOnce) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir / "Glimmerbox.sqlite";
  constexpr int kWrites = 25;
  constexpr int kLogEntries = 400;

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int failures = 0;
    {
      SettingsStore settings;
      settings.AppMode = 1;
      Database db(settings);
      db.Configure();
      if (!db.Open(file)) ++failures;
      for (int i = 0; i < kWrites; ++i) {
        settings.PlayTime = i;
        settings.SnippetsChanged = true;
        if (!ConfigSerialiser(settings, &db.connection).Write(ConfigSerialiser::kPartAll)) ++failures;
      }
    }
    _exit(failures == 0 ? 0 : 1);
  }

  Database db;
  db.Configure();
  const bool opened = db.Open(file);
  int stored = 0;
  {
    GlimmyLogEmitterDB emitter(&db.connection);
    for (int i = 0; i < kLogEntries; ++i) emitter.Emit(0, "2024-01-01T00:00:00", "[TEST] entry " + std::to_string(i));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(opened);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the settings writer saw a failure";
  stored = QueryCount(db.connection, "SELECT count(*) FROM log");
  EXPECT_EQ(stored, kLogEntries);
  EXPECT_EQ(QueryText(db.connection, "SELECT cfg_value FROM guiconfig WHERE cfg_key='PlayTime'"),
            std::to_string(kWrites - 1));
}

// Eight programs start at once on a damaged file: exactly one moves it aside
// and makes a new one; the others wait for it and use the new file, so no
// entry any of them writes is lost with a file moved aside under it. A file
// whose header SQLite cannot read ("file is not a database") is damaged too.
TEST(DatabaseSharing, ProgramsStartingOnADamagedFileLoseNoEntries) {
  constexpr int kPrograms = 8;
  enum class Damage { schemaPage, header, plainText };
  const std::pair<Damage, const char*> kinds[] = {
      {Damage::schemaPage, "schema page"}, {Damage::header, "header"}, {Damage::plainText, "plain text"}};
  for (int run = 0; run < 3 * 3; ++run) {
    const auto& [damage, name] = kinds[run % 3];
    SCOPED_TRACE(std::string(name) + ", trial " + std::to_string(run / 3));
    testsupport::TempDir dir;
    const std::filesystem::path file = dir / "Glimmerbox.sqlite";
    int pageSize = 0;
    {
      Database db;
      db.Configure();
      ASSERT_TRUE(db.Open(file));
      ASSERT_TRUE(db.connection.QueryInt("PRAGMA page_size", pageSize));
    }
    switch (damage) {
      case Damage::schemaPage: Overwrite(file, 100, static_cast<std::size_t>(pageSize - 100)); break;
      case Damage::header: Overwrite(file, 0, 16); break;
      case Damage::plainText: std::ofstream(file, std::ios::trunc) << "PlayTime=120\nSoundVolume=80\n"; break;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        bool ok = false;
        {
          Database db;
          db.Configure();
          ok = db.Open(file) &&
               db.connection.Exec(("INSERT INTO log VALUES (0, 'now', 'program " + std::to_string(i) + "');").c_str()) ==
                   SQLITE_OK;
        }
        _exit(ok ? 0 : 1);
      }
      children.push_back(child);
    }
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(std::filesystem::exists(Corrupted(file, 1)));
    EXPECT_FALSE(std::filesystem::exists(Corrupted(file, 2))) << "a sound file was moved aside";
    SQLiteConnection check;
    ASSERT_EQ(check.Open(file.string(), SQLITE_OPEN_READONLY), SQLITE_OK);
    EXPECT_EQ(QueryCount(check, "SELECT count(*) FROM log WHERE log_text LIKE 'program %'"), kPrograms);
  }
}

}  // namespace
