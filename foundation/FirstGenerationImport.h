#pragma once
// The one-time import of what the first generation of the screensaver left
// behind: its settings in the registry (the current user's key
// "Software\Brackle Software\Glimmerbox") and its archive state file "Rafflo.dat",
// which lists the files of its snapshot archive with their selection history.
//
// The import runs before the screensaver's log file is open, so its lines go
// to a list that the caller logs once the file exists.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Status.h"

class Database;
class SettingsStore;
namespace platform {
class RegistryStore;
}

// Log lines waiting for the log file: severity and the whole text with its tag.
struct PendingLogLine {
  int level = 0;
  std::string text;
};
using PendingLog = std::vector<PendingLogLine>;

namespace first_generation {

inline constexpr const char* kRegistryKey = "Software\\Brackle Software\\Glimmerbox";
inline constexpr const char* kStateFileName = "Rafflo.dat";
// The state file's header and the fixed part of each of its records.
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kRecordFixedSize = 21;
// A record longer than this (a path of 64 KiB) is taken as a damaged size field.
inline constexpr std::uint32_t kMaxRecordSize = 65536 + kRecordFixedSize;
// Inflated bytes the state file may hold at most.
inline constexpr std::uint64_t kMaxInflatedSize = 32u << 20;

// Reads the first generation's registry values into the settings. True when
// at least one value was read (whether or not it was stored).
bool LoadRegistrySettings(const platform::RegistryStore& registry, SettingsStore& settings);

// Reads the state file into table archive. ok when the whole file was read;
// from a damaged file the records read before the damage stay in the table,
// and the result says what was wrong. The lines go to `log`.
Status ImportRaffloState(const std::filesystem::path& file, Database& database, PendingLog& log);

// Both imports: the file list only into an empty archive set, the registry
// values always. Sets ImportedFromGB1 and returns true when anything was
// imported.
bool ImportFirstGeneration(SettingsStore& settings, Database& database, const platform::RegistryStore& registry,
                           const std::filesystem::path& stateFile, PendingLog& log);

}  // namespace first_generation
