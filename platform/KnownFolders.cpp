#include "platform/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// An environment variable that holds an absolute path; relative values are
// ignored, as the XDG rules ask, rather than resolved against the current folder.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

std::filesystem::path HomeFolder() {
  std::filesystem::path home = AbsoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  std::filesystem::path path(found->pw_dir);
  return path.is_absolute() ? path : std::filesystem::path{};
}

// An XDG base folder: the variable's absolute path, else its default under
// the home folder (none without a home folder).
std::filesystem::path XdgFolder(const char* variable, const std::filesystem::path& underHome) {
  std::filesystem::path folder = AbsoluteFromEnvironment(variable);
  if (!folder.empty()) return folder;
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / underHome;
}

}  // namespace

std::filesystem::path ProgramPath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : path;
}

std::filesystem::path RoamingAppDataFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share"); }

}  // namespace platform
