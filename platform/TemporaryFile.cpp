#include "platform/TemporaryFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/InterruptSignal.h"
#include "platform/RunInputs.h"
#include "platform/SignalSafeNameList.h"

namespace platform {

namespace {

// Named temporary files are ".glimmerbox-<pid>-XXXXXX.part": the name never
// grows with the target's, so a target name of any valid length can be
// written, and one left by a killed run is plainly ours, never a user's file.
constexpr std::string_view kPrefix = ".glimmerbox-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;
// Fresh names tried before giving up (each taken one is EEXIST).
constexpr int kNameAttempts = 100;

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

// The named temporary files that exist, for a handler that removes them.
SignalSafeNameList<64, 4096> gTemporaries;

// Keeps SIGINT, SIGTERM and SIGHUP from this thread while a file and its entry
// change together, so that a handler on this thread sees both or neither.
class InterruptBlock {
 public:
  InterruptBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t saved_;
};

// A rename into place and the end of the program by a second signal, which
// may run at once on any other thread. The handler reports the outputs still
// on a list as not written (platform/InterruptSignal), and a rename takes its
// output off that list; the two must never be seen apart. So a rename and
// that removal happen together inside this gate, with SIGINT, SIGTERM and SIGHUP held
// off on the renaming thread, so that the handler runs on another thread or
// after the gate:
// - the renaming thread counts itself in (gRenaming), then looks at
//   gStopping; the handler sets gStopping, then waits until gRenaming is
//   zero, and only then reads the list. Each side writes its own flag before
//   it reads the other's (sequentially consistent atomics), so at least one
//   of them sees the other;
// - a rename that counted itself in before the handler stopped renames is
//   waited for: its output is off the list by the time the list is read
//   (the file is in place and not named);
// - a rename that comes after sees gStopping and never happens: the output
//   is still named, and not in place.
// The handler waits a few seconds at most, for a rename on a file system
// that hangs; the program ends regardless.
std::atomic<int> gRenaming{0};
std::atomic<bool> gStopping{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");
constexpr int kRenameWaitMilliseconds = 3000;

// Counts a rename in for as long as it lives.
class RenameGate {
 public:
  RenameGate() { gRenaming.fetch_add(1); }
  ~RenameGate() { gRenaming.fetch_sub(1); }
  RenameGate(const RenameGate&) = delete;
  RenameGate& operator=(const RenameGate&) = delete;
  // Whether the program is ending at once: no rename may happen.
  bool Closed() const { return gStopping.load(); }
};

// A path too long for the list, or more files at once than it holds, stays
// off it: the file is written as usual, only not removed by a signal (a
// later run removes it if this one is killed).
void AddToList(const std::string& path) { gTemporaries.Add(path); }

void TakeOffList(const std::string& path) { gTemporaries.Remove(path); }

std::filesystem::path FolderOf(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// The path through which an unnamed file is given a name without the
// privilege that linkat's AT_EMPTY_PATH needs.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new name for a temporary file of this process in `folder`.
std::filesystem::path CandidateName(const std::filesystem::path& folder) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomLength] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No entropy yet (early boot): the clock and a counter still make names
    // that differ; a taken one is only tried again.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mixed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mixed);
      mixed = (mixed >> 8) | (mixed << 56);
    }
  }
  std::string name(kPrefix);
  name += std::to_string(::getpid());
  name += '-';
  for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  name += kSuffix;
  return folder / name;
}

