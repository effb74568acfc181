#pragma once
// The file names that SZX blocks store for the media around a machine (a
// Microdrive cartridge, a disk, a linked tape). A file is stored relative to
// the snapshot's own folder, with '/' between its parts, so that a snapshot
// and its media can move together. A stored name is only ever followed inside
// that folder: the name is split on '/' and '\' alike (files written on other
// systems use either), and a name that is absolute (a leading separator or a
// drive letter) or that climbs above the folder with ".." is refused.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class DataSource;

namespace snapshotmedia {

// The folder that a snapshot read from `image` names its media against:
// the folder of its file (of the archive, for an archive member); empty for
// an image that lives only in memory.
std::filesystem::path FolderOf(const DataSource* image);

// The file that `stored` names inside `folder`; none, with the reason in
// `why`, when the folder is empty or the name is empty, absolute or climbs
// out of the folder.
std::optional<std::filesystem::path> Resolve(std::string_view stored, const std::filesystem::path& folder,
                                             std::string& why);

// The name to store for `source` in a snapshot to be written into `folder`:
// the path relative to the folder with '/' separators ("archive.zip:member"
// for an archive member); the source's display name when the folder is
// empty or no relative form exists. Empty for a source without a file.
std::string StoredName(const DataSource& source, const std::filesystem::path& folder);

}  // namespace snapshotmedia
