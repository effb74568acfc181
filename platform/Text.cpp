/*
 * Converts between paths and UTF-8 strings, splits names at either kind of slash and maps ASCII
 * case; the string versions build on the single-character ones.
 */
#include "platform/Text.h"

#include <algorithm>

namespace platform {

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // u8string() yields char8_t elements, which std::string does not accept directly, so they are
  // copied one by one.
  return std::string(text.begin(), text.end());
}

std::filesystem::path Utf8ToPath(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::size_t LastSeparator(std::string_view name) { return name.find_last_of("/\\"); }

std::string_view FileNamePart(std::string_view name) {
  const std::size_t at = LastSeparator(name);
  // For "a\b/c.txt" the last separator is at 3, giving "c.txt"; a trailing separator gives an
  // empty name.
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

std::string_view FolderPart(std::string_view name) {
  const std::size_t at = LastSeparator(name);
  // "/a" also gives an empty folder, just like "a", so the root is lost.
  return at == std::string_view::npos ? std::string_view{} : name.substr(0, at);
}

std::filesystem::path PathFromForeignName(std::string_view name) {
  std::string native(name);
  std::replace(native.begin(), native.end(), '\\', '/');
  return Utf8ToPath(native);
}

// Bytes from 0x80 up fall outside the range whether char is signed or not.
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  // The four-iterator form makes texts of different lengths unequal instead of reading past b.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ToUpperAscii(x) == ToUpperAscii(y); });
}

}  // namespace platform
