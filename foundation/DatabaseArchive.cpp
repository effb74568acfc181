// The Rafflo archive catalogue: the members of Database that scan the archive
// folders into table archive and hand its files out at random.
//
// A scan collects every path into live.file, a table of an attached in-memory
// database, and then reconciles the catalogue with two set-based statements:
// rows of files no longer found go, new files join with a random place in the
// current cycle, and files already known keep their counters and place.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/Database.h"
#include "foundation/EnumTexts.h"
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"

namespace {

constexpr const char* kTag = "[RFL3] ";
// A regular file of this name keeps its folder out of the catalogue.
constexpr const char* kExcludeMarker = ".GlimmerboxExcludeMe";

enum Slot : std::size_t {
  kInsertLive = 0,
  kSelectRandom = 1,
  kMarkSelected = 2,
  kListFiles = 3,
  kFindFiles = 5,
  kSelectMatching = 6,
  kFileByIndex = 7,
  kMakeEligible = 8,
  kSelectionCount = 10,
};

constexpr const char* kInsertLiveSql = "INSERT OR IGNORE INTO live.file(fil_name) VALUES(?);";
constexpr const char* kSelectRandomSql =
    "SELECT arc_name, arc_selections FROM archive WHERE arc_set=? AND arc_selected=0 AND "
    "arc_omit=0 ORDER by arc_sortval LIMIT 1;";
constexpr const char* kMarkSelectedSql =
    "UPDATE archive SET arc_selected=1, arc_selections=(arc_selections+1),"
    "arc_date_last_selected=datetime('now') WHERE arc_set=? AND arc_name=?;";
constexpr const char* kListFilesSql =
    "SELECT arc_name,arc_date_added,arc_selections,arc_date_last_selected FROM archive WHERE "
    "arc_set=?;";
constexpr const char* kFindFilesSql =
    "SELECT arc_name,arc_date_added,arc_selections,arc_date_last_selected FROM archive WHERE "
    "arc_set=? AND arc_name LIKE ?;";
// The cycle's files first, in its order, then those handed out already.
constexpr const char* kSelectMatchingSql =
    "SELECT arc_name,arc_selections,arc_selected FROM archive WHERE arc_set=? AND arc_omit=0 AND "
    "arc_name LIKE ? ORDER BY arc_selected, arc_sortval;";
constexpr const char* kMakeEligibleSql =
    "UPDATE archive SET arc_selected=0, arc_sortval=random() WHERE arc_set=? AND arc_name=?;";
constexpr const char* kFileByIndexSql =
    "SELECT arc_name,arc_selections,arc_date_last_selected FROM archive WHERE arc_set=? LIMIT 1 "
    "OFFSET ?;";
constexpr const char* kSelectionCountSql =
    "SELECT arc_selections,arc_date_last_selected FROM archive WHERE arc_set=? AND arc_name=?;";

void Log(const std::string& text) { GlimmyLog::Instance().Log(0, kTag + text); }

std::string Quoted(const std::filesystem::path& path) { return fmt::format("\"{}\"", path.string()); }

bool HasExcludeMarker(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kExcludeMarker, error);
}

std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool IsZipName(const std::filesystem::path& path) {
  return AsciiLower(path.extension().string()) == ".zip";
}

// Whether the name ends in one of the extensions (".rzx", any letter case);
// true for no extensions at all.
bool MatchesExtensions(const std::string& name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : AsciiLower(name.substr(dot));
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Reads one listing or search row: name, then date added, selections and
// date of last selection from column 1. False for a row with a NULL text.
bool ReadListedEntry(SQLiteStatement& statement, ArchiveEntry& entry) {
  return statement.Get(0, entry.name) &&
         statement.Get(1, entry.dateAdded, entry.selections, entry.lastSelected);
}

}  // namespace

SQLiteStatement* Database::GetCachedStatement(std::size_t slot, const char* sql) {
  auto& statement = statements_[slot];
  if (!statement) {
    statement = connection.Prepare(sql);
  } else {
    statement->lastResult = SQLITE_OK;
    statement->stepResult = SQLITE_NOTFOUND;
  }
  return statement.get();
}

bool Database::InitialiseRafflo() {
  if (raffloInitialised_) return true;
  if (!isOpen_) return false;
  if (rescanNeeded) {
    addedCount = removedCount = availableCount = 0;
    DestroyStatements();
    raffloInitialised_ = ScanArchive();
    return raffloInitialised_;
  }
  raffloInitialised_ = true;
  connection.QueryInt(("SELECT COUNT(*) FROM archive WHERE arc_set=" + SetText() + ";").c_str(),
                      availableCount);
  return true;
}

