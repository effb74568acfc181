#include "foundation/FoldersLinux.h"

#include <cstdlib>
#include <optional>

#include "foundation/GlimmyLog.h"
#include "platform/KnownFolders.h"
#include "platform/RegistryKey.h"
#include "platform/Text.h"

namespace {

// Where an installed program's shipped files are, from its own folder
// (../share/glimmerbox2 with the usual bin and share folders of a prefix).
#ifndef GLIMMERBOX_DATA_FROM_PROGRAM
#define GLIMMERBOX_DATA_FROM_PROGRAM "../share/glimmerbox2"
#endif
constexpr const char* kDataFromProgram = GLIMMERBOX_DATA_FROM_PROGRAM;

// A candidate named by the environment or the registry. Relative names are not
// taken: they would make the support folders depend on where the program
// happened to be started.
std::optional<std::filesystem::path> AbsoluteCandidate(const std::string& text) {
  std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

FoldersLinux::PathSource FoldersLinux::DefaultProgramPath() { return platform::ProgramPath; }

FoldersLinux::FoldersLinux(PathSource programPath) : programPath_(std::move(programPath)) {}

bool FoldersLinux::HasRomsFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder / "Roms", error);  // follows links
}

std::filesystem::path FoldersLinux::GetAppDataFolder() const {
  return platform::RoamingAppDataFolder();
}

void FoldersLinux::SetBaseFolder(const std::filesystem::path& base, int appMode) {
  AppMode = appMode;
  baseFolder = base;
  installedRomsFolder.clear();
  userScriptsFolder.clear();
  romsFolder = base / "Roms";
  scriptsFolder = base / "Scripts";
  snapshotsFolder = base / "Snapshots";
  statesFolder = base / "States";
  // Without a known configuration folder the maker's folder stays empty rather
  // than becoming a folder relative to wherever the program was started.
  const std::filesystem::path appData = GetAppDataFolder();
  makerAppDataFolder = appData.empty() ? appData : appData / "Brackle";
  if (appMode == kPortable) {
    configurationFolder = baseFolder;
  } else {
    configurationFolder = makerAppDataFolder;
    // ~/.config itself may not exist yet on a fresh account.
    std::error_code error;
    if (makeConfigurationFolder && !configurationFolder.empty() &&
        !std::filesystem::is_directory(configurationFolder, error))
      std::filesystem::create_directories(configurationFolder, error);
  }
  GlimmyLog::Instance().Log(0, "[FOLD] Configuration path: \"" + platform::PathToUtf8(configurationFolder) + "\"");
  databasePath =
      configurationFolder.empty() ? configurationFolder : configurationFolder / GetDatabaseFileName();
}

// An installed copy's base is the user's data folder, which needs no Roms
// folder of its own: the shipped ROMs stand in for the ones the user has not
// put there. Nothing is created here; the user makes the Roms folder when
// adding ROMs.
void FoldersLinux::UseInstalledCopy(const std::filesystem::path& programFolder) {
  const std::filesystem::path data = (programFolder / kDataFromProgram).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_directory(data, error)) return;
  const std::filesystem::path userData = platform::UserDataFolder();
  SetBaseFolder(userData.empty() ? data : userData / "glimmerbox2", kInstalled);
  if (!userData.empty()) userScriptsFolder = scriptsFolder;
  scriptsFolder = data / "Scripts";
  snapshotsFolder = data / "Snapshots";
  installedRomsFolder = data / "Roms";
}

void FoldersLinux::LogBaseFolder() const {
  GlimmyLog::Instance().Log(0, "[FLDW] Base folder: \"" + platform::PathToUtf8(baseFolder) +
                                   "\", AppMode:" + std::to_string(AppMode));
}

bool FoldersLinux::Initialise(const std::string& registryKey, std::filesystem::path& programFolder,
                              std::filesystem::path& programPath, bool setCurrentDirectory) {
  programFolder.clear();
  programPath.clear();
  const std::filesystem::path program = programPath_();
  if (!program.empty() && program.is_absolute()) {
    programPath = program;
    programFolder = program.parent_path();

    platform::RegistryKey key(platform::RegistryRoot::local_machine, registryKey);
    std::string registryValue;
    const bool haveRegistryValue = key.ReadBaseFolder(registryValue);

    // The folder names compare ignoring ASCII case, as the registry's own
    // folder names are written without regard to it.
    if (haveRegistryValue &&
        platform::EqualsIgnoreCaseAscii(registryValue, programFolder.string()) &&
        HasRomsFolder(programFolder))
      SetBaseFolder(programFolder, kInstalled);

    if (AppMode == kNotFound && HasRomsFolder(programFolder)) SetBaseFolder(programFolder, kPortable);

    if (AppMode == kNotFound) {
      const char* environment = std::getenv("GLIMMERBOX_BASE");
      const auto candidate = AbsoluteCandidate(environment == nullptr ? "" : environment);
      if (candidate && HasRomsFolder(*candidate)) SetBaseFolder(*candidate, kElsewhere);
    }

    if (AppMode == kNotFound && haveRegistryValue) {
      const auto candidate = AbsoluteCandidate(registryValue);
      if (candidate && HasRomsFolder(*candidate)) SetBaseFolder(*candidate, kInstalled);
    }

    if (AppMode == kNotFound) UseInstalledCopy(programFolder);

    // A program kept a few levels down in its installation (say bin/x64).
    std::filesystem::path parent = programFolder;
    for (int level = 0; level < 3 && AppMode == kNotFound; ++level) {
      parent = parent.parent_path();
      if (HasRomsFolder(parent)) SetBaseFolder(parent, kElsewhere);
    }

    key.Close();
    if (AppMode != kNotFound && setCurrentDirectory) {
      std::error_code ignored;
      std::filesystem::current_path(baseFolder, ignored);
    }
  }
  LogBaseFolder();
  return AppMode != kNotFound;
}

bool FoldersLinux::InitialiseFromRegistry(const std::string& registryKey) {
  if (AppMode == kNotFound) {
    platform::RegistryKey key(platform::RegistryRoot::local_machine, registryKey);
    std::string value;
    if (key.ReadBaseFolder(value)) {
      const auto candidate = AbsoluteCandidate(value);
      if (candidate && HasRomsFolder(*candidate)) SetBaseFolder(*candidate, kInstalled);
    }
    key.Close();
  }
  LogBaseFolder();
  return AppMode != kNotFound;
}
