/*
 * Loads and saves whole files through POSIX calls and the platform helpers, and puts failures into
 * words for a user. Loading and saving return only a coarse Status; the text functions look at the
 * path again afterwards to find the particular reason. Their words therefore describe the disk at
 * the time of asking, and the plain status text is used when the second look finds nothing. Writes
 * go to a temporary file that is moved over the target once it is complete.
 */
#include "foundation/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "foundation/TextFormat.h"
#include "platform/RegularFile.h"
#include "platform/TemporaryFile.h"
#include "platform/Text.h"

namespace utils {

namespace {

// Closes the descriptor when the read is done, on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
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
    // A signal can interrupt a read before any byte arrives, so that case is retried; the end of
    // the file and real errors both end the loop with a short count.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::string UnreadableFileReason(const std::filesystem::path& path) {
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // errno still comes from the failed open, so no other call may come between the two.
  switch (errno) {
    case EISDIR: return "is a folder";
    case EINVAL: return "is not a regular file";
    case ENOENT: return path.empty() ? "no file name given" : "does not exist";
    case EACCES:
    case EPERM: return "permission denied";
    case ELOOP: return "too many levels of symbolic links";
    case ENOTDIR: return "a part of its path is not a folder";
    case ENAMETOOLONG: return "the name is too long";
    default: return std::error_code(errno, std::generic_category()).message();
  }
}

std::string LoadFailureText(const std::filesystem::path& path, Status status) {
  const bool unread = status == Status::not_found || status == Status::error_opening_file ||
                      status == Status::not_a_file;
  if (unread && !path.empty()) {
    const std::string reason = UnreadableFileReason(path);
    // A file that turns out readable by now, or is merely missing, gets the wording of the status
    // instead.
    if (!reason.empty() && reason != "does not exist") return reason;
  }
  return GetStatusText(status);
}

std::string LoadFailureText(const std::filesystem::path& path, Status status, std::size_t limit) {
  if (status != Status::too_big || limit == 0) return LoadFailureText(path, status);
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A limit of 33554432 reads "32 MiB", one of 1000 reads "1000-byte".
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + "-byte";
  return "larger than the " + size + " limit";
}

// Compares whole path elements without touching the disk, so /a/bc/x is not below /a/b although
// the characters match. The folder is not below itself, and ".." is not resolved.
bool IsBelowFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto at = file.begin();
  for (const std::filesystem::path& part : folder) {
    // A trailing separator leaves an empty last element.
    if (part.empty()) continue;
    if (at == file.end() || *at != part) return false;
    ++at;
  }
  return at != file.end();
}

// Null stands for a regular file and also for a path that stat could not examine.
const char* NonRegularFileReasonText(const char* path) noexcept {
  struct stat info {};
  if (::stat(path, &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
  return S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file";
}

std::string NonRegularFileReason(const std::filesystem::path& path) {
  const char* reason = NonRegularFileReasonText(path.c_str());
  return reason != nullptr ? reason : std::string();
}

std::string NewFileProblem(const std::filesystem::path& path) {
  const std::filesystem::path target = WriteTarget(path);
  // A bare file name has no parent path, and an empty path would fail the directory test, so the
  // current folder stands in.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string quoted = "\"" + platform::PathToUtf8(folder) + "\"";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return "the folder " + quoted + " does not exist";
  if (::access(folder.c_str(), W_OK) != 0) return "the folder " + quoted + " is read-only";
  switch (platform::TargetNameError(target)) {
    case 0: return {};
    case ENOENT: return "no file name given";
    default: break;
  }
  const std::size_t limit = platform::NameLengthLimit(folder);
  if (target.filename().native().size() > limit) return "the name is longer than " + std::to_string(limit) + " bytes";
  // PATH_MAX counts the closing NUL, so a value of 4096 leaves 4095 bytes.
  return "the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
}

// LoadFile answers not_found for a folder or a device too; this second look separates them from a
// path that is missing.
Status ReadFailureStatus(const std::filesystem::path& path, Status status) {
  if (status == Status::not_found && !path.empty() && !NonRegularFileReason(path).empty()) return Status::not_a_file;
  return status;
}

std::string WriteFailureText(const std::filesystem::path& path, Status status) {
  const std::string refused = path.empty() ? std::string() : NonRegularFileReason(WriteTarget(path));
  if (!refused.empty()) return refused;
  if (status == Status::error_opening_file || status == Status::error_saving_file) {
    const std::string problem = NewFileProblem(path);
    if (!problem.empty()) return problem;
  }
  return GetStatusText(status);
}

Status LoadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t limit, bool truncate) {
  // Only regular files have a size to trust: a folder, a pipe or a device
  // (which might never end) counts as a file that cannot be opened.
  const FileDescriptor file(platform::OpenRegularFileForReading(path));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return Status::not_found;

  // The size comes from the open descriptor, so it belongs to the file being read even if the path
  // is replaced meanwhile. With a limit of 10, a 100-byte file yields its first 10 bytes if
  // truncate is set and too_big otherwise; 0 means no limit.
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (truncate && limit != 0 && size > limit) size = limit;
  if (limit != 0 && size > limit) return Status::too_big;
  if (size > out.max_size()) return Status::too_big;

  out.resize(static_cast<std::size_t>(size));
  // If the file ends early, out still keeps its full size, so its length does not tell how much
  // was read.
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

// canonical follows symbolic links and needs the path to exist; on failure the argument keeps its
// old value.
bool NormalisePath(std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return false;
  path = std::move(canonical);
  return true;
}

std::filesystem::path WriteTarget(const std::filesystem::path& path) { return platform::WriteTarget(path); }

Status WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  platform::TemporaryFile file;
  if (!file.Create(WriteTarget(path))) return errno == EINVAL ? Status::not_a_file : Status::error_opening_file;
  std::error_code error;
  // When Write fails, no move is tried and error stays clear, so the file still being open is what
  // reports the failure below.
  if (file.Write(bytes)) file.MoveIntoPlace(error);
  // A failed write or move leaves the target untouched and discards the file.
  return file.IsOpen() || error ? Status::error_saving_file : Status::ok;
}

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view text) {
  return WriteFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Starts at 1 and counts atomically, so concurrent callers get different numbers until the 32 bits
// wrap round.
std::uint32_t NextChangeCounter() {
  static std::atomic<std::uint32_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace utils
