// The members of Database that read a database this run may not change: the
// read-only open, and the copy into memory that Open makes of a file it may
// read but not write, with the checks of what takes writes and of the kind
// of the database's files, and the lines that say what is left out.
//
// Such a run leaves the folder as it found it (the same names, sizes and
// modes). SQLite makes a WAL file's log and shared-memory index even for a
// reader, and a reader leaves them behind, so the file is never read in
// place: it is read whole into memory through a connection that makes and
// removes no file (SQLiteRegularFileVfs::NoNewFiles) and only reads an index
// that is there. Where the index that the log needs is missing, the log's
// changes are left out, and the line says so.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/Database.h"
#include "foundation/DatabaseOpening.h"
#include "foundation/FileUtils.h"
#include "foundation/SQLiteRegularFileVfs.h"

// The helpers the opens share (DatabaseOpening.h).
using namespace databaseopening;

namespace {

bool Exists(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

// Whether this process may access `file` for `mode` (R_OK, W_OK), asked with
// the effective ids, as the opens are made; errno says why not.
bool May(const std::filesystem::path& file, int mode) {
  return ::faccessat(AT_FDCWD, file.c_str(), mode, AT_EACCESS) == 0;
}

// The file SQLite works on for `file`: it follows a link, and keeps the log,
// the index and the journal beside the file the link leads to. `file`
// itself where that cannot be found.
std::filesystem::path WhereSQLiteWorks(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(file, error);
  return error ? file : real;
}

// Whether the header of `file` says it is in WAL mode (the read and write
// versions, bytes 18 and 19, are 2).
bool IsWalFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char versions[2] = {};
  const bool read = ::pread(fd, versions, sizeof versions, 18) == static_cast<ssize_t>(sizeof versions);
  ::close(fd);
  return read && versions[0] == 2 && versions[1] == 2;
}

// Those of `files` that this process may not access for `mode`, as a line
// names them: each quoted, then what one (`one`) or several (`several`)
// cannot do, and the reason of the first. Empty when it may access them all.
// A file that is not there fails only with `missingFails`.
std::string Failing(const std::vector<std::filesystem::path>& files, int mode, bool missingFails,
                    std::string_view one, std::string_view several) {
  std::vector<std::filesystem::path> failing;
  int reason = 0;
  for (const std::filesystem::path& file : files) {
    if (May(file, mode) || (errno == ENOENT && !missingFails)) continue;
    if (failing.empty()) reason = errno;
    failing.push_back(file);
  }
  if (failing.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < failing.size(); ++i)
    text += (i == 0 ? "" : i + 1 == failing.size() ? " and " : ", ") + ("\"" + failing[i].string() + "\"");
  return text + " " + std::string(failing.size() == 1 ? one : several) + " (" + ErrnoText(reason) + ")";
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

}  // namespace

std::string Database::WriteRefusal(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  const std::filesystem::path real = WhereSQLiteWorks(file);
  if (!May(real, W_OK)) return "the file takes no writes (" + ErrnoText(errno) + ")";
  // A log or an index that takes no writes (another user's, or one that an
  // older reader made) SQLite opens only to read, and then refuses every
  // write: it is the cause, and stays until its owner removes it. One that
  // another program removes meanwhile is none; one that is no regular file
  // the open refuses.
  const std::vector<std::filesystem::path> companions{WithSuffix(real, "-wal"), WithSuffix(real, "-shm")};
  std::vector<std::filesystem::path> regular;
  for (const std::filesystem::path& companion : companions)
    if (utils::NonRegularFileReason(companion).empty()) regular.push_back(companion);
  if (std::string refusal = Failing(regular, W_OK, false, "takes no writes", "take no writes"); !refusal.empty())
    return refusal;
  if (FolderTakesNewFiles(file)) return {};
  const int reason = errno;
  // A folder that takes no new files: SQLite still writes a WAL file whose
  // log and index lie there (taking writes, as above), and makes no file.
  // The two it removes when the last connection closes stay then, for the
  // next run.
  if (IsWalFile(real) && Exists(companions[0]) && Exists(companions[1])) return {};
  return "its folder takes no writes (" + ErrnoText(reason) + ")";
}

bool Database::FolderTakesNewFiles(const std::filesystem::path& file) {
  const std::filesystem::path real = WhereSQLiteWorks(file);
  return May(real.has_parent_path() ? real.parent_path() : std::filesystem::path("."), W_OK | X_OK);
}

std::optional<SQLiteRegularFileVfs::Refusal> Database::NewFileRefusal(const std::filesystem::path& file) {
  // A link, even one that leads nowhere yet, is left to SQLite: it makes
  // the file the link leads to, in that file's folder.
  if (Exists(file)) return std::nullopt;
  // The folder is missing where it could not be made (a configuration
  // folder that takes no new files keeps the program's own from being
  // made): the folder that refused it is the nearest one that is there.
  std::filesystem::path folder = file.parent_path();
  while (!folder.empty() && !Exists(folder) && folder != folder.parent_path()) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  // Something else in a folder's place (a link that leads nowhere) is no
  // folder that refused anything: the open says what it finds.
  if (!std::filesystem::is_directory(folder, error) || May(folder, W_OK | X_OK)) return std::nullopt;
  const int reason = errno;
  // The line names both: the folder alone may lie far above the database
  // (a home without a configuration folder, or "/"), and would not say what
  // was to be made there.
  return SQLiteRegularFileVfs::Refusal{
      file.string(), "cannot be made: \"" + folder.string() + "\" takes no new files (" + ErrnoText(reason) + ")"};
}

std::optional<SQLiteRegularFileVfs::Refusal> Database::NonRegularFile(const std::filesystem::path& file) {
  if (std::string reason = utils::NonRegularFileReason(file); !reason.empty())
    return SQLiteRegularFileVfs::Refusal{file.string(), std::move(reason)};
  const std::filesystem::path real = WhereSQLiteWorks(file);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path companion = WithSuffix(real, suffix);
    if (std::string reason = utils::NonRegularFileReason(companion); !reason.empty())
      return SQLiteRegularFileVfs::Refusal{companion.string(), std::move(reason)};
  }
  return std::nullopt;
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
  // Read into memory whether the file takes writes or not: read in place,
  // a WAL file would get a log and an index beside it that stay.
  return OpenCopy({}, true);
}