bool Database::ScanArchive() {
  bool scanned = true;
  const std::filesystem::path archiveFolder(settings_.ArchiveFolder);
  if (!archiveFolder.empty() && IsFileStorage()) {
    Log("Scanning the main archive folder: " + Quoted(archiveFolder));
    scanned = ScanArchiveFolder(archiveFolder);
  }
  if (scanned && settings_.AppMode != 2) {
    for (const auto& folder : settings_.RecentArchives.Entries()) {
      Log("Scanning additional archive folder: " + Quoted(folder));
      if (!(scanned = ScanArchiveFolder(folder))) break;
    }
  }
  if (scanned && (settings_.IncludeDefaultArchive || availableCount == 0)) {
    const std::filesystem::path snapshots = Folders::Instance().snapshotsFolder;
    Log("Scanning the Glimmerbox snapshots folder: " + Quoted(snapshots));
    scanned = ScanArchiveFolder(snapshots);
  }
  if (!scanned) {
    // An incomplete walk must not reconcile: files it missed would lose their
    // rows and their place in the cycle.
    DetachLiveTable();
    availableCount = 0;
    Log("The archive scan failed; the catalogue was left as it was.");
    return false;
  }
  SyncArchiveTable();
  Log("There are " + std::to_string(availableCount) + " available snapshots.");
  connection.VacuumIfFragmented();
  return true;
}

bool Database::ScanArchiveFolder(const std::filesystem::path& given) {
  if (!AttachLiveTable()) {
    Log("Unable to create the in-memory table of the archive scan: " +
        std::string(sqlite3_errmsg(connection.db)));
    return false;
  }
  const std::filesystem::path folder = given.lexically_normal();
  if (HasExcludeMarker(folder)) {
    Log("Excluding following folder from Rafflo: " + Quoted(folder));
    return true;
  }

  namespace fs = std::filesystem;
  std::error_code error;
  // Links to folders are listed but not followed, so a link loop cannot trap the walk.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  if (error) {
    // A folder that does not exist (an archive on a drive not mounted) simply
    // holds nothing; one that exists and cannot be read is a failed scan.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
      return true;
    Log("Unable to read the archive folder " + Quoted(folder) + ": " + error.message());
    return false;
  }
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    const fs::file_status status = entry.status(error);
    if (error) {
      // An entry that vanished since it was listed, or a link to nothing.
      if (error == std::errc::no_such_file_or_directory) {
        error.clear();
        continue;
      }
      Log("Unable to read " + Quoted(entry.path()) + " during the archive scan: " + error.message());
      return false;
    }
    if (fs::is_directory(status)) {
      if (HasExcludeMarker(entry.path())) walk.disable_recursion_pending();
      continue;
    }
    // A pipe or a device node with a known extension is no file to pick: it
    // could never be loaded (and reading a pipe would wait).
    if (!fs::is_regular_file(status)) continue;
    if (utils::GetFileFormatFromPath(entry.path()) != FileFormat::none ||
        (settings_.IncludeCompressedFilesInArchive && IsZipName(entry.path())))
      InsertLiveFile(entry.path());
  }
  if (error) {
    Log("Unable to go on with the archive scan in " + Quoted(folder) + ": " + error.message());
    return false;
  }
  return true;
}

bool Database::AttachLiveTable() {
  if (liveAttached_) return true;
  liveAttached_ = connection.Exec("ATTACH database ':memory:' AS live;") == SQLITE_OK &&
                  connection.Exec("CREATE TABLE live.file(fil_name text primary key);") == SQLITE_OK;
  if (!liveAttached_) {
    // Leave nothing half made for the next attempt.
    connection.Exec("DETACH live;");
    return false;
  }
  return GetCachedStatement(kInsertLive, kInsertLiveSql) != nullptr;
}

void Database::DetachLiveTable() {
  // The insert statement names the in-memory table; it goes with it.
  statements_[kInsertLive].reset();
  if (liveAttached_) connection.Exec("DETACH live;");
  liveAttached_ = false;
}

void Database::InsertLiveFile(const std::filesystem::path& path) {
  SQLiteStatement* insert = statements_[kInsertLive].get();
  if (insert == nullptr) return;
  // A file reached through two scanned folders is one row and counts once.
  if (insert->Bind(1, path.string()) == SQLITE_OK && insert->Step() == SQLITE_DONE &&
      sqlite3_changes(connection.db) == 1)
    ++availableCount;
  insert->Reset();
}

