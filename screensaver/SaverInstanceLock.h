#pragma once
// Keeps a second saver from running beside the first: an exclusive lock on
// a file in the user's runtime folder ($XDG_RUNTIME_DIR, else the temporary
// folder with the user id in the name), held while the object lives. The
// kernel drops the lock when the process ends, however it ends.
#include <filesystem>

class SaverInstanceLock {
 public:
  static constexpr const char* kFileName = "glimmerbox2.lock";

  // The lock file of this user.
  static std::filesystem::path DefaultPath();

  explicit SaverInstanceLock(const std::filesystem::path& path = DefaultPath());
  ~SaverInstanceLock();
  SaverInstanceLock(const SaverInstanceLock&) = delete;
  SaverInstanceLock& operator=(const SaverInstanceLock&) = delete;

  // False when another instance holds the lock, or the file cannot be made.
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
