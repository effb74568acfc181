// SQLite's own log in the saver: what SQLite only notes stays unsaid, and a
// failure is one line of the program's own, once for each kind, however
// many statements fail alike.
#include "screensaver/SqliteErrorLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iostream>
#include <sstream>

namespace {

TEST(SqliteErrorLog, NoticesAreUnsaidAndEachKindOfFailureIsSaidOnce) {
  std::ostringstream said;
  SetSqliteLogStream(said);
  // Two savers starting on a new database, a log recovered after a run was
  // killed, an index made for one query: none of them a failure.
  SqliteLogCallback(nullptr, SQLITE_SCHEMA, "statement aborts at 4: [pragma optimize;] database schema has changed");
  SqliteLogCallback(nullptr, SQLITE_NOTICE_RECOVER_WAL, "recovered 12 frames from WAL file /c/Glimmerbox.sqlite-wal");
  SqliteLogCallback(nullptr, SQLITE_NOTICE_RECOVER_ROLLBACK, "recovered 3 pages from /c/Glimmerbox.sqlite-journal");
  SqliteLogCallback(nullptr, SQLITE_WARNING_AUTOINDEX, "automatic index on archive(arc_name)");
  EXPECT_EQ(said.str(), "");
  // A database that refuses every write: one line, not one a statement.
  for (int statement = 0; statement < 200; ++statement)
    SqliteLogCallback(nullptr, SQLITE_READONLY_DIRECTORY,
                      "attempt to write a readonly database in \"SELECT cfg_value FROM configuration WHERE cfg_key=?;\"");
  SqliteLogCallback(nullptr, SQLITE_READONLY, "attempt to write a readonly database");
  SqliteLogCallback(nullptr, SQLITE_IOERR_WRITE, "os_unix.c:1234: (28) write(/c/Glimmerbox.sqlite-wal) - \x1b[2J");
  SqliteLogCallback(nullptr, SQLITE_FULL, nullptr);
  EXPECT_EQ(said.str(),
            "[DBSE] The program database failed: attempt to write a readonly database in \"SELECT cfg_value FROM "
            "configuration WHERE cfg_key=?;\"\n"
            "[DBSE] The program database failed: os_unix.c:1234: (28) write(/c/Glimmerbox.sqlite-wal) - \\x1B[2J\n"
            "[DBSE] The program database failed: database or disk is full\n");
  SetSqliteLogStream(std::cerr);
}

}  // namespace
