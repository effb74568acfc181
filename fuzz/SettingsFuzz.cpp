// The settings as the program database holds them. Other programs write the
// same file, so any table may hold any value: the input fills the database's
// tables with rows (each column NULL, an integer, a real or text, as the
// input says), then a fresh settings object and input-profile manager read
// them as a start-up does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "foundation/ConfigSerialiser.h"
#include "foundation/Database.h"
#include "foundation/SQLiteStatement.h"
#include "foundation/SettingsStore.h"
#include "peripherals/ProfileManager.h"
#include "platform/Clock.h"

namespace {

class FixedClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }
  std::chrono::system_clock::time_point SystemNow() const override { return {}; }
};

struct Table {
  std::string name;
  int columns = 0;
  std::unique_ptr<SQLiteStatement> insert;
};

// One database file for the whole run, made with the program's own schema.
struct SettingsFile {
  SettingsFile() {
    database.Configure();
    if (!database.Open(fuzzsupport::ScratchFolder() / "Glimmerbox.sqlite")) std::abort();
    SQLiteConnection& connection = database.connection;
    // Nothing here needs to survive a power cut.
    connection.Exec("PRAGMA synchronous=OFF");
    connection.Exec("PRAGMA journal_mode=MEMORY");
    // One process uses the file: holding its lock spares every statement the
    // lock, unlock and journal look-up it would otherwise make.
    connection.Exec("PRAGMA locking_mode=EXCLUSIVE");
    auto list = connection.Prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    std::vector<std::string> names;
    while (list && list->Step() == SQLITE_ROW) {
      std::string name;
      if (list->Get(0, name)) names.push_back(name);
    }
    for (const std::string& name : names) {
      Table table;
      table.name = name;
      connection.QueryInt(("SELECT count(*) FROM pragma_table_info('" + name + "')").c_str(), table.columns);
      if (table.columns <= 0) continue;
      std::string sql = "INSERT OR IGNORE INTO \"" + name + "\" VALUES (?";
      for (int i = 1; i < table.columns; ++i) sql += ",?";
      table.insert = connection.Prepare(sql + ")");
      if (table.insert) tables.push_back(std::move(table));
    }
    if (tables.empty()) std::abort();
  }

  SettingsStore settings;
  Database database{settings};
  std::vector<Table> tables;
};

// Reads the input from the front; zeros once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Text(std::size_t length) {
    length = std::min(length, size_ - std::min(at_, size_));
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void BindColumn(SQLiteStatement& insert, int position, Input& input) {
  switch (input.Byte() & 3) {
    case 0:
      sqlite3_bind_null(insert.Handle(), position);
      break;
    case 1: {
      std::int64_t value = 0;
      const std::string bytes = input.Text(8);
      std::memcpy(&value, bytes.data(), bytes.size());
      insert.Bind(position, value);
      break;
    }
    case 2: {
      double value = 0;
      const std::string bytes = input.Text(8);
      std::memcpy(&value, bytes.data(), bytes.size());
      insert.Bind(position, value);
      break;
    }
    default:
      insert.Bind(position, input.Text(input.Byte()));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  fuzzsupport::QuietLog();
  static SettingsFile file;
  SQLiteConnection& connection = file.database.connection;
  connection.Exec("BEGIN");
  for (const Table& table : file.tables) connection.Exec(("DELETE FROM \"" + table.name + "\"").c_str());
  Input input(data, size);
  while (!input.Empty()) {
    Table& table = file.tables[input.Byte() % file.tables.size()];
    for (int column = 1; column <= table.columns; ++column) BindColumn(*table.insert, column, input);
    table.insert->Step();
    table.insert->Reset();
  }
  connection.Exec("COMMIT");

  // The reading objects are large: made once, put back to their defaults.
  static const FixedClock clock;
  static SettingsStore settings;
  static ProfileManager profiles(clock);
  settings.SetDefaults();
  settings.AppMode = 1;
  profiles.Reset();
  ConfigSerialiser(settings, &connection, &profiles).Read();
  return 0;
}
