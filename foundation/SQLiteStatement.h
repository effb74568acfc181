#pragma once
// One prepared SQLite statement with typed, variadic binding and column reads.
// Nothing here throws: every failure is an SQLite result code kept in the
// object or returned.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class SQLiteStatement {
 public:
  // Takes ownership of a prepared statement; SQLiteConnection::Prepare makes these.
  explicit SQLiteStatement(sqlite3_stmt* handle) : handle_(handle) {}
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // 0 after preparation and after a good Reset; else the code of the last
  // failing Bind or Reset.
  int lastResult = SQLITE_OK;
  // SQLITE_NOTFOUND until the statement is stepped (and again after Reset),
  // then the result of the last sqlite3_step.
  int stepResult = SQLITE_NOTFOUND;
  // Text is always bound as SQLITE_TRANSIENT: SQLite copies it, so the
  // caller's strings may go away right after the bind.
  const bool copyText = true;

  sqlite3_stmt* Handle() const { return handle_; }

  int Step();
  // Clears the bindings and rewinds; returns the reset's code (the error of a
  // failed last step, else 0).
  int Reset();

  // Binds the values to consecutive parameters from `position` (counted from 1).
  // Stops at the first failure, whose code goes to lastResult and is returned;
  // returns 0 when every value was bound.
  template <typename... Values>
  int Bind(int position, const Values&... values) {
    int rc = SQLITE_OK;
    static_cast<void>((((rc = BindOne(position++, values)) == SQLITE_OK) && ...));
    if (rc != SQLITE_OK) lastResult = rc;
    return rc;
  }

  // Reads consecutive columns of the current row from `column` (counted from 0)
  // into the outputs. A NULL text column ends the read with false, leaving that
  // output and the later ones untouched.
  template <typename... Outputs>
  bool Get(int column, Outputs&... outputs) {
    return (GetOne(column++, outputs) && ...);
  }

  // The column as wide text; false (and `out` untouched) when it is NULL.
  bool GetWString(int column, std::wstring& out);

 private:
  int BindText(int position, std::string_view text);
  int BindWide(int position, const std::wstring& text);
  bool GetText(int column, std::string& out);

  template <typename T>
  int BindOne(int position, const T& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
      return sqlite3_bind_int(handle_, position, value ? 1 : 0);
    } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, std::uint16_t>) {
      return sqlite3_bind_int(handle_, position, static_cast<int>(value));
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
      return sqlite3_bind_int64(handle_, position, value);
    } else if constexpr (std::is_same_v<V, double>) {
      return sqlite3_bind_double(handle_, position, value);
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
      return BindText(position, value);
    } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
      return BindText(position, std::string_view(value));
    } else if constexpr (std::is_same_v<V, std::wstring>) {
      return BindWide(position, value);
    } else {
      static_assert(sizeof(V) == 0, "no SQLite binding for this type");
      return SQLITE_MISUSE;
    }
  }

  template <typename T>
  bool GetOne(int column, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
      out = sqlite3_column_int(handle_, column) != 0;
      return true;
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int8_t> ||
                         std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                         std::is_same_v<T, std::uint16_t>) {
      // Narrow outputs keep the low bits of the stored integer.
      out = static_cast<T>(sqlite3_column_int(handle_, column));
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return GetText(column, out);
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      return GetWString(column, out);
    } else {
      static_assert(sizeof(T) == 0, "no SQLite column reader for this type");
      return false;
    }
  }

  sqlite3_stmt* handle_;
};
