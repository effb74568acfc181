#pragma once
// The program database "Glimmerbox.sqlite" in the configuration folder: the
// settings (key/value and list tables), the message log, the Rafflo archive
// catalogue and tables that other programs sharing the file use. One object
// per process owns the file and its one connection, which the configuration
// serialiser and the database log emitter borrow.
//
// The file is shared with the graphical front end and the screensaver, so it
// runs in WAL mode with a busy timeout: a second process that writes at the
// same moment waits for the lock instead of failing.
//
// Corruption: every recorded SQLite result of SQLITE_CORRUPT sets the
// connection's flag (SQLITE_NOTADB, first bytes that are no database header,
// counts alike), and Open also runs a quick check of a file. A file
// found corrupt when it is opened is moved aside at once and a fresh one
// created; one found corrupt later is moved aside when it is closed. Either
// way it becomes "<name>_corrupted_<n>.sqlite" beside the original, and the
// next read of the settings starts from their defaults.
//
// Files that are no regular files: the database, its journal, write-ahead
// log and shared-memory index (SQLiteRegularFileVfs) and the lock file
// "<name>.lock" are looked at before they are opened. When one of them is a
// pipe, a device or a folder, or the database cannot be opened at all, the
// open says so in one line naming the file and the reason, keeps nothing
// open and leaves the database unused (Unusable()). A database refused for
// one of its own files gets no lock file beside it either. So it goes on a
// first run where the file is not there yet and its folder takes no new
// files, or is missing below one that takes none: the line names that
// folder and why, and nothing is made.
//
// Whether the file takes writes is decided where SQLite writes: at the file
// a link leads to, beside which it keeps its write-ahead log and
// shared-memory index. A file this process may read but not write (the file
// takes no writes, a log or an index beside it takes none, or its folder
// takes no new files while SQLite would have to make one there) is read
// whole into a private in-memory database, on which the run then works as on
// the file: the stored settings apply, and changes last until the run ends.
// The open says once, in one line naming the file and the reason, that
// nothing is stored (NothingKept()). Such a read, and every read-only open,
// leaves the folder as it found it (DatabaseReadOnly.cpp). A file in WAL mode
// whose log and index lie in a folder that takes no new files is written
// through them, and they stay there when it closes, the log emptied.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ArchiveEntry.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SQLiteConnection.h"
#include "foundation/SQLiteRegularFileVfs.h"
#include "foundation/SQLiteStatement.h"

class SettingsStore;

class Database {
 public:
  static constexpr int kBusyTimeoutMs = 10000;
  static constexpr int kCacheSizePages = 14000;
  // How much of the file the open and its quick check read through a mapping.
  static constexpr std::int64_t kOpeningMapBytes = 64 << 20;
  static constexpr std::size_t kLogBatchSize = 500;
  static constexpr std::size_t kStatementSlots = 11;
  // user_version of the current file format.
  static constexpr int kFileVersion = 1;

  // Receives the log table in batches; returning false stops the reading.
  using LogSink = std::function<bool(const std::vector<GlimmyLog::Entry>&)>;

  // The catalogue and Configure read the process's settings.
  Database();
  // A database that reads the given settings (tests use their own).
  explicit Database(SettingsStore& settings);
  // Closes the database (moving a corrupt file aside).
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // File storage, and the program's archive set: 0 for the screensaver
  // (settings AppMode 2), 1 otherwise. Without it Open makes a private
  // in-memory database.
  void Configure();

