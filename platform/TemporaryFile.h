#pragma once
// The one temporary-file rule of every writer that writes a whole file beside
// its target and renames it into place when complete: a reader never sees a
// half-written target, and a run that is killed, even by SIGKILL, leaves no
// file behind that nothing removes.
//
// The file is made without a name (O_TMPFILE) in the target's folder, so the
// kernel frees it with the last descriptor. Only when it is complete does it
// get a name, ".glimmerbox-<pid>-XXXXXX.part", which is at once renamed over
// the target. A file system that has no unnamed files gets that named file
// from the start. Either way the writer holds a lock on the file while it
// lives; a named file whose process is gone and whose lock is free was left
// by a killed run, and the first file made in that folder by any later run
// removes it.
//
// A named temporary file also stays on a list until it is moved into place
// or removed, so that a program stopped by a signal can remove the ones still
// being written (RemoveTemporariesInProgress).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

// Where a write to `path` belongs: when `path` is a symbolic link, the file
// the chain of links ends at (which need not exist yet), so that the link
// stays a link and its target gets the new content; otherwise `path`.
std::filesystem::path WriteTarget(const std::filesystem::path& path);

// Why no file could be put in place at `target` (from WriteTarget) for want
// of a name the system takes, whatever its folder holds: ENOENT when it has
// no file name (an empty path, or one that ends in a separator);
// ENAMETOOLONG when its name is longer than its folder's file system allows
// (NameLengthLimit) or the whole path longer than a call takes; 0 otherwise.
int TargetNameError(const std::filesystem::path& target);

// The longest file name, in bytes, that `folder`'s file system takes: what
// the system says for the folder, the usual 255 when it cannot say (a
// folder that does not exist).
std::size_t NameLengthLimit(const std::filesystem::path& folder);

class TemporaryFile {
 public:
  // unnamed: without a name where the file system allows it, else named.
  // named: with its name from the start, as on a file system without unnamed
  // files.
  enum class Kind { unnamed, named };

  TemporaryFile() = default;
  // Discards a file that was not moved into place.
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes a new file in the folder of `target` (which should come from
  // WriteTarget), open for writing; one made before is discarded first. Its
  // permission bits are the existing target's (0600 stays 0600), or those a
  // new file gets under the umask. False with errno set when it cannot be
  // made; EINVAL when `target` exists and is neither a regular file nor a
  // folder (a pipe, a device node), which no write may replace; the error
  // of TargetNameError when `target` does not exist and could never be
  // renamed to, so that a name the end would refuse fails here.
  bool Create(const std::filesystem::path& target, Kind kind = Kind::unnamed);

  bool IsOpen() const { return fd_ >= 0; }
  // The open descriptor, -1 when there is none.
  int Descriptor() const { return fd_; }
  // The file's name while it has one (a named file); empty otherwise.
  const std::filesystem::path& Name() const { return name_; }

  // Writes all of `bytes` at the file's position, or at `offset` (the
  // position stays); false when a write failed (errno set).
  bool Write(std::span<const std::uint8_t> bytes);
  bool WriteAt(off_t offset, std::span<const std::uint8_t> bytes);

  // Replaces the target with the complete file and closes it. `error` is set
  // when that failed; the file is then discarded and the target untouched.
  // An output of the program's that lands on the target leaves the list a
  // second signal names (platform::OutputInPlace) together with the rename.
  // Once StopRenamesIntoPlace has run the file is never put in place: the
  // call waits for the program's end.
  void MoveIntoPlace(std::error_code& error);

  // Closes the file and removes it; nothing when no file is open.
  void Discard() noexcept;

 private:
  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path name_;
};

// Unlinks every listed (named) temporary file. Async-signal-safe: meant for a
// signal handler that ends the program at once.
void RemoveTemporariesInProgress() noexcept;

// For a signal handler that ends the program at once, before it says which
// outputs were not written: no file is renamed into place from now on (a
// thread that comes to a rename waits for the program's end instead), and a
// rename under way on another thread is waited for, a few seconds at most.
// Async-signal-safe.
void StopRenamesIntoPlace() noexcept;

}  // namespace platform
