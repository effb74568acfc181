#include "screensaver/SaverInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

std::filesystem::path SaverInstanceLock::DefaultPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / kFileName;
  }
  return std::filesystem::temp_directory_path() / ("glimmerbox2-" + std::to_string(getuid()) + ".lock");
}

SaverInstanceLock::SaverInstanceLock(const std::filesystem::path& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

SaverInstanceLock::~SaverInstanceLock() {
  if (fd_ >= 0) close(fd_);
}
