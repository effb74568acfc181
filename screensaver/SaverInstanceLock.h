#pragma once
// Marks the process as a running Glimmerbox screensaver: a shared lock on a
// file in the user's runtime folder ($XDG_RUNTIME_DIR, else the temporary
// folder with the user id in the name), held while the object lives. Every
// instance takes it, so several run side by side (the settings' preview
// beside the saver, one program per monitor); whoever needs to know whether
// any instance runs (an installer replacing the program) sees the lock,
// e.g. with flock(1). The kernel drops the lock when the process ends,
// however it ends. A pipe, a device or a folder in the file's place is
// refused without being opened.
#include <filesystem>
#include <string>

class SaverInstanceLock {
 public:
  static constexpr const char* kFileName = "glimmerbox2.lock";

  // The lock file of this user.
  static std::filesystem::path DefaultPath();

  explicit SaverInstanceLock(const std::filesystem::path& path = DefaultPath());
  ~SaverInstanceLock();
  SaverInstanceLock(const SaverInstanceLock&) = delete;
  SaverInstanceLock& operator=(const SaverInstanceLock&) = delete;

  // False when the file cannot be made or someone holds it exclusively; the
  // program runs on either way.
  bool IsHeld() const { return fd_ >= 0; }
  // "is a folder" or "is not a regular file" when what stands at the path
  // was refused; empty otherwise.
  const std::string& Refusal() const { return refusal_; }

 private:
  int fd_ = -1;
  std::string refusal_;
};
