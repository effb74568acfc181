#include "screensaver/ScriptChoices.h"

#include "foundation/Database.h"

bool SaveScriptSelection(Database& database, const std::vector<ScriptPackage>& packages) {
  SQLiteConnection& connection = database.connection;
  // A database read into memory keeps nothing.
  if (database.NothingKept() || connection.db == nullptr || connection.Exec("BEGIN;") != SQLITE_OK) return false;
  bool ok = connection.Exec("DELETE FROM scripts;") == SQLITE_OK;
  auto insert = ok ? connection.Prepare("INSERT OR IGNORE INTO scripts (scr_filename) VALUES (?);") : nullptr;
  ok = ok && insert != nullptr;
  for (const ScriptPackage& package : packages) {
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
