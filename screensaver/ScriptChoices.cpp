#include "screensaver/ScriptChoices.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "foundation/Database.h"
#include "platform/Text.h"

std::vector<ScriptChoice> ListScriptChoices(const std::filesystem::path& folder, Database& database) {
  std::set<std::string> chosen;
  if (auto rows = database.connection.Prepare("SELECT scr_filename FROM scripts;")) {
    while (rows->Step() == SQLITE_ROW) {
      std::string name;
      if (rows->Get(0, name)) chosen.insert(name);
    }
  }
  std::vector<ScriptChoice> packages;
  std::error_code error;
  if (folder.empty()) return packages;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string extension = platform::ToLowerAscii(it->path().extension().string());
    if (extension != ".lua" && extension != ".zip") continue;
    ScriptChoice choice;
    choice.fileName = platform::PathToUtf8(it->path().filename());
    choice.selected = chosen.count(choice.fileName) != 0;
    packages.push_back(std::move(choice));
  }
  std::sort(packages.begin(), packages.end(),
            [](const ScriptChoice& a, const ScriptChoice& b) { return a.fileName < b.fileName; });
  return packages;
}

bool SaveScriptSelection(Database& database, const std::vector<ScriptChoice>& packages) {
  SQLiteConnection& connection = database.connection;
  if (connection.db == nullptr || connection.Exec("BEGIN;") != SQLITE_OK) return false;
  bool ok = connection.Exec("DELETE FROM scripts;") == SQLITE_OK;
  auto insert = ok ? connection.Prepare("INSERT OR IGNORE INTO scripts (scr_filename) VALUES (?);") : nullptr;
  ok = ok && insert != nullptr;
  for (const ScriptChoice& package : packages) {
    if (!ok) break;
    if (!package.selected) continue;
    ok = insert->Bind(1, package.fileName) == SQLITE_OK && insert->Step() == SQLITE_DONE;
    insert->Reset();
  }
  insert.reset();
  if (ok && connection.Exec("COMMIT;") == SQLITE_OK) return true;
  if (sqlite3_get_autocommit(connection.db) == 0) connection.Exec("ROLLBACK;");
  return false;
}
