#include "foundation/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "foundation/TextFormat.h"

namespace utils {

namespace {

// Closes the descriptor when the read is done, on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until `size` bytes are in or the file ends early; the count read.
std::size_t ReadFully(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

Status LoadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t limit, bool truncate) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // Only regular files have a size to trust: a folder, a pipe or a device
  // (which might never end) counts as a file that cannot be opened.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Status::not_found;

  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (truncate && limit != 0 && size > limit) size = limit;
  if (limit != 0 && size > limit) return Status::too_big;
  if (size > out.max_size()) return Status::too_big;

  out.resize(static_cast<std::size_t>(size));
  const std::size_t got = ReadFully(file.get(), out.data(), out.size());
  return got == out.size() ? Status::ok : Status::incomplete;
}

Status GetFileSHA1(const std::filesystem::path& path, std::string& sha1) {
  std::vector<std::uint8_t> bytes;
  const Status status = LoadFile(path, bytes, 0, false);
  if (status != Status::ok) return status;
  sha1 = SHA1ToHex(bytes);
  return Status::ok;
}

bool NormalisePath(std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return false;
  path = std::move(canonical);
  return true;
}

std::uint32_t NextChangeCounter() {
  static std::atomic<std::uint32_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace utils
