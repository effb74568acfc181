#pragma once
// SQLite's own error log, as the screensaver keeps it. SQLite reports there
// what fails and also what it only notes on the way: a statement prepared
// again because another program changed the schema meanwhile
// (SQLITE_SCHEMA, as when two savers start on a new database), a
// write-ahead log recovered after a program ended without closing the
// database (SQLITE_NOTICE), an index it made for one query
// (SQLITE_WARNING). Those are no failures and stay unsaid. A failure is
// said on standard error (where glim.DebugOut writes, this system's
// debugger output) in one line of the program's own, "[DBSE] " and SQLite's
// text as the cause, once for each kind of failure (SQLite's primary result
// code): a database that fails every statement gets one line, not one a
// statement. Nothing goes into the log file. What SQLite reports while the
// program database is being opened (Database::IsOpening) the open says
// itself, in a line of its own (DatabaseReportEmitter), and is left out.

#include <ostream>

// The callback; `context` is not used.
void SqliteLogCallback(void* context, int code, const char* message);

// Where the callback's lines go (standard error unless a test says), and
// forgets which kinds of failure it has said.
void SetSqliteLogStream(std::ostream& stream);

// Installs SqliteLogCallback through sqlite3_config(SQLITE_CONFIG_LOG).
// SQLite takes its configuration only before it is first used in the
// process, so this must come before the first database call; later calls
// change nothing. True once it is installed.
bool InstallSqliteLogCallback();
