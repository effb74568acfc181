#include "foundation/Database.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "foundation/FileUtils.h"
#include "foundation/ProductInfo.h"
#include "foundation/SQLiteRegularFileVfs.h"
#include "foundation/SettingsStore.h"
#include "platform/RegularFile.h"
#include "platform/RunInputs.h"

namespace {

constexpr const char* kTag = "[DBSE] ";

// Takes effect only on a database not yet written: the in-memory one. (A new
// file has already been written by its version number.) Run before the
// schema's transaction, which would fix the page size when it begins.
constexpr const char* kPageSizePragma = "PRAGMA page_size=16384;";

// The schema, run in this order inside one transaction. Every table
// is also read or written by programs outside this one, so columns, types and
// constraints are fixed; "IF NOT EXISTS" makes every open of an existing file
// a no-op here.
const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> statements{
      "CREATE TABLE IF NOT EXISTS configuration (cfg_key TEXT, cfg_value TEXT, UNIQUE (cfg_key));",
      // Records which version created the file; never overwritten.
      fmt::format("INSERT OR IGNORE INTO configuration VALUES ('created by', '{} {}');",
                  ProductName, ProductVersion),
      "CREATE TABLE IF NOT EXISTS scripts (scr_filename TEXT, UNIQUE (scr_filename));",
      "CREATE TABLE IF NOT EXISTS log (log_severity INTEGER, log_date TEXT, log_text TEXT);",
      "CREATE TABLE IF NOT EXISTS archive (arc_id INTEGER primary key, arc_set INTEGER, "
      "arc_name TEXT, arc_date_added TEXT, arc_selections INTEGER, arc_selected INTEGER, "
      "arc_omit INTEGER, arc_date_last_selected TEXT, arc_sortval INTEGER, "
      "UNIQUE(arc_set, arc_name));",
      "CREATE TABLE IF NOT EXISTS guiconfig (cfg_key TEXT, cfg_value TEXT, UNIQUE(cfg_key));",
      "CREATE TABLE IF NOT EXISTS peripherals (per_model INTEGER PRIMARY KEY, "
      "per_peripherals INTEGER, UNIQUE(per_model));",
      "CREATE TABLE IF NOT EXISTS recent (rec_type INTEGER, rec_order INTEGER, rec_filename TEXT);",
      "CREATE TABLE IF NOT EXISTS blob (blb_id INTEGER PRIMARY KEY, blb_type INTEGER, "
      "blb_originalsize INTEGER, blb_compression INTEGER, blb_timestamp TEXT, blb_freetext TEXT, "
      "blb_data BLOB);",
      "CREATE TABLE IF NOT EXISTS windows (win_id INTEGER, win_x INTEGER, win_y INTEGER, "
      "win_width INTEGER, win_height INTEGER, win_state INTEGER, UNIQUE (win_id));",
      "CREATE TABLE IF NOT EXISTS breakpoints (brk_id, brk_machine INTEGER, brk_type INTEGER, "
      "brk_address INTEGER, brk_addressmask INTEGER, brk_rom INTEGER, brk_ram INTEGER, "
      "brk_enabled INTEGER, brk_oneshot INTEGER, brk_condition TEXT, brk_hitcounttype INTEGER, "
      "brk_hitcount INTEGER, brk_hitcountparam INTEGER, brk_text TEXT);",
      "CREATE TABLE IF NOT EXISTS messages_shown (msh_id INTEGER, UNIQUE(msh_id));",
      "CREATE TABLE IF NOT EXISTS rzxpart (rzp_type INTEGER, rzp_id INTEGER, "
      "rzp_creationtime TEXT, rzp_blobid INTEGER, rzp_snaptype INTEGER, rzp_snapformat INTEGER, "
      "rzp_tstates INTEGER, UNIQUE(rzp_id));",
      "CREATE TABLE IF NOT EXISTS dbgmemorytab (dmt_tabnum INTEGER, dmt_address INTEGER, "
      "dmt_expression TEXT, dmt_follow INTEGER, dmt_finddata TEXT, dmt_replacedata TEXT, "
      "dmt_count TEXT, dmt_tab_name TEXT, UNIQUE(dmt_tabnum));",
      "CREATE TABLE IF NOT EXISTS rom (rom_type INTEGER PRIMARY KEY, rom_userom INTEGER, "
      "rom_romfile TEXT, rom_usesymbol INTEGER, rom_symboltype INTEGER, rom_symbolfile TEXT, "
      "rom_uselisting INTEGER, rom_listingfile TEXT);",
      "CREATE TABLE IF NOT EXISTS dbgcache (dch_id INTEGER PRIMARY KEY, dch_type INTEGER, "
      "dch_srctype INTEGER, dch_origfile TEXT, dch_origfiletime INTEGER, dch_blobid INTEGER);",
      "CREATE TABLE IF NOT EXISTS snapcustom (snc_uuid TEXT, snc_displayname TEXT, "
      "snc_model INTEGER, snc_peripherals INTEGER, snc_ambiguousmodel INTEGER, snc_profile TEXT, "
      "UNIQUE(snc_uuid));",
      "CREATE TABLE IF NOT EXISTS snippet (snp_type INTEGER, snp_num INTEGER, snp_name TEXT, "
      "snp_code TEXT);",
      "CREATE TABLE IF NOT EXISTS profile (prf_profile_name TEXT, prf_ctrl_name TEXT, "
      "prf_emulated_joy INTEGER, prf_creation_date TEXT, prf_keys TEXT);",
      "CREATE TABLE IF NOT EXISTS watch (wat_num INTEGER, wat_expression TEXT, "
      "wat_last_value TEXT, wat_options TEXT);",
  };
  return statements;
}

