#pragma once
// Folders the operating system names for us.
#include <filesystem>

namespace platform {

// The running program's full path (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ProgramPath();

// Where per-user configuration lives: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; empty when no home folder is known.
std::filesystem::path RoamingAppDataFolder();

// Where per-user data files live: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share; empty when no home folder is known.
std::filesystem::path UserDataFolder();

}  // namespace platform
