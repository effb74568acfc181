#include "foundation/SQLiteConnection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/InterruptSignal.h"
#include "support/TestData.h"

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

class SQLiteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(connection.Open((dir / "test.sqlite").string(), kOpenFlags), SQLITE_OK);
  }

  int Count(const char* sql) {
    int value = -1;
    EXPECT_TRUE(connection.QueryInt(sql, value)) << sql;
    return value;
  }

  testsupport::TempDir dir;
  SQLiteConnection connection;
};

TEST_F(SQLiteConnectionTest, PrepareTakesOnlyTheFirstStatement) {
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x INTEGER);"), SQLITE_OK);
  auto statement = connection.Prepare(std::string("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
  ASSERT_TRUE(statement);
  EXPECT_EQ(connection.lastResult, SQLITE_OK);
  EXPECT_EQ(statement->Step(), SQLITE_DONE);
  EXPECT_EQ(Count("SELECT group_concat(x) = '1' FROM t"), 1);
}

TEST_F(SQLiteConnectionTest, FailedPrepareRecordsTheCodeButIsNoCorruption) {
  EXPECT_FALSE(connection.Prepare("SELEKT 1"));
  EXPECT_EQ(connection.lastResult, SQLITE_ERROR);
  EXPECT_FALSE(connection.corrupt);
  // Text without any statement prepares nothing either.
  EXPECT_FALSE(connection.Prepare("-- only a comment"));
}

TEST(SQLiteConnection, WithoutAHandleNothingRunsAndNothingIsRecorded) {
  SQLiteConnection closed;
  closed.lastResult = SQLITE_BUSY;  // a leftover that must survive
  int value = 7;
  EXPECT_FALSE(closed.Prepare("SELECT 1"));
  EXPECT_EQ(closed.Exec("SELECT 1"), SQLITE_NOTFOUND);
  EXPECT_FALSE(closed.QueryInt("SELECT 1", value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(closed.GetUserVersion(value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(closed.VacuumIfFragmented(), SQLITE_DONE);
  EXPECT_EQ(closed.lastResult, SQLITE_BUSY);
}

TEST_F(SQLiteConnectionTest, QueryIntLeavesTheOutputAloneWithoutARow) {
  int value = 42;
  EXPECT_FALSE(connection.QueryInt("SELECT 1 WHERE 0", value));
  EXPECT_FALSE(connection.QueryInt("SELECT x FROM missing", value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(connection.QueryInt("SELECT 6 * 7 + 1", value));
  EXPECT_EQ(value, 43);
}

TEST_F(SQLiteConnectionTest, UserVersionIsReadAndKeptInTheFile) {
  int version = -1;
  EXPECT_EQ(connection.GetUserVersion(version), 0);  // read, although the version is 0
  EXPECT_EQ(version, 0);
  EXPECT_EQ(connection.SetUserVersion(1), SQLITE_OK);
  ASSERT_EQ(connection.Close(), SQLITE_OK);

  SQLiteConnection again;
  ASSERT_EQ(again.Open((dir / "test.sqlite").string(), kOpenFlags), SQLITE_OK);
  EXPECT_EQ(again.GetUserVersion(version), 0);
  EXPECT_EQ(version, 1);
}

TEST(SQLiteConnection, VacuumRunsFromAQuarterOfFreePages) {
  // Each empty table takes exactly one page and a dropped one leaves exactly
  // one free page; with 16 KiB pages the schema of 99 tables fits on page 1.
  const struct {
    int tables;
    int dropped;
    int pages;
    bool vacuums;
  } cases[] = {
      {99, 24, 100, false},
      {99, 25, 100, true},
      {2, 0, 3, true},  // under 4 pages the threshold is 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tables << " tables, " << c.dropped << " dropped");
    testsupport::TempDir dir;
    SQLiteConnection connection;
    ASSERT_EQ(connection.Open((dir / "vacuum.sqlite").string(), kOpenFlags), SQLITE_OK);
    ASSERT_EQ(connection.Exec("PRAGMA page_size=16384; PRAGMA synchronous=OFF; BEGIN;"), SQLITE_OK);
    for (int i = 0; i < c.tables; ++i)
      ASSERT_EQ(connection.Exec(("CREATE TABLE t" + std::to_string(i) + "(x);").c_str()), SQLITE_OK);
    for (int i = 0; i < c.dropped; ++i)
      ASSERT_EQ(connection.Exec(("DROP TABLE t" + std::to_string(i) + ";").c_str()), SQLITE_OK);
    ASSERT_EQ(connection.Exec("COMMIT;"), SQLITE_OK);
    int pages = 0, free = 0;
    ASSERT_TRUE(connection.QueryInt("PRAGMA page_count", pages));
    ASSERT_TRUE(connection.QueryInt("PRAGMA freelist_count", free));
    ASSERT_EQ(pages, c.pages);
    ASSERT_EQ(free, c.dropped);

    EXPECT_EQ(connection.VacuumIfFragmented(), c.vacuums ? SQLITE_OK : SQLITE_DONE);
    ASSERT_TRUE(connection.QueryInt("PRAGMA freelist_count", free));
    EXPECT_EQ(free, c.vacuums ? 0 : c.dropped);
  }
}

TEST_F(SQLiteConnectionTest, CorruptionIsFlaggedOnlyForCorruptResults) {
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x TEXT);"), SQLITE_OK);
  ASSERT_EQ(connection.Exec("INSERT INTO t VALUES('abc');"), SQLITE_OK);
  ASSERT_EQ(connection.Close(), SQLITE_OK);
  {
    // Page 2 is the table's b-tree page; an invalid page type byte makes it
    // unreadable while the schema on page 1 stays intact.
    std::fstream file(dir / "test.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file.put(static_cast<char>(0xFF));
  }
  ASSERT_EQ(connection.Open((dir / "test.sqlite").string(), kOpenFlags), SQLITE_OK);

  // A step's result stays in the statement.
  auto statement = connection.Prepare("SELECT x FROM t");
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->Step(), SQLITE_CORRUPT);
  EXPECT_FALSE(connection.corrupt);
  statement.reset();

  EXPECT_EQ(connection.Exec("SELECT x FROM t"), SQLITE_CORRUPT);
  EXPECT_EQ(connection.lastResult, SQLITE_CORRUPT);
  EXPECT_TRUE(connection.corrupt);
  // Later good results do not clear the flag.
  EXPECT_EQ(connection.Exec("SELECT 1"), SQLITE_OK);
  EXPECT_TRUE(connection.corrupt);
}

TEST(SQLiteConnection, AFileThatIsNoDatabaseIsNotCorrupt) {
  testsupport::TempDir dir;
  std::ofstream(dir / "text.sqlite") << std::string(4096, 'x');
  SQLiteConnection connection;
  ASSERT_EQ(connection.Open((dir / "text.sqlite").string(), kOpenFlags), SQLITE_OK);
  EXPECT_EQ(connection.Exec("SELECT * FROM sqlite_schema"), SQLITE_NOTADB);
  EXPECT_FALSE(connection.corrupt);
}

TEST_F(SQLiteConnectionTest, WaitsForAnotherConnectionsWriteLock) {
  ASSERT_EQ(connection.Exec("PRAGMA journal_mode=WAL;"), SQLITE_OK);
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x INTEGER);"), SQLITE_OK);
  SQLiteConnection other;
  ASSERT_EQ(other.Open((dir / "test.sqlite").string(), kOpenFlags), SQLITE_OK);

  ASSERT_EQ(connection.Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1);"), SQLITE_OK);
  std::thread holder([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    connection.Exec("COMMIT;");
  });
  // Without a busy timeout this would fail at once with SQLITE_BUSY.
  EXPECT_EQ(other.Exec("INSERT INTO t VALUES(2);"), SQLITE_OK);
  holder.join();
  EXPECT_EQ(Count("SELECT count(*) FROM t"), 2);
}

// A program asked to end does not wait out another program's lock: the
// wait gives up with SQLITE_BUSY at once, however long it may be. It runs in
// a child process, which the signal's flag belongs to.
TEST_F(SQLiteConnectionTest, AWaitForALockGivesUpOnceTheProgramIsAskedToEnd) {
  ASSERT_EQ(connection.Exec("PRAGMA journal_mode=WAL;"), SQLITE_OK);
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x INTEGER);"), SQLITE_OK);
  SQLiteConnection other;
  ASSERT_EQ(other.Open((dir / "test.sqlite").string(), kOpenFlags), SQLITE_OK);
  other.WaitWhileBusy(24 * 60 * 60 * 1000);
  ASSERT_EQ(connection.Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1);"), SQLITE_OK);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::CatchInterruptSignals("sqlite");
    raise(SIGTERM);
    _exit(other.Exec("INSERT INTO t VALUES(2);") == SQLITE_BUSY ? 0 : 1);
  }
  // Far longer than giving up takes; a wait of a day is still in progress.
  int state = 0;
  pid_t ended = 0;
  for (int look = 0; look < 600 && ended == 0; ++look) {
    ended = waitpid(child, &state, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &state, 0);
    FAIL() << "still waiting for the lock a minute after the signal";
  }
  ASSERT_TRUE(WIFEXITED(state));
  EXPECT_EQ(WEXITSTATUS(state), 0);
  connection.Exec("COMMIT;");
}

}  // namespace
