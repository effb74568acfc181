#pragma once
// The files this process reads or keeps open: the program's own (the ROMs,
// the allophone pack, the settings database with its write-ahead log, the
// registry file, the log file) and the user's (loaded files, scripts, symbol
// files, the disks and cartridges in the drives). Whoever reads one notes it
// here, at whatever layer it is read; every writer's check asks here before
// it writes, so that no output of the run replaces one of them.
// Safe to use from any thread.
#include <filesystem>

namespace platform {

// Notes `path` as an input of the run from now on. A relative path is made
// absolute first: a later change of the current folder does not move it.
void NoteRunInput(const std::filesystem::path& path);

// The noted input that `path` names (SameFile), empty when it names none.
std::filesystem::path FindRunInput(const std::filesystem::path& path);

// Whether `a` and `b` name one file. Files that exist are compared by
// identity, the device and inode of the file their links end at, so a
// symbolic link, a hard link or another spelling of the path all count; a
// path that names no file yet is compared by where a write would put it.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace platform
