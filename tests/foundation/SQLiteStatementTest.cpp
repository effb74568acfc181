/*
 * Tests prepared statements against a real database file in a temporary directory. Each test
 * prepares SQL through the fixture, binds values or steps to a row, and reads the columns back
 * with Get. They cover value conversion in both directions, where Bind and Get stop, which outputs
 * stay untouched, and how stepResult and lastResult move through Step and Reset.
 */
#include "foundation/SQLiteStatement.h"

#include <gtest/gtest.h>

#include "foundation/SQLiteConnection.h"
#include "support/TestData.h"

namespace {

using namespace std::string_literals;

class SQLiteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(connection.Open((dir / "test.sqlite").string(),
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              SQLITE_OK);
  }

  // A failed prepare is reported here with SQLite's message, but the null pointer is still
  // returned, so callers assert on it before use.
  std::unique_ptr<SQLiteStatement> Prepare(const char* sql) {
    auto statement = connection.Prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << sqlite3_errmsg(connection.db);
    return statement;
  }

  // Declared before the connection, so it is destroyed after it: members go in reverse order, and
  // the database closes before its directory's object ends.
  testsupport::TempDir dir;
  SQLiteConnection connection;
};

TEST_F(SQLiteStatementTest, ValuesOfEveryTypeRoundTripThroughAFile) {
  ASSERT_EQ(connection.Exec("CREATE TABLE t(i, u, b, l, d, s, v, c, w);"), SQLITE_OK);
  auto insert = Prepare("INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?)");
  ASSERT_TRUE(insert);
  // The literal is split before the 5 because a hex escape takes every hex digit that follows, and
  // \xA35 would not fit in a char.
  const std::string text = "Zo\xC3\xAB \xC2\xA3" "5";  // UTF-8: Zoë £5
  // The first argument is the index of the first parameter, counted from 1; the nine values after
  // it fill the nine question marks in order.
  ASSERT_EQ(insert->Bind(1, -123456, std::uint16_t{0xFFFF}, true, std::int64_t{1} << 40, 2.5, text,
                         std::string_view("view"), "literal", std::wstring(L"Zo\u00EB \u00A3")),
            SQLITE_OK);
  ASSERT_EQ(insert->Step(), SQLITE_DONE);

  // The 64-bit and double columns are compared inside SQL and read as bools. 1099511627776 is 1 <<
  // 40, too large for an int, and 2.5 has an exact binary form, so equality holds.
  auto select = Prepare("SELECT i, u, b, s, w, l = 1099511627776, d = 2.5, v, c, hex(w) FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->Step(), SQLITE_ROW);
  int i = 0;
  std::uint16_t u = 0;
  bool b = false, bigOk = false, doubleOk = false;
  std::string s, v, c, wideHex;
  std::wstring w;
  ASSERT_TRUE(select->Get(0, i, u, b, s, w, bigOk, doubleOk, v, c, wideHex));
  EXPECT_EQ(i, -123456);
  EXPECT_EQ(u, 0xFFFF);  // zero-extended when bound, so it reads back unsigned
  EXPECT_TRUE(b);
  EXPECT_EQ(s, text);
  EXPECT_EQ(w, L"Zo\u00EB \u00A3");
  EXPECT_TRUE(bigOk);
  EXPECT_TRUE(doubleOk);
  EXPECT_EQ(v, "view");
  EXPECT_EQ(c, "literal");
  EXPECT_EQ(wideHex, "5A6FC3AB20C2A3");  // wide text is stored as UTF-8
  EXPECT_EQ(select->Step(), SQLITE_DONE);
}

TEST_F(SQLiteStatementTest, NarrowOutputsKeepTheLowBits) {
  auto select = Prepare("SELECT 300, 300, 70000, -1, 2");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->Step(), SQLITE_ROW);
  std::uint8_t u8 = 0;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::int16_t i16 = 0;
  bool b = false;
  ASSERT_TRUE(select->Get(0, u8, i8, u16, i16, b));
  // 300 - 256 = 44, which also fits the signed byte; likewise 70000 - 65536 = 4464 for 16 bits.
  EXPECT_EQ(u8, 44);
  EXPECT_EQ(i8, 44);
  EXPECT_EQ(u16, 4464);
  EXPECT_EQ(i16, -1);
  EXPECT_TRUE(b);  // any non-zero value
}

TEST_F(SQLiteStatementTest, EmbeddedNulIsStoredWholeButReadUpToTheNul) {
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x TEXT);"), SQLITE_OK);
  auto insert = Prepare("INSERT INTO t VALUES(?)");
  ASSERT_TRUE(insert);
  // The s suffix builds the string with its full length of 7; a plain literal would end at the
  // NUL.
  ASSERT_EQ(insert->Bind(1, "abc\0def"s), SQLITE_OK);
  ASSERT_EQ(insert->Step(), SQLITE_DONE);

  // length() of a text stops at the first NUL, so the cast to BLOB is needed to count the stored
  // bytes: 3 + 1 + 3 = 7.
  auto select = Prepare("SELECT x, length(CAST(x AS BLOB)) FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->Step(), SQLITE_ROW);
  std::string text;
  int bytes = 0;
  ASSERT_TRUE(select->Get(0, text, bytes));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(bytes, 7);
}

