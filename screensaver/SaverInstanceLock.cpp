#include "screensaver/SaverInstanceLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/RegularFile.h"

std::filesystem::path SaverInstanceLock::DefaultPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / kFileName;
  }
  return std::filesystem::temp_directory_path() / ("glimmerbox2-" + std::to_string(getuid()) + ".lock");
}

SaverInstanceLock::SaverInstanceLock(const std::filesystem::path& path) {
  fd_ = platform::OpenOrCreateRegularFile(path, 0600);
  if (fd_ < 0) {
    if (errno == EISDIR) refusal_ = "is a folder";
    if (errno == EINVAL) refusal_ = "is not a regular file";
    return;
  }
  if (flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SaverInstanceLock::~SaverInstanceLock() {
  if (fd_ >= 0) close(fd_);
}
