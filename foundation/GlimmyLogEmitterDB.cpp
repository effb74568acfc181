#include "foundation/GlimmyLogEmitterDB.h"

#include "foundation/SQLiteConnection.h"

GlimmyLogEmitterDB::GlimmyLogEmitterDB(SQLiteConnection* connection)
    : GlimmyLogEmitter(kKindDatabase), connection_(connection) {}

GlimmyLogEmitterDB::~GlimmyLogEmitterDB() = default;

void GlimmyLogEmitterDB::Emit(int level, const std::string& time, const std::string& text) {
  if (connection_ == nullptr) return;
  // A statement of a database that has since been closed (or replaced) is
  // dropped rather than used.
  if (insert_ && sqlite3_db_handle(insert_->Handle()) != connection_->db) insert_.reset();
  if (connection_->db == nullptr) return;
  if (!insert_) {
    // Failure is recorded in the connection; the next entry tries again.
    insert_ = connection_->Prepare("INSERT INTO log VALUES(?,?,?)", SQLITE_PREPARE_PERSISTENT);
    if (!insert_) return;
  }
  if (insert_->Bind(1, level, time, text) == SQLITE_OK) insert_->Step();
  insert_->Reset();
}
