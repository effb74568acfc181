#pragma once
// Helpers shared by the tests of the program database, its catalogue and the
// configuration serialiser: a real database file in a temporary folder, plain
// queries for inspecting it, and a capture of the process's log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Database.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"

namespace dbtest {

// Collects the texts logged through the process's hub while it lives; the
// hub is replaced by a fresh one (without emitters) afterwards.
class LogCapture {
 public:
  LogCapture() { GlimmyLog::Instance().AddEmitter(new Emitter(lines_, levels_)); }
  ~LogCapture() { GlimmyLog::Destroy(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Lines() const { return lines_; }
  // The severity of the first line that reads `text`; -1 when none does.
  int LevelOf(const std::string& text) const {
    const auto line = std::find(lines_.begin(), lines_.end(), text);
    return line == lines_.end() ? -1 : levels_[static_cast<std::size_t>(line - lines_.begin())];
  }
  bool Contains(const std::string& text) const {
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }
  std::size_t CountStartingWith(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  void Clear() {
    lines_.clear();
    levels_.clear();
  }

 private:
  class Emitter final : public GlimmyLogEmitter {
   public:
    Emitter(std::vector<std::string>& lines, std::vector<int>& levels)
        : GlimmyLogEmitter(kKindDatabase), lines_(lines), levels_(levels) {}
    void Emit(int level, const std::string&, const std::string& text) override {
      lines_.push_back(text);
      levels_.push_back(level);
    }

   private:
    std::vector<std::string>& lines_;
    std::vector<int>& levels_;
  };
  std::vector<std::string> lines_;
  std::vector<int> levels_;
};

// The first column of the first row as text ("<none>" without a row, "<null>"
// for NULL).
inline std::string QueryText(SQLiteConnection& connection, const std::string& sql) {
  auto statement = connection.Prepare(sql);
  if (!statement) return "<error " + std::to_string(connection.lastResult) + ">";
  if (statement->Step() != SQLITE_ROW) return "<none>";
  std::string text = "<null>";
  statement->Get(0, text);
  return text;
}

inline int QueryCount(SQLiteConnection& connection, const std::string& sql) {
  int count = -1;
  connection.QueryInt(sql.c_str(), count);
  return count;
}

// Every row of a query, its columns joined with '|' (NULL as "<null>").
inline std::vector<std::string> QueryRows(SQLiteConnection& connection, const std::string& sql) {
  std::vector<std::string> rows;
  auto statement = connection.Prepare(sql);
  if (!statement) return {"<error " + std::to_string(connection.lastResult) + ">"};
  const int columns = sqlite3_column_count(statement->Handle());
  while (statement->Step() == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < columns; ++c) {
      std::string value = "<null>";
      statement->Get(c, value);
      row += (c ? "|" : "") + value;
    }
    rows.push_back(row);
  }
  return rows;
}

// A command-line program's settings (AppMode 1) and its database file
// "Glimmerbox.sqlite" in a fresh temporary folder.
class DatabaseFixture : public ::testing::Test {
 protected:
  DatabaseFixture() { settings.AppMode = 1; }

  void OpenDatabase() {
    database.Configure();
    ASSERT_TRUE(database.Open(dbPath));
  }
  // The same file as another program, or a later run, opens it.
  std::unique_ptr<Database> OpenAgain(SettingsStore& with) {
    auto other = std::make_unique<Database>(with);
    other->Configure();
    EXPECT_TRUE(other->Open(dbPath));
    return other;
  }

  testsupport::TempDir dir;
  std::filesystem::path dbPath = dir / "Glimmerbox.sqlite";
  SettingsStore settings;
  Database database{settings};
};

}  // namespace dbtest