  // Closes any open database, then opens or creates the file (or the
  // in-memory database) with its schema, pragmas and version upgrade. A file
  // found corrupt is moved aside and replaced by a fresh one. False when the
  // schema could not be made; the handle may still be open (IsOpen), and
  // every later statement then reports its own failure.
  bool Open(const std::filesystem::path& path);
  // Opens an existing file for reading only: nothing is created (no file,
  // no schema), upgraded, checked or moved aside, and no statement can write
  // to it. False, with nothing opened, when the file does not exist or
  // cannot be read. The file is read into memory as Open reads one it
  // cannot write, but without the line: nothing was to be stored.
  bool OpenReadOnly(const std::filesystem::path& path);
  // Whether the last Open found a file it may read but not write: the run
  // works on a copy in memory, nothing is stored, and the open has said so.
  bool NothingKept() const { return nothingKept_; }
  // Whether the last Open or OpenReadOnly refused a file of the database (a
  // pipe, a device or a folder) or, in Open, could not open the file at all
  // or make it where it is not there yet, which it has said in the log:
  // nothing is open then, and the run goes on without its stored settings.
  bool Unusable() const { return unusable_; }
  // Whether this thread is inside Open or OpenReadOnly. What SQLite reports
  // meanwhile the open says itself in the log, in its own words (a damaged
  // file moved aside, a file refused): a log of SQLite's own errors may
  // leave it out.
  static bool IsOpening();
  // Finalises the cached statements, runs "pragma optimize;", closes the
  // handle and, when the file was flagged corrupt, moves it aside.
  void Close();

  // Moves a corrupt database file (with its WAL and shared-memory files) to
  // the first free "<path>_corrupted_<n>.sqlite" and logs where it went.
  // Returns the new path, or an empty one when the file could not be moved.
  static std::filesystem::path RenameCorruptFile(const std::filesystem::path& path);

  // Hands the whole log table, oldest first, to the sink in batches of 500.
  void ReadLog(const LogSink& sink);

