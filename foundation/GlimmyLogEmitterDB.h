#pragma once
// The database emitter: one row per entry in table log (severity, time, text)
// over a borrowed connection. Failures stay in the connection and statement
// result fields; nothing is reported.
#include <memory>

#include "foundation/GlimmyLogEmitter.h"

class SQLiteConnection;
class SQLiteStatement;

class GlimmyLogEmitterDB final : public GlimmyLogEmitter {
 public:
  // The connection is not owned and must outlive the emitter.
  explicit GlimmyLogEmitterDB(SQLiteConnection* connection);
  ~GlimmyLogEmitterDB() override;

  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  SQLiteConnection* connection_;
  std::unique_ptr<SQLiteStatement> insert_;
};
