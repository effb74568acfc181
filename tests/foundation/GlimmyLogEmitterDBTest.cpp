/*
 * Checks that log entries end up as rows of an SQLite table. Entries go in through the emitter,
 * directly or by way of the log hub, and are read back in the order they were stored. The emitter
 * only borrows the connection, which can be closed and reopened beneath it. Entries that cannot be
 * stored are dropped, without an error reaching the code that logs.
 */
#include "foundation/GlimmyLogEmitterDB.h"

#include <gtest/gtest.h>

#include "foundation/GlimmyLog.h"
#include "foundation/SQLiteConnection.h"
#include "support/TestData.h"

namespace {

// The create flag lets the first Open make the file in the empty temporary folder.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr const char* kLogTable = "CREATE TABLE log(log_severity INTEGER, log_date TEXT, log_text TEXT);";

struct Row {
  int level;
  std::string time;
  std::string text;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.level << " " << row.time << " " << row.text;
}

// A statement that cannot be prepared gives an empty list, so a missing table looks the same as an
// empty one.
std::vector<Row> ReadRows(SQLiteConnection& connection) {
  std::vector<Row> rows;
  auto select = connection.Prepare("SELECT log_severity, log_date, log_text FROM log ORDER BY rowid");
  if (!select) return rows;
  while (select->Step() == SQLITE_ROW) {
    Row row{};
    select->Get(0, row.level, row.time, row.text);
    rows.push_back(row);
  }
  return rows;
}

class GlimmyLogEmitterDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(connection.Open((dir / "Glimmerbox.sqlite").string(), kOpenFlags), SQLITE_OK);
  }

  // Declared before the connection, so the connection is destroyed first.
  testsupport::TempDir dir;
  SQLiteConnection connection;
};

TEST_F(GlimmyLogEmitterDBTest, EveryEntryBecomesARowThroughTheHub) {
  ASSERT_EQ(connection.Exec(kLogTable), SQLITE_OK);
  {
    GlimmyLog log;
    log.SetClock([] { return std::chrono::system_clock::time_point{}; });
    log.AddEmitter(new GlimmyLogEmitterDB(&connection));
    // The literal is split because the digit 5 would otherwise be read as part of the hex escape.
    log.Log(0, "[HOST] Loaded \xC2\xA3" "5 game");
    log.Log(2, "[SZXR] Bad chunk");
    log.Log(3, "[CLI ] Done");
  }  // the hub deletes the emitter, finalising its statement
  // Formatted by the same function, since the local time of the epoch depends on the time zone.
  const std::string time = GlimmyLog::FormatTime(std::chrono::system_clock::time_point{});
  const std::vector<Row> expected{
      {0, time, "[HOST] Loaded \xC2\xA3" "5 game"}, {2, time, "[SZXR] Bad chunk"}, {3, time, "[CLI ] Done"}};
  // Asked for the first statement, SQLite returns null only when none is left on the connection.
  EXPECT_EQ(sqlite3_next_stmt(connection.db, nullptr), nullptr);  // no statement left behind
  EXPECT_EQ(ReadRows(connection), expected);
}

// The failed attempt must not stick: the same emitter tries again once the table exists, but T1 is
// not stored later.
TEST_F(GlimmyLogEmitterDBTest, MissingTableDropsEntriesUntilItExists) {
  GlimmyLogEmitterDB emitter(&connection);
  emitter.Emit(1, "T1", "[MACH] lost");
  EXPECT_EQ(connection.lastResult, SQLITE_ERROR);  // no such table
  EXPECT_FALSE(connection.corrupt);

  ASSERT_EQ(connection.Exec(kLogTable), SQLITE_OK);
  emitter.Emit(1, "T2", "[MACH] kept");
  EXPECT_EQ(ReadRows(connection), (std::vector<Row>{{1, "T2", "[MACH] kept"}}));
}

TEST_F(GlimmyLogEmitterDBTest, ClosedOrReopenedDatabaseIsHandledQuietly) {
  ASSERT_EQ(connection.Exec(kLogTable), SQLITE_OK);
  GlimmyLogEmitterDB emitter(&connection);
  emitter.Emit(0, "T1", "[HOST] first");

  ASSERT_EQ(connection.Close(), SQLITE_OK);
  // Reset by hand, so any use of the closed connection that set an error would show below.
  connection.lastResult = SQLITE_OK;
  emitter.Emit(0, "T2", "[HOST] dropped");
  EXPECT_EQ(connection.lastResult, SQLITE_OK);

  // Another database under the same connection gets its own statement.
  ASSERT_EQ(connection.Open((dir / "second.sqlite").string(), kOpenFlags), SQLITE_OK);
  ASSERT_EQ(connection.Exec(kLogTable), SQLITE_OK);
  emitter.Emit(0, "T3", "[HOST] second");
  EXPECT_EQ(ReadRows(connection), (std::vector<Row>{{0, "T3", "[HOST] second"}}));

  // Reads the first file through its own connection; T2 must be in neither database.
  SQLiteConnection first;
  ASSERT_EQ(first.Open((dir / "Glimmerbox.sqlite").string(), kOpenFlags), SQLITE_OK);
  EXPECT_EQ(ReadRows(first), (std::vector<Row>{{0, "T1", "[HOST] first"}}));
}

TEST(GlimmyLogEmitterDB, ConnectionWithoutADatabaseDropsEntries) {
  SQLiteConnection closed;
  GlimmyLogEmitterDB emitter(&closed);
  emitter.Emit(2, "T", "[HOST] nowhere");
  EXPECT_EQ(closed.lastResult, SQLITE_OK);
  EXPECT_FALSE(closed.corrupt);
}

}  // namespace
