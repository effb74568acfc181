#pragma once
// A key of the registry stand-in opened for reading, as the start-up lookups
// use it: open it, read a value or two, close it.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/RegistryStore.h"

namespace platform {

class RegistryKey {
 public:
  enum class State { open = 1, failed = 2, closed = 3 };

  // Opens the key in the store at RegistryStore::DefaultPath().
  RegistryKey(RegistryRoot root, std::string_view key);
  // Opens the key in the store kept in that file. A missing or unreadable
  // file, or a key that is not there, leaves the key failed.
  RegistryKey(const std::filesystem::path& storeFile, RegistryRoot root, std::string_view key);

  State state() const { return state_; }

  // A string value's text, up to its first NUL. False when the key is not
  // open or the value is missing or not a string.
  bool ReadString(std::string_view name, std::string& out) const;
  // The installation's "Base Folder" value.
  bool ReadBaseFolder(std::string& out) const;

  void Close();

 private:
  RegistryStore store_;
  RegistryRoot root_;
  std::string key_;
  State state_ = State::failed;
};

}  // namespace platform
