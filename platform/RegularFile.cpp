#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// -1 with errno telling why, when `info` is no regular file.
int RefuseUnlessRegular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  return -1;
}

// Takes a descriptor opened with O_NONBLOCK: -1 (closing it) when it is no
// regular file, else the descriptor with blocking reads and writes again.
int KeepOnlyRegular(int fd) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || RefuseUnlessRegular(opened) != 0) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFileForReading(const std::filesystem::path& path) {
  // Look before opening: the open of a pipe lets a program that waits to
  // write to it go on, and it then dies of SIGPIPE when the pipe is closed
  // unread; the open of a device may act on the device.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || RefuseUnlessRegular(named) != 0) return -1;
  // Should the name have been given to a pipe since, O_NONBLOCK keeps the
  // open from waiting for a writer, and the look at what was opened refuses
  // it. O_NOCTTY keeps a terminal from becoming ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  return KeepOnlyRegular(fd);
}

int OpenOrCreateRegularFile(const std::filesystem::path& path, unsigned mode) {
  // As above: a pipe with a writer waiting must not be opened at all, and
  // O_NONBLOCK alone would not keep it out (a read-write open of a pipe lets
  // its writer go on at once). A missing file is made by the open.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0) {
    if (RefuseUnlessRegular(named) != 0) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  return KeepOnlyRegular(fd);
}

}  // namespace platform
