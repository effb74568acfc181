#pragma once
// UTF-8 text and path helpers. Paths are std::filesystem::path and text is
// UTF-8 in std::string; names that come from files, settings or the database
// may have been written on Windows and carry '\' as well as '/'.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The path's bytes as UTF-8 text.
std::string PathToUtf8(const std::filesystem::path& path);

// A path from UTF-8 text, taken as it stands (no separator conversion).
std::filesystem::path Utf8ToPath(std::string_view text);

// Position of the last '/' or '\' in a name, or npos.
std::size_t LastSeparator(std::string_view name);

// What follows the last '/' or '\' (the whole name when there is none).
std::string_view FileNamePart(std::string_view name);

// What precedes the last '/' or '\' (empty when there is none).
std::string_view FolderPart(std::string_view name);

// A name that may carry Windows separators as a native path: every '\' becomes '/'.
std::filesystem::path PathFromForeignName(std::string_view name);

// ASCII-only, locale-free case mapping: bytes >= 0x80 (such as the 0xA3 pound
// byte of the Spectrum character set) are never touched.
char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace platform