TEST_F(SQLiteStatementTest, BindStopsAtTheFirstFailure) {
  // Texts over 4 bytes are too big for this connection: the second value fails.
  sqlite3_limit(connection.db, SQLITE_LIMIT_LENGTH, 4);
  auto select = Prepare("SELECT ?, ?, ?");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->Bind(1, 5, "too long"s, 6), SQLITE_TOOBIG);
  EXPECT_EQ(select->lastResult, SQLITE_TOOBIG);

  // The statement can still run after the failed bind, since SQLite treats unbound parameters as
  // NULL. The raw column types are read because an integer read through Get gives 0 for NULL.
  ASSERT_EQ(select->Step(), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(select->Handle(), 0), 5);
  EXPECT_EQ(sqlite3_column_type(select->Handle(), 1), SQLITE_NULL);
  EXPECT_EQ(sqlite3_column_type(select->Handle(), 2), SQLITE_NULL);  // never bound

  // After a reset a later good bind leaves lastResult at the reset's 0.
  EXPECT_EQ(select->Reset(), SQLITE_OK);
  EXPECT_EQ(select->Bind(2, "ok"s), SQLITE_OK);
  EXPECT_EQ(select->lastResult, SQLITE_OK);
}

TEST_F(SQLiteStatementTest, GetStopsAtTheFirstNullText) {
  const struct {
    const char* sql;
    bool result;
    std::string first;
    int number;
    std::string last;
  } cases[] = {
      {"SELECT NULL, 5, 'x'", false, "old", -1, "old"},
      {"SELECT 'a', 5, NULL", false, "a", 5, "old"},
      {"SELECT 'a', NULL, 'z'", true, "a", 0, "z"},  // a NULL integer reads 0
      {"SELECT 'a', 5", false, "a", 5, "old"},       // a column beyond the row reads as NULL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto select = Prepare(c.sql);
    ASSERT_TRUE(select);
    ASSERT_EQ(select->Step(), SQLITE_ROW);
    // The starting values reveal how far Get came: a column after the first NULL text keeps "old"
    // or -1.
    std::string first = "old", last = "old";
    int number = -1;
    EXPECT_EQ(select->Get(0, first, number, last), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(last, c.last);
    // A NULL text shows only in the false return; it is not recorded as an error.
    EXPECT_EQ(select->lastResult, SQLITE_OK);
  }
}

TEST_F(SQLiteStatementTest, WideReadOfNullLeavesTheOutput) {
  auto select = Prepare("SELECT NULL");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->Step(), SQLITE_ROW);
  std::wstring out = L"kept";
  EXPECT_FALSE(select->GetWString(0, out));
  EXPECT_EQ(out, L"kept");
}

TEST_F(SQLiteStatementTest, StepResultAndResetFollowTheStatement) {
  ASSERT_EQ(connection.Exec("CREATE TABLE t(x UNIQUE);"), SQLITE_OK);
  auto insert = Prepare("INSERT INTO t VALUES(?)");
  ASSERT_TRUE(insert);
  // SQLITE_NOTFOUND marks a statement not stepped since it was prepared or reset.
  EXPECT_EQ(insert->stepResult, SQLITE_NOTFOUND);

  ASSERT_EQ(insert->Bind(1, 1), SQLITE_OK);
  EXPECT_EQ(insert->Step(), SQLITE_DONE);
  EXPECT_EQ(insert->Reset(), SQLITE_OK);
  EXPECT_EQ(insert->stepResult, SQLITE_NOTFOUND);

  // The same value again breaks the constraint; the reset reports it.
  ASSERT_EQ(insert->Bind(1, 1), SQLITE_OK);
  EXPECT_EQ(insert->Step(), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert->stepResult, SQLITE_CONSTRAINT);
  // sqlite3_reset returns the error of the preceding step, so this code does not mean that the
  // reset failed; the statement is ready to run again.
  EXPECT_EQ(insert->Reset(), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert->lastResult, SQLITE_CONSTRAINT);
  EXPECT_EQ(insert->stepResult, SQLITE_NOTFOUND);
  EXPECT_FALSE(connection.corrupt);

  // Reset clears the bindings: the statement now inserts NULL.
  EXPECT_EQ(insert->Step(), SQLITE_DONE);
  // Had the old value 1 still been bound, the step would have broken the constraint again. A
  // UNIQUE column accepts NULL, so exactly one such row is added.
  int nulls = 0;
  ASSERT_TRUE(connection.QueryInt("SELECT count(*) FROM t WHERE x IS NULL", nulls));
  EXPECT_EQ(nulls, 1);
}

}  // namespace