std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

// The database file and the files SQLite keeps beside it (its write-ahead
// log, the shared-memory index, a rollback journal) are inputs of the run
// while it is open, whether they exist yet or not: an output written over
// one would be read back as the database's own.
void NoteDatabaseFiles(const std::filesystem::path& path) {
  platform::NoteKeptFile(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) platform::NoteKeptFile(WithSuffix(path, suffix));
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// What SQLite could not do, in words: the system's reason when a system call
// failed, else SQLite's own.
std::string FailureText(sqlite3* db, int result) {
  const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  return error != 0 ? ErrnoText(error) : std::string(sqlite3_errstr(result));
}

// Why this process could not keep a change to the existing database file:
// the file takes no writes, or its folder takes no new files. SQLite makes
// and removes its write-ahead log, shared-memory index and journals beside
// the file, so a folder that takes none keeps no change for long even
// where the files of a run that ended badly happen to lie there. Empty when
// both take writes, or when there is no file yet (the open makes one, or
// says why it cannot). Asked with the effective ids, as the opens are made.
std::string WriteRefusal(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
    return "the file takes no writes (" + ErrnoText(errno) + ")";
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "its folder takes no writes (" + ErrnoText(errno) + ")";
  return {};
}

// The URI naming `file` for an open with SQLITE_OPEN_URI, with the query
// `query`. The characters that have a meaning in a URI (%, ? and #) are
// escaped; an absolute path gets the empty authority, so that one that
// starts with two slashes is not taken for a host name.
std::string FileUri(const std::filesystem::path& file, std::string_view query) {
  std::string uri = "file:";
  const std::string& text = file.native();
  if (!text.empty() && text.front() == '/') uri += "//";
  for (const char c : text) {
    if (c == '%' || c == '?' || c == '#')
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      uri += c;
  }
  uri += '?';
  uri += query;
  return uri;
}

// What tells whether a file changed while it was read: which file it is,
// its size and the times of its last changes.
struct FileStamp {
  bool operator==(const FileStamp&) const = default;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;
};

FileStamp StampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  constexpr std::int64_t kNano = 1'000'000'000;
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec * kNano + info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec * kNano + info.st_ctim.tv_nsec};
}

// Renames with a few retries: another program may hold the file for a moment.
bool MoveWithRetries(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int kAttempts = 4;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds((attempt - 1) * 250));
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error) return true;
  }
  return false;
}

