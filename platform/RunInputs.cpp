#include "platform/RunInputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/TemporaryFile.h"

namespace platform {
namespace {

// What a path names: an existing file by device and inode, else the place a
// write would create it.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path place;
};

Identity Identify(const std::filesystem::path& path) {
  Identity identity;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  // The end of a chain of links that leads nowhere yet, in its folder named
  // without links, dots or repeated separators.
  std::error_code error;
  const std::filesystem::path target = WriteTarget(path);
  std::filesystem::path absolute = std::filesystem::absolute(target, error);
  if (error) absolute = target;
  const std::filesystem::path place = std::filesystem::weakly_canonical(absolute, error);
  identity.place = error ? absolute.lexically_normal() : place;
  return identity;
}

bool Same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.place == b.place;
}

// A file as an output of the run left it: which file, and its change time
// and size then. Anyone's later write to it, a new link to it or a change of
// its mode moves the change time (and a write of another length the size,
// should the file system's coarse clock not have moved on): the file is the
// run's own only while all of them are as they were.
struct Written {
  dev_t device = 0;
  ino_t inode = 0;
  timespec change{};
  off_t size = 0;
};

Written FromStat(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_ctim, info.st_size}; }

bool Unchanged(const Written& a, const Written& b) {
  return a.device == b.device && a.inode == b.inode && a.change.tv_sec == b.change.tv_sec &&
         a.change.tv_nsec == b.change.tv_nsec && a.size == b.size;
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

std::mutex& InputsGuard() {
  static std::mutex guard;
  return guard;
}

// Both under InputsGuard.
std::vector<std::filesystem::path>& Inputs() {
  static std::vector<std::filesystem::path> inputs;
  return inputs;
}

// The last file each output target of the run received, by target: a target
// written again replaces its entry, so the list grows with the names
// written, not with the writes.
std::map<std::filesystem::path, Written>& WrittenFiles() {
  static std::map<std::filesystem::path, Written> written;
  return written;
}

void AddInput(std::filesystem::path absolute) {
  std::vector<std::filesystem::path>& inputs = Inputs();
  if (std::find(inputs.begin(), inputs.end(), absolute) == inputs.end()) inputs.push_back(std::move(absolute));
}

}  // namespace

void NoteRunInput(const std::filesystem::path& path) {
  if (path.empty()) return;
  // A path that names no file was not read: an output may create it later.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  const Written read = FromStat(info);
  std::filesystem::path absolute = Absolute(path);
  const std::lock_guard lock(InputsGuard());
  // What an output of this run put there, read back, is still that output's.
  for (const auto& [target, written] : WrittenFiles()) {
    if (Unchanged(written, read)) return;
  }
  AddInput(std::move(absolute));
}

void NoteKeptFile(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::filesystem::path absolute = Absolute(path);
  const std::lock_guard lock(InputsGuard());
  AddInput(std::move(absolute));
}

void NoteRunOutput(const std::filesystem::path& target, int descriptor) {
  struct stat info {};
  if (target.empty() || ::fstat(descriptor, &info) != 0) return;
  std::filesystem::path absolute = Absolute(target).lexically_normal();
  const std::lock_guard lock(InputsGuard());
  WrittenFiles()[std::move(absolute)] = FromStat(info);
}

std::filesystem::path FindRunInput(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::vector<std::filesystem::path> inputs;
  {
    const std::lock_guard lock(InputsGuard());
    inputs = Inputs();
  }
  const Identity output = Identify(path);
  for (const std::filesystem::path& input : inputs) {
    if (Same(output, Identify(input))) return input;
  }
  return {};
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return Same(Identify(a), Identify(b));
}

}  // namespace platform
