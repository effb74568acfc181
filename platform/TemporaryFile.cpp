#include "platform/TemporaryFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/SignalSafeNameList.h"

namespace platform {

namespace {

// The permission bits a new file gets: 0666 less the process's umask, read
// from /proc so that the mask is never changed, not even for a moment.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// The temporary files being written, for a handler that removes them.
SignalSafeNameList<64, 4096> gTemporaries;

// Keeps SIGINT and SIGTERM from this thread while a file and its entry
// change together, so that a handler on this thread sees both or neither.
class InterruptBlock {
 public:
  InterruptBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t saved_;
};

// A path too long for the list, or more files at once than it holds, stays
// off it: the file is written as usual, only not removed by a signal.
void AddToList(const std::string& path) { gTemporaries.Add(path); }

void TakeOffList(const std::string& path) { gTemporaries.Remove(path); }

}  // namespace

std::filesystem::path WriteTarget(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // As many links as the kernel follows; a longer chain (a loop) is left to
  // fail where it is opened.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)) || error) return current;
    const std::filesystem::path link = std::filesystem::read_symlink(current, error);
    if (error) return current;
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return current;
}

int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
  // A pipe or a device node is never replaced: the rename at the end would
  // put a file in its place. (A folder stays too: the rename fails on it.)
  struct stat present {};
  if (::stat(target.c_str(), &present) == 0 && !S_ISREG(present.st_mode) && !S_ISDIR(present.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = (folder / ".glimmerbox-XXXXXX.part").string();
  const InterruptBlock block;
  const int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
  if (fd < 0) return -1;
  AddToList(name);
  temporary = name;
  struct stat existing {};
  const mode_t mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? existing.st_mode & 07777
                          : NewFileMode();
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    TakeOffList(name);
    return -1;
  }
  return fd;
}

void MoveTemporaryIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                            std::error_code& error) {
  const InterruptBlock block;
  std::filesystem::rename(temporary, target, error);
  if (!error) TakeOffList(temporary.string());
}

void RemoveTemporary(const std::filesystem::path& temporary) {
  const InterruptBlock block;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  TakeOffList(temporary.string());
}

void RemoveTemporariesInProgress() noexcept {
  gTemporaries.ForEach([](const char* path) { ::unlink(path); });
}

}  // namespace platform
