#pragma once
// SQLite's own error log, as the screensaver keeps it: every error SQLite
// reports becomes one line on standard error (where glim.DebugOut writes,
// this system's debugger output) and nothing in the log file.

// Writes "------------> Error code N from SQLite3: message" and a line feed
// to standard error. `context` is not used.
void SqliteLogCallback(void* context, int code, const char* message);

// Installs SqliteLogCallback through sqlite3_config(SQLITE_CONFIG_LOG).
// SQLite takes its configuration only before it is first used in the
// process, so this must come before the first database call; later calls
// change nothing. True once it is installed.
bool InstallSqliteLogCallback();