// Lets one process at a time check a database file and move a damaged one
// aside: an exclusive lock on "<database>.lock". Without it, a process that
// found the damaged file could move aside the fresh file another process had
// just made in its place, with that process's new entries. The others wait
// and then open what the first one left. Nested locks on one thread are one.
// A pipe, a device or a folder in the lock file's place is refused without
// being opened, and the database is then not used.
class RecoveryLock {
 public:
  explicit RecoveryLock(const std::filesystem::path& database) {
    if (depth_++ > 0) return;
    const std::filesystem::path lockPath = WithSuffix(database, ".lock");
    fd_ = platform::OpenOrCreateRegularFile(lockPath, 0600);
    if (fd_ < 0) {
      const int reason = errno;
      if (reason == EISDIR || reason == EINVAL)
        refusal_ = SQLiteRegularFileVfs::Refusal{lockPath.string(),
                                                 reason == EISDIR ? "is a folder" : "is not a regular file"};
      return;  // a folder that takes no files: SQLite will fail and say so
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // The lock file, when it was refused.
  const std::optional<SQLiteRegularFileVfs::Refusal>& Refusal() const { return refusal_; }
  ~RecoveryLock() {
    --depth_;
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

 private:
  static thread_local int depth_;
  int fd_ = -1;
  std::optional<SQLiteRegularFileVfs::Refusal> refusal_;
};

thread_local int RecoveryLock::depth_ = 0;

thread_local int openingDepth = 0;

// Marks the stretch of an open for Database::IsOpening.
struct OpeningScope {
  OpeningScope() { ++openingDepth; }
  ~OpeningScope() { --openingDepth; }
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
};

}  // namespace

bool Database::IsOpening() { return openingDepth > 0; }

Database::Database() : Database(SettingsStore::Instance()) {}

Database::Database(SettingsStore& settings) : settings_(settings) {}

Database::~Database() { Close(); }

void Database::Configure() {
  storageMode_ = kStorageFile;
  archiveSet_ = settings_.AppMode == 2 ? 0 : 1;
}

bool Database::Open(const std::filesystem::path& path) {
  Close();
  path_ = path;
  unusable_ = false;
  nothingKept_ = false;
  if (IsFileStorage() && path.empty()) {
    // No configuration folder was found: SQLite would quietly open a
    // temporary database and every setting would be lost at exit.
    GlimmyLog::Instance().Log(2, std::string(kTag) + "No folder for the program database was found.");
    return false;
  }
  // What an earlier open left unsaid is not about this one.
  SQLiteRegularFileVfs::TakeRefusal();
  const OpeningScope opening;
  std::optional<RecoveryLock> lock;
  if (IsFileStorage()) {
    lock.emplace(path_);
    if (lock->Refusal()) return GiveUp(lock->Refusal()->path, lock->Refusal()->reason);
    // Named as the user knows it: SQLite would name the end of a link.
    if (const std::string reason = utils::NonRegularFileReason(path_); !reason.empty())
      return GiveUp(path_.string(), reason);
    NoteDatabaseFiles(path_);
    // A file that this process may read but not write is read into memory.
    if (const std::string why = WriteRefusal(path_); !why.empty()) return OpenCopy(why, false);
  }
  bool schemaMade = OpenAndCreateSchema();
  // A file of the database that is a pipe, a device or a folder fails the
  // call that would have opened it: the database is then not used at all,
  // and a file that only could not be read is not taken for a damaged one.
  if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
  // A write that SQLite refuses although the file and its folder take
  // writes (its log or index left behind by another user, who alone may
  // write them) makes the file one to read as above.
  if (IsFileStorage() && openResult_ == SQLITE_OK && !schemaMade && !connection.corrupt &&
      !connection.notADatabase && (connection.lastResult & 0xff) == SQLITE_READONLY) {
    const std::string why = "SQLite may not write it (" + FailureText(connection.db, connection.lastResult) + ")";
    DestroyStatements();
    connection.Close();
    return OpenCopy(why, false);
  }
  // A file that cannot be opened at all (its folder missing or not a
  // folder, no permission) leaves SQLite a handle on which every later call
  // fails: the database is not used either, and the line says why.
  if (IsFileStorage() && openResult_ != SQLITE_OK && !connection.corrupt)
    return GiveUp(path_.string(), "cannot be opened: " + FailureText(connection.db, openResult_));
  // A file whose header SQLite cannot read is as unusable as one with a bad
  // page, and is moved aside alike, under the same lock.
  if (connection.notADatabase) connection.corrupt = true;
  if (IsFileStorage() && connection.db != nullptr && !connection.corrupt && !PassesQuickCheck())
    connection.corrupt = true;
  if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
  if (IsFileStorage() && connection.corrupt) {
    // Moved aside now rather than at the end of the run, so that this run
    // already works on a sound file (its settings start from the defaults).
    isOpen_ = true;
    Close();
    schemaMade = OpenAndCreateSchema();
    if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
  }
  if (IsFileStorage() && connection.db != nullptr) {
    // From here on pages are read into the cache: through a mapping, a read
    // error or another program shortening the file would end this one with a
    // signal instead of an error the statement can report. The open is the
    // only stretch that reads the whole file, so only it takes that risk.
    connection.Exec("PRAGMA mmap_size=0;");
    connection.Exec(fmt::format("PRAGMA cache_size={};", kCacheSizePages).c_str());
  }
  isOpen_ = connection.db != nullptr;
  return schemaMade;
}

bool Database::GiveUp(const std::string& file, const std::string& reason) {
  GlimmyLog::Instance().Log(2, std::string(kTag) + "The program database is not used: \"" + file + "\" " + reason);
  DestroyStatements();
  connection.Close();
  isOpen_ = false;
  unusable_ = true;
  return false;
}

bool Database::OpenAndCreateSchema() {
  const std::string name = IsFileStorage() ? path_.string() : std::string(":memory:");
  connection.corrupt = false;
  connection.notADatabase = false;
  openedDevice_ = openedInode_ = 0;
  openResult_ = connection.Open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (openResult_ != SQLITE_OK) return false;
  if (struct stat info {}; IsFileStorage() && ::stat(path_.c_str(), &info) == 0) {
    openedDevice_ = static_cast<std::uint64_t>(info.st_dev);
    openedInode_ = static_cast<std::uint64_t>(info.st_ino);
  }
  connection.WaitWhileBusy(kBusyTimeoutMs);
  connection.lastResult = SQLITE_OK;
  // The open and its quick check read every page of the file: through a
  // mapping of the file they cost no copy into the page cache and far fewer
  // page faults (about half a millisecond of every run). Open turns the
  // mapping off again once the check is done (see there).
  if (IsFileStorage()) connection.Exec(fmt::format("PRAGMA mmap_size={};", kOpeningMapBytes).c_str());

  if (IsFileStorage()) {
    int version = 0;
    if (connection.GetUserVersion(version) == 0) {
      if (version == kFileVersion)
        // Old versions kept their scan table in the file; it now lives in memory.
        connection.Exec("DROP TABLE IF EXISTS file;");
      else if (version <= 0)
        connection.SetUserVersion(kFileVersion);
    }
  }

  if (!CreateSchema()) return false;

  if (IsFileStorage() && walEnabled_) connection.Exec("PRAGMA journal_mode=WAL;");
  UpgradeSnapCustom();
  return true;
}

bool Database::CreateSchema() {
  // IMMEDIATE takes the write lock up front (waiting out the busy timeout), so
  // two programs opening the file at once cannot deadlock half-way through.
  connection.Exec(kPageSizePragma);
  if (connection.Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
  for (const std::string& sql : SchemaStatements()) {
    if (connection.Exec(sql.c_str()) != SQLITE_OK) {
      // Keep the failing statement's code (the corrupt flag is already set
      // when it was SQLITE_CORRUPT) and leave no transaction open.
      const int failure = connection.lastResult;
      connection.Exec("ROLLBACK;");
      connection.lastResult = failure;
      return false;
    }
  }
  if (connection.Exec("COMMIT;") != SQLITE_OK) {
    const int failure = connection.lastResult;
    if (sqlite3_get_autocommit(connection.db) == 0) connection.Exec("ROLLBACK;");
    connection.lastResult = failure;
    return false;
  }
  return true;
}

void Database::UpgradeSnapCustom() {
  // Files written before per-file input profiles lack the column.
  const int rc = sqlite3_table_column_metadata(connection.db, nullptr, "snapcustom", "snc_profile",
                                               nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    connection.Exec(
        fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT DEFAULT '';", "snapcustom", "snc_profile")
            .c_str());
}

bool Database::PassesQuickCheck() {
  // A damaged table page is otherwise noticed only when a statement happens to
  // read it, and a step's result is not recorded in the connection.
  auto check = connection.Prepare("PRAGMA quick_check(1);");
  if (!check) return !connection.corrupt;
  const int rc = check->Step();
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) return false;
  std::string verdict;
  if (rc != SQLITE_ROW || !check->Get(0, verdict)) return true;  // not a verdict on the file
  return verdict == "ok";
}

void Database::DestroyStatements() {
  for (auto& statement : statements_) statement.reset();
}

bool Database::OpenReadOnly(const std::filesystem::path& path) {
  Close();
  path_ = path;
  unusable_ = false;
  nothingKept_ = false;
  if (path.empty()) return false;
  const OpeningScope opening;
  if (const std::string reason = utils::NonRegularFileReason(path); !reason.empty())
    return GiveUp(path.string(), reason);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  NoteDatabaseFiles(path);
  SQLiteRegularFileVfs::TakeRefusal();
  // A file this process cannot write is read into memory: SQLite reads a
  // WAL file in place only where it may make its log and index beside it,
  // and a reader that takes no writes leaves those behind.
  if (!WriteRefusal(path).empty()) return OpenCopy({}, true);
  if (connection.Open(path.string(), SQLITE_OPEN_READONLY) != SQLITE_OK) {
    connection.Close();
    if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
    return false;
  }
  // The first read opens the write-ahead log and its index, when there is
  // one: a pipe or a folder there is found now rather than by the settings.
  int version = 0;
  connection.GetUserVersion(version);
  if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
  connection.lastResult = SQLITE_OK;
  readOnly_ = true;
  isOpen_ = true;
  return true;
}

bool Database::OpenCopy(const std::string& why, bool queryOnly) {
  const std::filesystem::path wal = WithSuffix(path_, "-wal");
  const std::filesystem::path journal = WithSuffix(path_, "-journal");
  const auto exists = [](const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
  };
  const auto damage = [](int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; };
  constexpr const char* kCountTables = "SELECT count(*) FROM sqlite_master;";
  // Why the write-ahead log's changes are left out of the copy, if they are.
  std::string logLeftOut;
  // Another program may change the file while it is read (see below): a
  // copy of a file that changed meanwhile is made again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const FileStamp before = StampOf(path_);
    SQLiteConnection source;
    logLeftOut.clear();
    // With a log or a journal beside it, the file is read as another program
    // reads it, under SQLite's locks. SQLite can then use a shared-memory
    // index that takes no writes, but cannot make a missing one here: the
    // log's changes are left out, and said to be. A journal that would have
    // to be played back first leaves nothing sound to read.
    const bool companions = exists(wal) || exists(journal);
    int rc = SQLITE_CANTOPEN;
    if (companions) {
      rc = source.Open(FileUri(path_, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (rc == SQLITE_OK) rc = source.Exec(kCountTables);
      if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
      if (rc != SQLITE_OK && (damage(rc) || exists(journal)))
        return GiveUp(path_.string(), "cannot be read: " + FailureText(source.db, rc));
      if (rc != SQLITE_OK) logLeftOut = FailureText(source.db, rc);
    }
    // Without them no program has the database open (SQLite keeps the log
    // while any connection lasts and removes it with the last one), so the
    // file holds every change made to it and is read as it stands:
    // "immutable" makes SQLite take no locks and make no file beside it.
    // Only a program of another user, one who may write here, could start
    // meanwhile: it makes a log (or a journal) before it changes the file,
    // and writes to the file itself only at a checkpoint, so a log that
    // appeared or a file whose size or times changed makes the copy again,
    // then under the locks. The copy never writes the file.
    const bool immutable = rc != SQLITE_OK;
    if (immutable) {
      rc = source.Open(FileUri(path_, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (rc == SQLITE_OK) rc = source.Exec(kCountTables);
      if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
    }
    if (rc == SQLITE_OK) {
      // A fresh in-memory database still takes the file's page size, which
      // the copy needs.
      if ((rc = connection.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(connection.db, "main", source.db, "main");
        rc = backup != nullptr ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(connection.db);
        if (backup != nullptr) sqlite3_backup_finish(backup);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
      }
    }
    if (rc != SQLITE_OK) {
      // A damaged file is moved aside only where it may be written; the
      // read-only open, which moves nothing anyway, names the damage alone.
      const std::string reason = FailureText(source.db, rc);
      if (!damage(rc)) return GiveUp(path_.string(), "cannot be read: " + reason);
      return GiveUp(path_.string(), "is damaged (" + reason + ")" +
                                        (why.empty() ? std::string() : " and cannot be replaced: " + why));
    }
    source.Close();
    const bool changed =
        StampOf(path_) != before || (immutable && !companions && (exists(wal) || exists(journal)));
    if (!changed) break;
    if (attempt == kAttempts) return GiveUp(path_.string(), "kept changing while it was read");
    connection.Close();
  }
  if (queryOnly) {
    connection.Exec("PRAGMA query_only=1;");
  } else {
    // A damage that only the check finds can be neither moved aside nor
    // worked around.
    if (!PassesQuickCheck()) return GiveUp(path_.string(), "is damaged and cannot be replaced: " + why);
    // Tables that an older file lacks, as Open adds them to the file.
    CreateSchema();
    UpgradeSnapCustom();
  }
  connection.lastResult = SQLITE_OK;
  connection.corrupt = connection.notADatabase = false;
  openedDevice_ = openedInode_ = 0;
  readOnly_ = queryOnly;
  nothingKept_ = !queryOnly;
  isOpen_ = true;
  const std::string quoted = "\"" + path_.string() + "\"";
  const std::string leftOut = "the changes in its write-ahead log are left out: \"" + wal.string() + "\" and \"" +
                              WithSuffix(path_, "-shm").string() + "\" cannot be read (" + logLeftOut + ")";
  GlimmyLog& log = GlimmyLog::Instance();
  if (!queryOnly)
    log.Log(2, std::string(kTag) + "The program database " + quoted + " is read, but nothing is stored in it: " + why +
                   (logLeftOut.empty() ? std::string() : "; " + leftOut));
  else if (!logLeftOut.empty())
    log.Log(1, std::string(kTag) + "The program database " + quoted + " is read, but " + leftOut);
  return true;
}

void Database::Close() {
  if (!isOpen_) return;
  DestroyStatements();
  liveAttached_ = false;  // the attachment ends with the connection
  const bool wasCorrupt = connection.corrupt || connection.notADatabase;
  // A read-only run leaves the file as it found it, even a damaged one, and
  // a copy in memory is no file to move.
  if (!readOnly_ && !nothingKept_) connection.Exec("pragma optimize;");
  connection.Close();
  if (wasCorrupt && IsFileStorage() && !readOnly_ && !nothingKept_) {
    // Only the damaged file this run opened moves; one that another run has
    // already put in its place is sound and stays.
    RecoveryLock lock(path_);
    struct stat info {};
    // A lock file that is refused holds nothing: the file stays.
    const bool same = !lock.Refusal() && ::stat(path_.c_str(), &info) == 0 &&
                      static_cast<std::uint64_t>(info.st_dev) == openedDevice_ &&
                      static_cast<std::uint64_t>(info.st_ino) == openedInode_;
    if (same) RenameCorruptFile(path_);
  }
  isOpen_ = false;
  importTransaction_ = 0;
  readOnly_ = false;
}

std::filesystem::path Database::RenameCorruptFile(const std::filesystem::path& path) {
  // The first name that nothing holds: a folder of that name counts as taken
  // too, since the file could never be moved onto it.
  std::filesystem::path target;
  for (unsigned n = 1;; ++n) {
    target = WithSuffix(path, "_corrupted_" + std::to_string(n) + ".sqlite");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) break;
  }
  auto& log = GlimmyLog::Instance();
  if (!MoveWithRetries(path, target)) {
    log.Log(2, std::string(kTag) + "The program database \"" + path.string() +
                   "\" is damaged and could not be moved aside to \"" + target.string() + "\".");
    return {};
  }
  // A write-ahead log left beside the new file would be replayed into it.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = WithSuffix(path, suffix);
    std::error_code error;
    if (std::filesystem::exists(companion, error) &&
        !MoveWithRetries(companion, WithSuffix(target, suffix)))
      std::filesystem::remove(companion, error);
  }
  log.Log(1, std::string(kTag) + "The program database \"" + path.string() +
                 "\" was damaged and has been moved to \"" + target.string() +
                 "\". A new database is used; the settings start from their defaults.");
  return target;
}

void Database::ReadLog(const LogSink& sink) {
  auto select = connection.Prepare("SELECT * FROM log ORDER BY log_date;");
  if (!select) return;
  std::vector<GlimmyLog::Entry> batch;
  batch.reserve(kLogBatchSize);
  while (select->Step() == SQLITE_ROW) {
    GlimmyLog::Entry entry;
    select->Get(0, entry.level);
    if (!select->Get(1, entry.time, entry.text)) continue;
    batch.push_back(std::move(entry));
    if (batch.size() == kLogBatchSize) {
      const bool more = sink(batch);
      batch.clear();
      if (!more) return;
    }
  }
  if (!batch.empty()) sink(batch);
}
