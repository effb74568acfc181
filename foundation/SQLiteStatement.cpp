#include "foundation/SQLiteStatement.h"

#include <boost/nowide/convert.hpp>

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(handle_); }

int SQLiteStatement::Step() {
  stepResult = sqlite3_step(handle_);
  return stepResult;
}

int SQLiteStatement::Reset() {
  sqlite3_clear_bindings(handle_);
  lastResult = sqlite3_reset(handle_);
  stepResult = SQLITE_NOTFOUND;
  return lastResult;
}

int SQLiteStatement::BindText(int position, std::string_view text) {
  // The explicit length keeps embedded NULs.
  return sqlite3_bind_text64(handle_, position, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int SQLiteStatement::BindWide(int position, const std::wstring& text) {
  // The database stores UTF-8; wide text is converted rather than bound as
  // UTF-16, since wchar_t is 32 bits wide here.
  return BindText(position, boost::nowide::narrow(text));
}

bool SQLiteStatement::GetText(int column, std::string& out) {
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return false;
  // Up to the first NUL, as a C string.
  out = reinterpret_cast<const char*>(text);
  return true;
}

bool SQLiteStatement::GetWString(int column, std::wstring& out) {
  std::string text;
  if (!GetText(column, text)) return false;
  out = boost::nowide::widen(text);
  return true;
}