bool Database::OpenCopy(const std::string& why, bool queryOnly) {
  const std::filesystem::path real = WhereSQLiteWorks(path_);
  const std::filesystem::path wal = WithSuffix(real, "-wal");
  const std::filesystem::path journal = WithSuffix(real, "-journal");
  const std::filesystem::path shm = WithSuffix(real, "-shm");
  // A pipe, a device or a folder among the database's files is refused, as
  // SQLite's open of it would be.
  if (auto refusal = NonRegularFile(path_)) return GiveUp(refusal->path, refusal->reason);
  const auto damage = [](int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; };
  constexpr const char* kCountTables = "SELECT count(*) FROM sqlite_master;";
  // Nothing the reading does makes or removes a file beside the database.
  const SQLiteRegularFileVfs::NoNewFiles noNewFiles;
  // Which files keep the write-ahead log's changes out of the copy, and
  // why ("… cannot be read (…)"), if they are left out.
  std::string logLeftOut;
  // Another program may change the file while it is read (see below): a
  // copy of a file that changed meanwhile is made again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const FileStamp before = StampOf(path_);
    SQLiteConnection source;
    // With a log or a journal beside it, the file is read as another program
    // reads it, under SQLite's locks, and the shared-memory index is only
    // read ("readonly_shm"): SQLite reads the log through an index that
    // takes no writes, or through a copy in memory where no program has it
    // open. A log whose index is missing (or cannot be read) is left out,
    // and said to be. A journal that would have to be played back first
    // leaves nothing sound to read.
    const bool companions = Exists(wal) || Exists(journal);
    logLeftOut = Exists(wal) ? Failing({wal, shm}, R_OK, true, "cannot be read", "cannot be read") : std::string();
    int rc = SQLITE_CANTOPEN;
    if (companions && logLeftOut.empty()) {
      rc = source.Open(FileUri(path_, "mode=ro&readonly_shm=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (rc == SQLITE_OK) rc = source.Exec(kCountTables);
      if (auto refusal = SQLiteRegularFileVfs::TakeRefusal()) return GiveUp(refusal->path, refusal->reason);
      if (rc != SQLITE_OK && (damage(rc) || Exists(journal)))
        return GiveUp(path_.string(), "cannot be read: " + FailureText(source.db, rc));
      if (rc != SQLITE_OK)
        logLeftOut =
            "\"" + wal.string() + "\" and \"" + shm.string() + "\" cannot be read (" + FailureText(source.db, rc) + ")";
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
        StampOf(path_) != before || (immutable && !companions && (Exists(wal) || Exists(journal)));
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
  const std::string leftOut = "the changes in its write-ahead log are left out: " + logLeftOut;
  GlimmyLog& log = GlimmyLog::Instance();
  if (!queryOnly)
    log.Log(2, std::string(kTag) + "The program database " + quoted + " is read, but nothing is stored in it: " + why +
                   (logLeftOut.empty() ? std::string() : "; " + leftOut));
  else if (!logLeftOut.empty())
    log.Log(1, std::string(kTag) + "The program database " + quoted + " is read, but " + leftOut);
  return true;
}