void Database::SyncArchiveTable() {
  if (!AttachLiveTable()) return;
  // No transaction: each statement commits by itself.
  if (connection.Exec(("DELETE FROM archive WHERE arc_set=" + SetText() +
                       " AND arc_name NOT IN (SELECT fil_name FROM live.file);")
                          .c_str()) == SQLITE_OK) {
    removedCount = sqlite3_changes(connection.db);
  } else {
    Log("Unable to update the file database from the in-memory version: " +
        std::string(sqlite3_errmsg(connection.db)));
    removedCount = 0;
  }
  if (connection.Exec(("INSERT OR IGNORE INTO archive (arc_set, arc_name, arc_date_added, "
                       "arc_selections, arc_selected, arc_omit, arc_date_last_selected, "
                       "arc_sortval) SELECT " +
                       SetText() + ", fil_name, datetime('now'), 0, 0, 0, '', random() FROM live.file;")
                          .c_str()) == SQLITE_OK) {
    addedCount = sqlite3_changes(connection.db);
  } else {
    Log("Unable to update the file database from the in-memory version:" +
        std::string(sqlite3_errmsg(connection.db)));
    addedCount = 0;
  }
  DetachLiveTable();
  Log(std::to_string(availableCount) + " files total, " + std::to_string(addedCount) + " added, " +
      std::to_string(removedCount) + " no longer in archive");
}

void Database::ResetArchiveSelections() {
  if (connection.Exec(("UPDATE archive SET arc_selected=0, arc_sortval=random() WHERE arc_set=" +
                       SetText() + ";")
                          .c_str()) == SQLITE_OK)
    Log("All files selected. All files are eligible for selection again.");
  else
    Log("Unable to set all files ready for selection.");
}

bool Database::MarkArchiveFileSelected(ArchiveEntry& entry) {
  SQLiteStatement* mark = GetCachedStatement(kMarkSelected, kMarkSelectedSql);
  if (mark == nullptr) return false;
  bool marked = false;
  if (mark->Bind(1, archiveSet_, entry.name) == SQLITE_OK && mark->Step() == SQLITE_DONE) {
    SQLiteStatement* count = GetCachedStatement(kSelectionCount, kSelectionCountSql);
    if (count != nullptr) {
      if (count->Bind(1, archiveSet_, entry.name) == SQLITE_OK && count->Step() == SQLITE_ROW)
        marked = count->Get(0, entry.selections, entry.lastSelected);
      count->Reset();
    }
  }
  mark->Reset();
  return marked;
}

bool Database::SelectRandomArchiveFile(ArchiveEntry& entry, bool mark) {
  entry = ArchiveEntry{};
  if (!InitialiseRafflo() || availableCount == 0) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SQLiteStatement* select = GetCachedStatement(kSelectRandom, kSelectRandomSql);
    if (select == nullptr) return false;
    int stepped = SQLITE_NOTFOUND;
    if (select->Bind(1, archiveSet_) == SQLITE_OK) stepped = select->Step();
    if (stepped == SQLITE_ROW && !select->Get(0, entry.name, entry.selections)) entry = ArchiveEntry{};
    // Reset before marking: the update must not run under an open read of the same rows.
    select->Reset();
    if (stepped == SQLITE_ROW) {
      if (mark && !entry.name.empty()) MarkArchiveFileSelected(entry);
    } else if (stepped == SQLITE_DONE) {
      // Every file of the cycle has been handed out.
      ResetArchiveSelections();
    }
    if (!entry.name.empty()) return true;
  }
  return false;
}

