// The members of Database that store the first generation's archive state in
// table archive: inserts batched in transactions.
#include <ctime>

#include "foundation/Database.h"

namespace {

constexpr std::size_t kImportInsertSlot = 4;
// The five placeholders take, in this order, the arguments after the leading 1 in
// InsertImportedArchiveFile's Bind call, so the column list and that call must change together.
constexpr const char* kImportInsertSql =
    "INSERT INTO archive (arc_set, arc_name, arc_date_added, arc_selections, arc_selected, arc_omit, "
    "arc_date_last_selected, arc_sortval) VALUES (?, ?, ?, ?, ?, 0, 'none', random());";

// The date in local time as "YYYY-MM-DD HH:MM:SS"; empty when it cannot be converted.
std::string LocalDateText(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return text;
}

}  // namespace

// Returns 0 for a failed query as well as for an empty set, so a caller cannot tell the two apart.
int Database::CountArchiveFiles() {
  int count = 0;
  if (!connection.QueryInt(("SELECT COUNT(*) FROM archive WHERE arc_set=" + SetText() + ";").c_str(), count))
    return 0;
  return count;
}

bool Database::InsertImportedArchiveFile(const ImportedArchiveFile& record) {
  if (connection.db == nullptr) return false;
  // importTransaction_ is 0 with no batch open, otherwise one more than the rows stored since
  // BEGIN. Were kImportBatch 100, the 99th stored row would commit; fewer rows leave the
  // transaction open for a later CommitImport.
  if (importTransaction_ == 0) {
    connection.Exec("BEGIN;");
    importTransaction_ = 1;
  }
  SQLiteStatement* insert = GetCachedStatement(kImportInsertSlot, kImportInsertSql);
  if (insert == nullptr) return false;
  bool stored = false;
  if (insert->Bind(1, archiveSet_, record.path, LocalDateText(record.dateAdded),
                   static_cast<std::int64_t>(record.selections), record.selected ? 1 : 0) == SQLITE_OK &&
      insert->Step() == SQLITE_DONE) {
    stored = true;
    ++importedFileCount;
    if (++importTransaction_ >= kImportBatch) CommitImport();
  }
  // Reached after a failed bind or step too, so that the cached statement can serve the next
  // record.
  const int reset = insert->Reset();
  if (reset != SQLITE_OK) insert->lastResult = reset;
  return stored;
}

void Database::CommitImport() {
  if (importTransaction_ == 0) return;
  connection.Exec("COMMIT;");
  importTransaction_ = 0;
}
