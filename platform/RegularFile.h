#pragma once
// Opening a file for reading only when it is a regular file: the one place
// where every reader of the program's files (loaders, archives, hashes, the
// registry file, the first generation's state file) refuses pipes, devices
// and folders.
#include <filesystem>

namespace platform {

// Opens `path` for reading only when it is a regular file (after links). A
// pipe, a device or a folder is refused without being opened: -1 with errno
// set (EISDIR for a folder, EINVAL for any other file that is not regular;
// otherwise the system's reason: ENOENT, EACCES, ELOOP ...). Returns the
// descriptor, with blocking reads and closed on exec.
int OpenRegularFileForReading(const std::filesystem::path& path);

// Opens `path` for reading and writing, making it (with `mode`) when it does
// not exist, only when it is a regular file (after links): for the lock files
// of the program, held open for flock. What is there and is no regular file
// is refused as OpenRegularFileForReading refuses it, without being opened.
int OpenOrCreateRegularFile(const std::filesystem::path& path, unsigned mode);

}  // namespace platform
