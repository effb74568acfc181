#pragma once
// The support folders of the installation, found once at start-up. The base
// folder holds Roms (the ROM images), Scripts, Snapshots and States; the
// configuration folder holds the program database. A candidate base folder is
// accepted only when it has a Roms folder.
#include <filesystem>
#include <string>

class Folders {
 public:
  // The process's one folder lookup, created on first use.
  static Folders& Instance();

  virtual ~Folders() = default;

  // The full lookup: the registry's "Base Folder" when it names the program's
  // own folder, the program's folder, $GLIMMERBOX_BASE, the registry value
  // anywhere, then up to three folders above the program's. programFolder and
  // programPath receive the program's own folder and path whichever folder
  // becomes the base. True when a base folder was found.
  virtual bool Initialise(const std::string& registryKey, std::filesystem::path& programFolder,
                          std::filesystem::path& programPath, bool setCurrentDirectory) = 0;
  // The registry value only, and only while no base folder is set.
  virtual bool InitialiseFromRegistry(const std::string& registryKey) = 0;

  // The user's roaming application-data folder; empty when unknown.
  virtual std::filesystem::path GetAppDataFolder() const = 0;
  virtual std::string GetProgram64FileName() const = 0;
  virtual std::string GetDatabaseFileName() const = 0;

  // How the base folder was found.
  static constexpr int kNotFound = 0;
  static constexpr int kInstalled = 1;  // the registry's "Base Folder"
  static constexpr int kPortable = 2;   // the program's own folder
  static constexpr int kElsewhere = 3;  // $GLIMMERBOX_BASE or a folder above the program

  // Empty until a base folder is found.
  std::filesystem::path databasePath;
  std::filesystem::path baseFolder;
  std::filesystem::path romsFolder;
  std::filesystem::path scriptsFolder;
  std::filesystem::path snapshotsFolder;
  std::filesystem::path statesFolder;
  // The base folder of a portable copy; otherwise makerAppDataFolder.
  std::filesystem::path configurationFolder;
  std::filesystem::path makerAppDataFolder;
  int AppMode = kNotFound;
};
