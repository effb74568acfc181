#pragma once
// The program database's handle: remembers the result of its last recorded
// call and whether SQLite ever reported the file corrupt. Statements prepared
// here must be destroyed before the handle is closed.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "foundation/SQLiteStatement.h"

class SQLiteConnection {
 public:
  SQLiteConnection() = default;
  ~SQLiteConnection();
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  // Null while no database is open.
  sqlite3* db = nullptr;
  // Result of the most recent recorded call.
  int lastResult = SQLITE_OK;
  // Set whenever a recorded call returned SQLITE_CORRUPT; never cleared here.
  bool corrupt = false;
  // Set whenever a recorded call returned SQLITE_NOTADB (the file's first
  // bytes are no database header); never cleared here.
  bool notADatabase = false;

  // How long a statement waits for another process's lock on the same file
  // (two programs share one WAL database) before it answers SQLITE_BUSY.
  static constexpr int kBusyTimeoutMs = 5000;

  // sqlite3_open_v2 on a UTF-8 path with the flags, recording the result; a
  // handle left open is closed first. The files of the database go through
  // SQLiteRegularFileVfs: one that is a pipe, a device or a folder fails
  // the call that would have opened it. The new handle waits out the busy
  // timeout (WaitWhileBusy).
  // SQLite may leave a handle even when opening failed; it is kept, as the
  // owner decides what to do with it.
  int Open(const std::string& path, int flags);
  // How long a statement on the open handle waits for another process's
  // lock, looking every few milliseconds; it gives up at once when the
  // program has been asked to end (a signal), which a run must act on within
  // seconds whatever holds the database.
  void WaitWhileBusy(int milliseconds);
  // Closes the handle; returns its code, or SQLITE_OK when none. A statement
  // still alive keeps the database until it is finalised (sqlite3_close_v2).
  int Close();

  // Prepares the first statement of the text. Null when there is no handle
  // (nothing recorded) or preparation failed (recorded), and also when the text
  // holds no statement at all.
  std::unique_ptr<SQLiteStatement> Prepare(const std::string& sql, unsigned prepareFlags = 0);
  std::unique_ptr<SQLiteStatement> Prepare(const char* sql, unsigned prepareFlags = 0);

  // Runs SQL that returns no rows; SQLITE_NOTFOUND without a handle.
  int Exec(const char* sql);

  // The first column of the first row as int; false (out untouched) when there
  // is no row or anything failed.
  bool QueryInt(const char* sql, int& out);

  // Returns 0 when PRAGMA user_version was read into out (whatever the version),
  // 1 otherwise, with out 0.
  int GetUserVersion(int& out);
  int SetUserVersion(int version);

  // VACUUM when at least a quarter of the pages are free; returns VACUUM's
  // result, or SQLITE_DONE when it was not run.
  int VacuumIfFragmented();

 private:
  static int BusyHandler(void* connection, int tries);
  int Record(int rc);
  std::unique_ptr<SQLiteStatement> PrepareText(const char* sql, int bytes, unsigned prepareFlags);

  int busyTimeoutMs_ = kBusyTimeoutMs;
};
