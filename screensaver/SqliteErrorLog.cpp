#include "screensaver/SqliteErrorLog.h"

#include <sqlite3.h>

#include <iostream>
#include <string>

#include "foundation/Database.h"

void SqliteLogCallback(void* /*context*/, int code, const char* message) {
  if (Database::IsOpening()) return;
  // The whole line in one write, so that it stays whole beside other output.
  const std::string line = "------------> Error code " + std::to_string(code) + " from SQLite3: " +
                           (message ? message : "") + "\n";
  std::cerr << line << std::flush;
}

bool InstallSqliteLogCallback() {
  // Once installed it stays for the life of the process; asking again after
  // SQLite has started would only be refused (and logged as a misuse).
  static bool installed = false;
  if (!installed) installed = sqlite3_config(SQLITE_CONFIG_LOG, &SqliteLogCallback, nullptr) == SQLITE_OK;
  return installed;
}
