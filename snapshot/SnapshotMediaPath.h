#pragma once
// The file names that SZX blocks store for the media around a machine (a
// Microdrive cartridge, a disk, a linked tape). Our writer stores a file
// relative to the snapshot's own folder, with '/' between its parts, so that
// a snapshot and its media can move together; other programs store absolute
// paths of the machine they ran on. A stored name is split on '/' and '\'
// alike (files written on other systems use either): a relative name is
// followed from the snapshot's folder, an absolute one is taken as written.
// Whether the file lies inside the snapshot's folder is decided on the path
// with every link resolved, so that a link in the folder that leads elsewhere
// counts as elsewhere: the readers insert such a medium write-protected.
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

// Where a stored name leads: the path for DataSource::SetPath (every link
// resolved; "archive.zip:member" for an archive member) and whether that
// file (the archive, for a member) lies outside the snapshot's folder.
struct MediaFile {
  std::filesystem::path path;
  bool outside = false;
};

// The file that `stored` names, from `folder` when it is relative (an image
// kept in memory has no folder: its relative names lead nowhere). None, with
// the reason in `why`, for an empty name, a relative name without a folder, a
// name with a drive letter (a path on another system), and a name of
// something that exists but is no regular file (a folder, a pipe, a device),
// which would make the program wait or fail later with a worse reason. A file
// that does not exist is returned: the insertion reports it.
std::optional<MediaFile> Resolve(std::string_view stored, const std::filesystem::path& folder, std::string& why);

// The name to store for `source` in a snapshot to be written into `folder`:
// the path relative to the folder with '/' separators ("archive.zip:member"
// for an archive member); the source's display name when the folder is
// empty or no relative form exists. Empty for a source without a file.
std::string StoredName(const DataSource& source, const std::filesystem::path& folder);

}  // namespace snapshotmedia
