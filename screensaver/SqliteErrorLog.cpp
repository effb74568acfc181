#include "screensaver/SqliteErrorLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <bitset>
#include <iostream>
#include <mutex>
#include <string>

#include "foundation/Database.h"
#include "platform/Console.h"

namespace {

std::mutex mutex;
std::ostream* stream = &std::cerr;
// The primary result codes said so far.
std::bitset<256> said;

bool IsFailure(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_SCHEMA:
    case SQLITE_NOTICE:
    case SQLITE_WARNING:
      return false;
    default:
      return true;
  }
}

}  // namespace

void SqliteLogCallback(void* /*context*/, int code, const char* message) {
  if (!IsFailure(code) || Database::IsOpening()) return;
  const std::lock_guard<std::mutex> lock(mutex);
  if (said.test(static_cast<std::size_t>(code & 0xff))) return;
  said.set(static_cast<std::size_t>(code & 0xff));
  // SQLite's text may hold a path or a statement from the user's files:
  // control characters are escaped, as the database's other lines are, and
  // a statement's line feeds become spaces. The whole line in one write, so
  // that it stays whole beside other output.
  std::string text = message != nullptr ? message : sqlite3_errstr(code);
  std::replace(text.begin(), text.end(), '\n', ' ');
  const std::string line = "[DBSE] The program database failed: " + platform::ConsoleSafeText(text) + "\n";
  *stream << line << std::flush;
}

void SetSqliteLogStream(std::ostream& to) {
  const std::lock_guard<std::mutex> lock(mutex);
  stream = &to;
  said.reset();
}

bool InstallSqliteLogCallback() {
  // Once installed it stays for the life of the process; asking again after
  // SQLite has started would only be refused (and logged as a misuse).
  static bool installed = false;
  if (!installed) installed = sqlite3_config(SQLITE_CONFIG_LOG, &SqliteLogCallback, nullptr) == SQLITE_OK;
  return installed;
}
