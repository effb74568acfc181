#include "scripting/glim/ScriptPaths.h"

namespace scriptpaths {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root name at the start of the path.
std::size_t RootNameLength(std::string_view path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    std::size_t end = 2;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

// Offset of the file name in the path.
std::size_t FileNameStart(std::string_view path) {
  std::size_t start = RootNameLength(path);
  for (std::size_t i = start; i < path.size(); ++i)
    if (IsSeparator(path[i])) start = i + 1;
  return start;
}

// The file name without its stream suffix.
std::string_view PlainName(std::string_view path) {
  const std::string_view name = FileName(path);
  return name.substr(0, name.find(':'));
}

// Where the extension starts in the plain name; its length when it has none.
std::size_t ExtensionStart(std::string_view name) {
  if (name == "." || name == "..") return name.size();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  return dot;
}

}  // namespace

std::string_view FileName(std::string_view path) { return path.substr(FileNameStart(path)); }

std::string_view Stem(std::string_view path) {
  const std::string_view name = PlainName(path);
  return name.substr(0, ExtensionStart(name));
}

std::string_view Extension(std::string_view path) {
  const std::string_view name = PlainName(path);
  return name.substr(ExtensionStart(name));
}

std::string ReplaceExtension(std::string_view path, std::string_view extension) {
  const std::size_t cut = FileNameStart(path) + Stem(path).size();
  std::string result(path.substr(0, cut));
  if (!extension.empty() && extension.front() != '.') result += '.';
  result += extension;
  return result;
}

}  // namespace scriptpaths
