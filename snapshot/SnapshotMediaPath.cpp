#include "snapshot/SnapshotMediaPath.h"

#include <cctype>
#include <system_error>
#include <vector>

#include "foundation/DataSource.h"
#include "foundation/FileUtils.h"
#include "platform/Text.h"

namespace snapshotmedia {

std::filesystem::path FolderOf(const DataSource* image) {
  if (image == nullptr) return {};
  if (image->kind != DataSource::Kind::file && image->kind != DataSource::Kind::zip_member) return {};
  std::filesystem::path folder = image->path.parent_path();
  // A file named without a folder lies in the current one.
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::optional<MediaFile> Resolve(std::string_view stored, const std::filesystem::path& folder, std::string& why) {
  if (stored.empty()) {
    why = "the name is empty";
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
  // "C:" and the like name a drive of the system that wrote the file.
  const std::string_view first = parts.front();
  if (first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) {
    why = "a name with a drive letter names no file on this system";
    return std::nullopt;
  }
  const bool absolute = first.empty();
  if (!absolute && folder.empty()) {
    why = "the snapshot is not in a folder";
    return std::nullopt;
  }
  std::filesystem::path joined = absolute ? std::filesystem::path("/") : folder;
  for (const std::string_view part : parts) {
    if (!part.empty()) joined /= platform::Utf8ToPath(part);
  }

  // The check and the open go to the same file: the path with its links
  // resolved (of the archive, for a member).
  DataSource named;
  named.SetPath(joined);
  std::error_code error;
  std::filesystem::path file = std::filesystem::weakly_canonical(named.path, error);
  MediaFile result;
  if (error) {
    // A link loop or an unreadable folder: the open fails and reports it.
    file = named.path.lexically_normal();
    result.outside = true;
  } else {
    std::filesystem::path base;
    if (!folder.empty()) base = std::filesystem::weakly_canonical(folder, error);
    result.outside = folder.empty() || error || !utils::IsBelowFolder(file, base);
  }
  const std::string refused = utils::NonRegularFileReason(file);
  if (!refused.empty()) {
    why = "it " + refused;
    return std::nullopt;
  }
  result.path = named.kind == DataSource::Kind::zip_member
                    ? platform::Utf8ToPath(platform::PathToUtf8(file) + ":" + named.member)
                    : file;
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