// The process id in a name of ours, 0 when `name` is no temporary file of ours.
pid_t WriterOf(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() < kRandomLength + 2 || name[name.size() - kRandomLength - 1] != '-') return 0;
  name.remove_suffix(kRandomLength + 1);
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Whether the process that made a temporary file is gone: no process of its
// id is alive (a live one of another user answers EPERM), and nobody holds
// the file's lock, which the kernel drops when its writer ends however it
// ends. The lock answers for a writer whose id means nothing here (another
// pid namespace); the id keeps a cleaner away from a file made a moment ago
// and not locked yet.
bool WriterIsGone(pid_t pid, int fd) {
  if (pid == ::getpid()) return false;
  if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes the temporary files in `folder` left by runs that were killed
// before they could. Once per folder and process: a folder of many files
// (a headless run's frames) is not read again for each file written to it.
void RemoveLeftoverTemporaries(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  {
    const std::lock_guard lock(mutex);
    if (!cleaned.insert(folder.native()).second) return;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path& path = entry->path();
    const pid_t pid = WriterOf(path.filename().native());
    if (pid == 0) continue;
    // Only a regular file is opened at all: opening a pipe that only looks
    // like ours would let in a program waiting to write to it. O_NONBLOCK
    // for a name given to a pipe since; the look after the open refuses it.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    // Only the file that was checked goes, never one that took its name since.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && WriterIsGone(pid, fd) &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

// A new named file in `folder`, open for reading and writing; -1 (errno set)
// when none can be made.
int CreateNamed(const std::filesystem::path& folder, std::filesystem::path& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = CandidateName(folder);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A new unnamed file in `folder`; -1 when the file system has none (errno
// EOPNOTSUPP, or EISDIR or EINVAL from a kernel that does not know the flag),
// or when it could not be given a name at the end (no /proc).
int CreateUnnamed(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::access(DescriptorPath(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool HasNoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Writes all of `bytes` with `put(data, size, done)`, going on after a
// partial write or a signal.
template <typename Put>
bool WriteAll(std::span<const std::uint8_t> bytes, Put put) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = put(bytes.data() + done, bytes.size() - done, done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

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

std::size_t NameLengthLimit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

int TargetNameError(const std::filesystem::path& target) {
  // The rename at the end takes the target's path as given.
  if (!target.has_filename()) return ENOENT;
  if (target.native().size() >= PATH_MAX) return ENAMETOOLONG;
  if (target.filename().native().size() > NameLengthLimit(FolderOf(target))) return ENAMETOOLONG;
  return 0;
}

TemporaryFile::~TemporaryFile() { Discard(); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)), name_(std::move(other.name_)) {
  other.name_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

bool TemporaryFile::Create(const std::filesystem::path& target, Kind kind) {
  Discard();
  // A pipe or a device node is never replaced: the rename at the end would
  // put a file in its place. (A folder stays too: the rename fails on it.)
  struct stat present {};
  const bool exists = ::stat(target.c_str(), &present) == 0;
  if (exists && !S_ISREG(present.st_mode) && !S_ISDIR(present.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // A new file's name must be one the rename at the end can give it: the
  // file made in the folder meanwhile has a short name of its own.
  if (!exists) {
    if (const int error = TargetNameError(target); error != 0) {
      errno = error;
      return false;
    }
  }
  const mode_t mode = exists && S_ISREG(present.st_mode) ? present.st_mode & 07777 : NewFileMode();
  const std::filesystem::path folder = FolderOf(target);
  RemoveLeftoverTemporaries(folder);

  const InterruptBlock block;
  int fd = kind == Kind::unnamed ? CreateUnnamed(folder) : -1;
  if (fd < 0 && kind == Kind::unnamed && !HasNoUnnamedFiles(errno)) return false;
  std::filesystem::path name;
  if (fd < 0) {
    fd = CreateNamed(folder, name);
    if (fd < 0) return false;
    AddToList(name.native());
  }
  // Held until the file is renamed or removed; the kernel drops it when
  // this process ends, which tells a later run that the file was left.
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    if (!name.empty()) {
      ::unlink(name.c_str());
      TakeOffList(name.native());
    }
    errno = saved;
    return false;
  }
  fd_ = fd;
  target_ = target;
  name_ = std::move(name);
  return true;
}

bool TemporaryFile::Write(std::span<const std::uint8_t> bytes) {
  return WriteAll(bytes, [this](const std::uint8_t* data, std::size_t size, std::size_t) {
    return ::write(fd_, data, size);
  });
}

bool TemporaryFile::WriteAt(off_t offset, std::span<const std::uint8_t> bytes) {
  return WriteAll(bytes, [this, offset](const std::uint8_t* data, std::size_t size, std::size_t done) {
    return ::pwrite(fd_, data, size, offset + static_cast<off_t>(done));
  });
}

void TemporaryFile::MoveIntoPlace(std::error_code& error) {
  error.clear();
  if (fd_ < 0) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return;
  }
  // The data must be on the disk before the rename makes it the file: a
  // crash in between must not leave an empty file in place of a good one.
  if (::fsync(fd_) != 0) {
    error = std::error_code(errno, std::generic_category());
    Discard();
    return;
  }
  const InterruptBlock block;
  if (name_.empty()) {
    // The complete file gets its name only now, for the moment until the
    // rename; a run killed in between leaves it to the next run's cleaning.
    const std::string source = DescriptorPath(fd_);
    const std::filesystem::path folder = FolderOf(target_);
    int failure = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && failure == EEXIST; ++attempt) {
      std::filesystem::path name = CandidateName(folder);
      if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        AddToList(name.native());
        name_ = std::move(name);
        failure = 0;
      } else {
        failure = errno;
      }
    }
    if (failure != 0) {
      error = std::error_code(failure, std::generic_category());
      Discard();
      return;
    }
  }
  bool renamed = false;
  {
    const RenameGate gate;
    if (!gate.Closed()) {
      std::filesystem::rename(name_, target_, error);
      if (!error) OutputInPlace(target_);
      renamed = true;
    }
  }
  if (!renamed) {
    // A second signal is ending the program on another thread, and names
    // this file's output as not written: so it stays, and the handler's end
    // of the program ends this wait too; nothing more is said meanwhile.
    for (;;) ::pause();
  }
  if (error) {
    Discard();
    return;
  }
  TakeOffList(name_.native());
  name_.clear();
  // The file is this run's output now: reading it back makes it no input.
  NoteRunOutput(target_, fd_);
  ::close(fd_);
  fd_ = -1;
}

void TemporaryFile::Discard() noexcept {
  if (fd_ < 0 && name_.empty()) return;
  const InterruptBlock block;
  if (!name_.empty()) {
    ::unlink(name_.c_str());
    TakeOffList(name_.native());
    name_.clear();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RemoveTemporariesInProgress() noexcept {
  gTemporaries.ForEach([](const char* path) { ::unlink(path); });
}

void StopRenamesIntoPlace() noexcept {
  gStopping.store(true);
  const struct timespec millisecond = {0, 1'000'000};
  for (int waited = 0; gRenaming.load() != 0 && waited < kRenameWaitMilliseconds; ++waited)
    ::nanosleep(&millisecond, nullptr);
}

}  // namespace platform
