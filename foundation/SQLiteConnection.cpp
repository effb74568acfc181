#include "foundation/SQLiteConnection.h"

#include <cstdint>
#include <cstring>

#include "foundation/SQLiteRegularFileVfs.h"
#include "platform/InterruptSignal.h"

SQLiteConnection::~SQLiteConnection() { Close(); }

int SQLiteConnection::Record(int rc) {
  lastResult = rc;
  if (rc == SQLITE_CORRUPT) corrupt = true;
  if (rc == SQLITE_NOTADB) notADatabase = true;
  return rc;
}

int SQLiteConnection::Open(const std::string& path, int flags) {
  Close();
  // Every file of the database is looked at before SQLite opens it.
  const int rc = Record(sqlite3_open_v2(path.c_str(), &db, flags, SQLiteRegularFileVfs::Name()));
  if (db != nullptr) WaitWhileBusy(kBusyTimeoutMs);
  return rc;
}

void SQLiteConnection::WaitWhileBusy(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db != nullptr) sqlite3_busy_handler(db, BusyHandler, this);
}

// Called by SQLite each time a lock it needs is held elsewhere: 1 to try
// again after a short sleep, 0 to give up with SQLITE_BUSY.
int SQLiteConnection::BusyHandler(void* connection, int tries) {
  constexpr int kStepMs = 10;
  const auto* self = static_cast<const SQLiteConnection*>(connection);
  if (platform::InterruptSignal() != 0) return 0;
  if (static_cast<long long>(tries) * kStepMs >= self->busyTimeoutMs_) return 0;
  sqlite3_sleep(kStepMs);
  return 1;
}

int SQLiteConnection::Close() {
  if (db == nullptr) return SQLITE_OK;
  const int rc = sqlite3_close_v2(db);
  db = nullptr;
  return rc;
}

std::unique_ptr<SQLiteStatement> SQLiteConnection::Prepare(const std::string& sql,
                                                           unsigned prepareFlags) {
  // The length counts the terminating NUL, which saves SQLite a copy.
  return PrepareText(sql.c_str(), static_cast<int>(sql.size()) + 1, prepareFlags);
}

std::unique_ptr<SQLiteStatement> SQLiteConnection::Prepare(const char* sql, unsigned prepareFlags) {
  return PrepareText(sql, static_cast<int>(std::strlen(sql)) + 1, prepareFlags);
}

std::unique_ptr<SQLiteStatement> SQLiteConnection::PrepareText(const char* sql, int bytes,
                                                               unsigned prepareFlags) {
  if (db == nullptr) return nullptr;
  sqlite3_stmt* handle = nullptr;
  if (Record(sqlite3_prepare_v3(db, sql, bytes, prepareFlags, &handle, nullptr)) != SQLITE_OK)
    return nullptr;
  // Empty text or a lone comment prepares fine but yields no statement.
  if (handle == nullptr) return nullptr;
  return std::make_unique<SQLiteStatement>(handle);
}

int SQLiteConnection::Exec(const char* sql) {
  if (db == nullptr) return SQLITE_NOTFOUND;
  return Record(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

bool SQLiteConnection::QueryInt(const char* sql, int& out) {
  auto statement = Prepare(sql);
  if (!statement || statement->Step() != SQLITE_ROW) return false;
  return statement->Get(0, out);
}

int SQLiteConnection::GetUserVersion(int& out) {
  out = 0;
  return QueryInt("PRAGMA user_version;", out) ? 0 : 1;
}

int SQLiteConnection::SetUserVersion(int version) {
  const std::string sql = "PRAGMA user_version=" + std::to_string(version) + ";";
  return Exec(sql.c_str());
}

int SQLiteConnection::VacuumIfFragmented() {
  int freePages = 0;
  int pageCount = 0;
  if (!QueryInt("PRAGMA main.freelist_count", freePages) ||
      !QueryInt("PRAGMA main.page_count", pageCount))
    return SQLITE_DONE;
  // 64-bit so that a huge page count cannot overflow the quarter.
  const std::int64_t threshold = static_cast<std::int64_t>(pageCount) * 25 / 100;
  if (freePages < threshold) return SQLITE_DONE;
  return Exec("VACUUM;");
}
