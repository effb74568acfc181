#pragma once
// A small stand-in for the Windows registry: keys under two roots (HKLM and
// HKCU) holding named DWORD, string and binary values, kept in an INI-style
// file. Each key is one section named by its root and path; each value one line:
//
//   [HKLM\Software\Brackle Software\Glimmerbox 2]
//   Base Folder="/opt/glimmerbox"
//   Width=dword:00000320
//   Layout=hex:01,0a,ff
//
// Strings are UTF-8 between double quotes, with \\, \" and \xHH (for control
// bytes) as escapes. Key paths and value names compare ignoring ASCII case, as
// the registry's do. A key exists while it holds at least one value.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/Status.h"

namespace platform {

enum class RegistryRoot { local_machine, current_user };

// A string, a DWORD or binary bytes.
using RegistryValue = std::variant<std::string, std::uint32_t, std::vector<std::uint8_t>>;

class RegistryStore {
 public:
  // $GLIMMERBOX_REGISTRY_FILE when set, else glimmerbox2/registry.ini in the
  // user's configuration folder; empty when neither is known.
  static std::filesystem::path DefaultPath();

  // Replaces the contents with the file's, in time that grows with the
  // file's size. A missing file is an empty store (ok); an unreadable one
  // gives error_opening_file and a malformed one malformed, leaving the store
  // empty. A load that the run's stop (Ctrl-C, SIGTERM, SIGHUP: see
  // platform/InterruptSignal) overtakes gives cancelled and leaves the store
  // empty too: a program's start does not wait for a large file to be read
  // once it is asked to end.
  Status Load(const std::filesystem::path& file);
  // The same, asking `stopped` now and then (between slices of the file and
  // of its keys) whether to give up.
  Status Load(const std::filesystem::path& file, const std::function<bool()>& stopped);
  // Writes the whole store to a temporary file beside the target, then renames
  // it over the target (creating its folder); error_saving_file when that fails.
  Status Save(const std::filesystem::path& file) const;

  bool HasKey(RegistryRoot root, std::string_view key) const;
  // Null when the key or the value is absent.
  const RegistryValue* Find(RegistryRoot root, std::string_view key, std::string_view name) const;
  // Creates the key as needed. False (nothing stored) for a key path or value
  // name the file cannot hold: empty, with control bytes, brackets (key) or '='
  // (name), or with blanks at either end.
  bool Set(RegistryRoot root, std::string_view key, std::string_view name, RegistryValue value);
  // False when there was no such value; a key left without values goes too.
  bool Remove(RegistryRoot root, std::string_view key, std::string_view name);

 private:
  struct Key {
    std::string section;  // root and path: "HKLM\Software\..."
    std::vector<std::pair<std::string, RegistryValue>> values;
  };

  const Key* FindKey(std::string_view section) const;
  Key* FindKey(std::string_view section);
  // Rebuilds the positions of the keys after one was removed.
  void Reindex();

  // The keys in the order they were read or made, which is the order they
  // are saved in; found by their section name in upper case (ASCII only),
  // so that a lookup or a load never compares a name with every key.
  std::vector<Key> keys_;
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace platform