bool Database::SelectRandomArchiveFile(ArchiveEntry& entry, bool mark, const std::string& pattern) {
  const auto [name, extensions] = ParseFindPattern(pattern);
  if (name.empty() && extensions.empty()) return SelectRandomArchiveFile(entry, mark);
  entry = ArchiveEntry{};
  if (!InitialiseRafflo() || availableCount == 0) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SQLiteStatement* select = GetCachedStatement(kSelectMatching, kSelectMatchingSql);
    if (select == nullptr) return false;
    // The matching files, those still in the cycle first; the search text
    // is bound, and % and _ in it keep their LIKE meaning.
    std::vector<ArchiveEntry> matching;
    bool firstInCycle = false;
    if (select->Bind(1, archiveSet_, "%" + name + "%") == SQLITE_OK) {
      while (select->Step() == SQLITE_ROW) {
        ArchiveEntry found;
        int selected = 0;
        if (!select->Get(0, found.name, found.selections, selected) || !MatchesExtensions(found.name, extensions))
          continue;
        if (matching.empty()) firstInCycle = selected == 0;
        matching.push_back(std::move(found));
      }
    }
    select->Reset();
    if (matching.empty()) return false;
    if (firstInCycle) {
      entry = std::move(matching.front());
      if (mark) MarkArchiveFileSelected(entry);
      return true;
    }
    // Every matching file has been handed out in this cycle: they, and only
    // they, become eligible again, so the rest of the cycle keeps its place.
    SQLiteStatement* eligible = GetCachedStatement(kMakeEligible, kMakeEligibleSql);
    if (eligible == nullptr) return false;
    // One transaction for them all, unless one is open already.
    const bool ownTransaction = sqlite3_get_autocommit(connection.db) != 0 && connection.Exec("BEGIN;") == SQLITE_OK;
    for (const ArchiveEntry& file : matching) {
      if (eligible->Bind(1, archiveSet_, file.name) == SQLITE_OK) eligible->Step();
      eligible->Reset();
    }
    if (ownTransaction) connection.Exec("COMMIT;");
  }
  return false;
}

bool Database::GetArchiveFileByIndex(ArchiveEntry& entry, std::size_t index, bool mark) {
  entry = ArchiveEntry{};
  if (!InitialiseRafflo() || availableCount <= 0 ||
      index >= static_cast<std::size_t>(availableCount))
    return false;
  SQLiteStatement* select = GetCachedStatement(kFileByIndex, kFileByIndexSql);
  if (select == nullptr) return false;
  bool found = false;
  if (select->Bind(1, archiveSet_, static_cast<int>(index)) == SQLITE_OK &&
      select->Step() == SQLITE_ROW) {
    found = select->Get(0, entry.name, entry.selections, entry.lastSelected);
    if (!found) entry = ArchiveEntry{};
  }
  select->Reset();
  if (found && mark) MarkArchiveFileSelected(entry);
  return !entry.name.empty();
}

std::pair<std::string, std::vector<std::string>> Database::ParseFindPattern(const std::string& pattern) {
  std::string name;
  std::vector<std::string> extensions;
  constexpr std::string_view kExtPrefix = "ext:";
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find(' ', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string_view word = std::string_view(pattern).substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (word.substr(0, kExtPrefix.size()) == kExtPrefix) {
      std::string_view list = word.substr(kExtPrefix.size());
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view part = list.substr(0, comma);
        if (!part.empty()) extensions.emplace_back(part);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      continue;
    }
    if (!name.empty()) name += ' ';
    name += word;
  }
  return {name, extensions};
}

int Database::FindInArchive(std::vector<ArchiveEntry>& out, const std::string& pattern) {
  const auto [name, extensions] = ParseFindPattern(pattern);
  if (name.empty() && extensions.empty()) return ListArchiveFiles(out);
  if (!InitialiseRafflo()) return 0;
  SQLiteStatement* find = GetCachedStatement(kFindFiles, kFindFilesSql);
  if (find == nullptr) return 0;
  int appended = 0;
  // The search text is bound, never spliced into the SQL; % and _ in it keep
  // their LIKE meaning.
  if (find->Bind(1, archiveSet_, "%" + name + "%") == SQLITE_OK) {
    while (find->Step() == SQLITE_ROW) {
      ArchiveEntry entry;
      if (!ReadListedEntry(*find, entry)) continue;
      if (!MatchesExtensions(entry.name, extensions)) continue;
      out.push_back(std::move(entry));
      ++appended;
    }
  }
  find->Reset();
  return appended;
}

int Database::ListArchiveFiles(std::vector<ArchiveEntry>& out) {
  if (!InitialiseRafflo()) return 0;
  SQLiteStatement* list = GetCachedStatement(kListFiles, kListFilesSql);
  if (list == nullptr) return 0;
  int appended = 0;
  if (list->Bind(1, archiveSet_) == SQLITE_OK) {
    while (list->Step() == SQLITE_ROW) {
      ArchiveEntry entry;
      if (!ReadListedEntry(*list, entry)) continue;
      out.push_back(std::move(entry));
      ++appended;
    }
  }
  list->Reset();
  return appended;
}
