#include "foundation/Database.h"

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

#include "foundation/DatabaseOpening.h"
#include "foundation/ProductInfo.h"
#include "foundation/SQLiteRegularFileVfs.h"
#include "foundation/SettingsStore.h"
#include "platform/RegularFile.h"
#include "platform/RunInputs.h"

// The helpers the opens share (DatabaseOpening.h).
using namespace databaseopening;

namespace {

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
// With `create` false the lock file is only opened where it is there (a
// database that the run may not change gets no file beside it): the lock is
// then held against the processes that may move the file, which made it.
class RecoveryLock {
 public:
  explicit RecoveryLock(const std::filesystem::path& database, bool create = true) {
    if (depth_++ > 0) return;
    const std::filesystem::path lockPath = WithSuffix(database, ".lock");
    fd_ = create ? platform::OpenOrCreateRegularFile(lockPath, 0600) : platform::OpenRegularFileForReading(lockPath);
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

}  // namespace

namespace databaseopening {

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

std::string FailureText(sqlite3* db, int result) {
  const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  return error != 0 ? ErrnoText(error) : std::string(sqlite3_errstr(result));
}

OpeningScope::OpeningScope() { ++openingDepth; }

OpeningScope::~OpeningScope() { --openingDepth; }

}  // namespace databaseopening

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
    // A database refused for the kind of one of its files, or one that
    // cannot even be looked at (a link loop, a file where a folder belongs),
    // is refused before the lock file is made: no file is made beside it.
    // Only the kind is decided here, which a run moving a damaged file aside
    // never changes (the file is missing for a moment, never a pipe or a
    // folder). The database is named as the user knows it: SQLite would
    // name the end of a link.
    if (auto refusal = NonRegularFile(path_)) return GiveUp(refusal->path, refusal->reason);
    if (struct stat info {}; ::stat(path_.c_str(), &info) != 0 && errno != ENOENT) {
      const int reason = errno;
      return GiveUp(path_.string(), "cannot be opened: " + ErrnoText(reason));
    }
    // A first run in a folder that takes no new files (or beneath one, which
    // kept the database's folder from being made): SQLite would only say
    // that the file it then looks for is missing. The line names the
    // database and the folder that refused it instead, and nothing is tried
    // in that folder, not even the lock file.
    if (auto refusal = NewFileRefusal(path_)) return GiveUp(refusal->path, refusal->reason);
    // The lock file is made only beside a database that takes writes: what
    // is decided before the lock is held is checked again under it, since a
    // file moved aside meanwhile looks like one that takes no writes.
    lock.emplace(path_, WriteRefusal(path_).empty());
    if (lock->Refusal()) return GiveUp(lock->Refusal()->path, lock->Refusal()->reason);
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
  // In a folder that takes no new files SQLite writes only through a log
  // and an index that lie there (WriteRefusal), and the last connection to
  // close would fail to remove them: the log is kept instead, emptied once
  // its changes are in the file, and the index stays with it, for the next
  // run. Elsewhere they are removed as usual.
  if (IsFileStorage() && !FolderTakesNewFiles(path_)) {
    int keep = 1;
    sqlite3_file_control(connection.db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    connection.Exec("PRAGMA journal_size_limit=0;");
  }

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


void Database::Close() {
  if (!isOpen_) return;
  DestroyStatements();
  liveAttached_ = false;  // the attachment ends with the connection
  const bool wasCorrupt = connection.corrupt || connection.notADatabase;
  // A read-only run leaves the file as it found it, even a damaged one, and
  // a copy in memory is no file to move.
  if (!readOnly_ && !nothingKept_) {
    // The optimisation may write (ANALYZE). IMMEDIATE takes the write lock
    // first, waiting out the busy timeout: in a deferred transaction the step
    // from reading to writing fails at once when another program has written
    // in between, as programs sharing the file do.
    if (connection.Exec("BEGIN IMMEDIATE;") == SQLITE_OK) {
      connection.Exec("pragma optimize;");
      connection.Exec("COMMIT;");
    }
  }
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
