#include "snapshot/SnapshotMediaPath.h"

#include <cctype>
#include <vector>

#include "foundation/DataSource.h"
#include "platform/Text.h"

namespace snapshotmedia {

std::filesystem::path FolderOf(const DataSource* image) {
  if (image == nullptr) return {};
  if (image->kind != DataSource::Kind::file && image->kind != DataSource::Kind::zip_member) return {};
  std::filesystem::path folder = image->path.parent_path();
  // A file named without a folder lies in the current one.
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::optional<std::filesystem::path> Resolve(std::string_view stored, const std::filesystem::path& folder,
                                             std::string& why) {
  if (folder.empty()) {
    why = "the snapshot is not in a folder";
    return std::nullopt;
  }
  if (stored.empty()) {
    why = "the name is empty";
    return std::nullopt;
  }
  if (stored.front() == '/' || stored.front() == '\\') {
    why = "the name is absolute";
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= stored.size(); ++at) {
    if (at == stored.size() || stored[at] == '/' || stored[at] == '\\') {
      parts.push_back(stored.substr(start, at - start));
      start = at + 1;
    }
  }
  // "C:" and the like name a drive: absolute on the system that wrote it.
  const std::string_view first = parts.front();
  if (first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) {
    why = "the name is absolute";
    return std::nullopt;
  }
  std::filesystem::path result = folder;
  int depth = 0;
  for (const std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) {
        why = "the name leads out of the snapshot's folder";
        return std::nullopt;
      }
      result = result.parent_path();
      continue;
    }
    ++depth;
    result /= platform::Utf8ToPath(part);
  }
  if (depth == 0) {
    why = "the name is empty";
    return std::nullopt;
  }
  return result;
}

std::string StoredName(const DataSource& source, const std::filesystem::path& folder) {
  if (source.kind != DataSource::Kind::file && source.kind != DataSource::Kind::zip_member) return {};
  if (source.path.empty()) return {};
  if (folder.empty()) return source.displayName;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::absolute(folder, error);
  if (error) return source.displayName;
  const std::filesystem::path file = std::filesystem::absolute(source.path, error);
  if (error) return source.displayName;
  const std::filesystem::path relative = file.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty()) return source.displayName;
  std::string text = platform::PathToUtf8(relative.generic_string());
  if (source.kind == DataSource::Kind::zip_member) text += ":" + source.member;
  return text;
}

}  // namespace snapshotmedia
