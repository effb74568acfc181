#include "platform/RunInputs.h"

#include <sys/stat.h>

#include <algorithm>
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

std::mutex& InputsGuard() {
  static std::mutex guard;
  return guard;
}

std::vector<std::filesystem::path>& Inputs() {
  static std::vector<std::filesystem::path> inputs;
  return inputs;
}

}  // namespace

void NoteRunInput(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  const std::lock_guard lock(InputsGuard());
  std::vector<std::filesystem::path>& inputs = Inputs();
  if (std::find(inputs.begin(), inputs.end(), absolute) == inputs.end()) inputs.push_back(std::move(absolute));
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
