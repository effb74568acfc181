#pragma once
// What the two files of Database's opens share (Database.cpp, which opens a
// file it may write, and DatabaseReadOnly.cpp, which reads one it may not
// change): the log's tag, the names of the files SQLite keeps beside the
// database, the words for a failure, and the mark of an open in progress.
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;

namespace databaseopening {

inline constexpr const char* kTag = "[DBSE] ";

// `path` with `suffix` appended to its last part ("-wal", ".lock").
std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix);
// Notes the database and the files SQLite keeps beside it as inputs of the run.
void NoteDatabaseFiles(const std::filesystem::path& path);
// The system's words for an errno value.
std::string ErrnoText(int error);
// What SQLite could not do, in words: the system's reason when a system call
// failed, else SQLite's own.
std::string FailureText(sqlite3* db, int result);

// Marks the stretch of an open for Database::IsOpening.
class OpeningScope {
 public:
  OpeningScope();
  ~OpeningScope();
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
};

}  // namespace databaseopening
