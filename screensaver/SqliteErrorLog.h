#pragma once
// SQLite's own error log, as the screensaver keeps it: every error SQLite
// reports becomes one line on standard error (where glim.DebugOut writes,
// this system's debugger output) and nothing in the log file, but for those
// of the program database's open, which the open says in its own words.

// Writes "------------> Error code N from SQLite3: message" and a line feed
// to standard error. `context` is not used. Nothing is written while the
// program database is being opened (Database::IsOpening): what SQLite finds
// there (a damaged file, one that cannot be opened) the open says itself,
// in a line of its own (DatabaseReportEmitter).
void SqliteLogCallback(void* context, int code, const char* message);

// Installs SqliteLogCallback through sqlite3_config(SQLITE_CONFIG_LOG).
// SQLite takes its configuration only before it is first used in the
// process, so this must come before the first database call; later calls
// change nothing. True once it is installed.
bool InstallSqliteLogCallback();