  bool IsOpen() const { return isOpen_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsFileStorage() const { return storageMode_ == kStorageFile; }
  int ArchiveSet() const { return archiveSet_; }
  const std::filesystem::path& Path() const { return path_; }

  // ---- Rafflo archive catalogue ------------------------------------------
  // Hands out every loadable file found under the archive folders once, in a
  // random order, before any repeats. Each program keeps its own set of rows.

  // Scans the folders and reconciles the catalogue on first use (when a
  // rescan is needed), else counts the set's rows. False when the scan
  // failed; the next lookup then scans again.
  bool InitialiseRafflo();
  // The next file of the cycle; a new cycle starts when none is left. Without
  // mark the file is not counted as handed out, so it comes out again.
  bool SelectRandomArchiveFile(ArchiveEntry& entry, bool mark);
  // The next file of the cycle whose path matches the pattern (as
  // FindInArchive matches it); the files passed over are neither handed out
  // nor counted. When every matching file has been handed out in this
  // cycle, the matching files alone become eligible again. False when no
  // file matches.
  bool SelectRandomArchiveFile(ArchiveEntry& entry, bool mark, const std::string& pattern);
  // The file at a 0-based position of the set.
  bool GetArchiveFileByIndex(ArchiveEntry& entry, std::size_t index, bool mark);
  // Appends the files whose path contains the words of the pattern (and,
  // with "ext:.z80,.sna", whose extension is one of those); returns how many.
  int FindInArchive(std::vector<ArchiveEntry>& out, const std::string& pattern);
  // Appends every file of the set; returns how many.
  int ListArchiveFiles(std::vector<ArchiveEntry>& out);
  // Counts a hand-out of the entry's file and fills in its new count and date.
  bool MarkArchiveFileSelected(ArchiveEntry& entry);
  // Makes every file of the set eligible again, in a fresh random order.
  void ResetArchiveSelections();

  // ---- Import of the first generation's archive state -------------------
  // One record of its state file: the date the file was added (seconds since
  // 1970, UTC), how often it was selected, whether it is selected in the
  // current cycle, and its path.
  struct ImportedArchiveFile {
    std::int64_t dateAdded = 0;
    std::uint32_t selections = 0;
    bool selected = false;
    std::string path;
  };
  // Inserts every record in a transaction of kImportBatch - 1 inserts: the
  // first insert begins one, and it commits once the counter (one at the
  // begin, one more per stored row) reaches kImportBatch. False when the
  // row was not stored.
  static constexpr int kImportBatch = 4000;
  bool InsertImportedArchiveFile(const ImportedArchiveFile& record);
  // Commits the open import transaction, if any: also after an import that
  // failed part-way, whose rows read before the failure stay.
  void CommitImport();
  // Rows of the program's archive set; 0 when the query fails.
  int CountArchiveFiles();
  // Rows stored by InsertImportedArchiveFile since the database was opened.
  int importedFileCount = 0;

  // The words of a search pattern: the name text and the "ext:" extensions.
  static std::pair<std::string, std::vector<std::string>> ParseFindPattern(const std::string& pattern);

  // Lent to the configuration serialiser and the database log emitter; they
  // must not outlive the open database.
  SQLiteConnection connection;

  // Distinct files found by the last scan (the rows of the set afterwards),
  // and the rows added and removed by its reconciliation.
  int availableCount = 0;
  int addedCount = 0;
  int removedCount = 0;
  // Scan the folders on the first lookup of the process.
  bool rescanNeeded = true;

 private:
  static constexpr int kStorageMemory = 0;
  static constexpr int kStorageFile = 1;

  // Says in the log that the database is not used, naming `file` and the
  // reason, and closes what was opened; false.
  bool GiveUp(const std::string& file, const std::string& reason);
  // Why this process could not keep a change to the existing database
  // `file`, in the words of the line; empty when it can, or when there is
  // no file yet (the open makes one, or says why it cannot).
  static std::string WriteRefusal(const std::filesystem::path& file);
  // Whether new files may be made in the folder where SQLite keeps the
  // files of the database `file` (errno says why not).
  static bool FolderTakesNewFiles(const std::filesystem::path& file);
  // For a database `file` that is not there at all (not even as a link),
  // `file` and why it cannot be made, naming the folder that keeps SQLite
  // from making it and why: its own folder when that takes no new files,
  // or, where that folder is missing too, the nearest one above it that is
  // there and takes none (the one that kept the database's folder from
  // being made). None when the file is there or the folder would take it.
  static std::optional<SQLiteRegularFileVfs::Refusal> NewFileRefusal(const std::filesystem::path& file);
  // The first file of the database `file` that is no regular file, and why:
  // the file itself, then the write-ahead log, the shared-memory index and
  // the rollback journal where SQLite keeps them. None when each is a
  // regular file or is not there.
  static std::optional<SQLiteRegularFileVfs::Refusal> NonRegularFile(const std::filesystem::path& file);
  // Reads the file at path_ into a new in-memory database on the
  // connection (see the top of this file). `why` is what keeps the file
  // from being written; with queryOnly (OpenReadOnly) the copy takes no
  // changes either and nothing is said but a log that could not be read.
  bool OpenCopy(const std::string& why, bool queryOnly);
  bool OpenAndCreateSchema();
  bool CreateSchema();
  void UpgradeSnapCustom();
  bool PassesQuickCheck();
  void DestroyStatements();

  SQLiteStatement* GetCachedStatement(std::size_t slot, const char* sql);
  std::string SetText() const { return std::to_string(archiveSet_); }
  bool ScanArchive();
  bool ScanArchiveFolder(const std::filesystem::path& folder);
  bool AttachLiveTable();
  void DetachLiveTable();
  void InsertLiveFile(const std::filesystem::path& path);
  void SyncArchiveTable();

  SettingsStore& settings_;
  int storageMode_ = kStorageMemory;
  bool raffloInitialised_ = false;
  bool isOpen_ = false;
  bool readOnly_ = false;  // opened by OpenReadOnly
  bool unusable_ = false;
  bool nothingKept_ = false;  // the connection holds a copy of the file (Open)
  int openResult_ = SQLITE_OK;  // of sqlite3_open_v2 in the last OpenAndCreateSchema
  bool liveAttached_ = false;
  bool walEnabled_ = true;
  std::array<std::unique_ptr<SQLiteStatement>, kStatementSlots> statements_;
  std::filesystem::path path_;
  // Which file the connection opened (device and inode), so that a damaged
  // file is moved aside only while it is still the one at path_.
  std::uint64_t openedDevice_ = 0;
  std::uint64_t openedInode_ = 0;
  int archiveSet_ = 0;
  int importTransaction_ = 0;  // 0: no import transaction open
};
