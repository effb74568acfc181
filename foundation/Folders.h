#pragma once
// The support folders of the installation, found once at start-up. The base
// folder holds Roms (the ROM images), Scripts, Snapshots and States; the
// configuration folder holds the program database. A candidate base folder is
// accepted only when it has a Roms folder. An installed copy (the program in
// PREFIX/bin) is the exception: its shipped Scripts, Snapshots and Roms are in
// its data folder PREFIX/share/glimmerbox2, the user's own Roms and States in
// the user's data folder ($XDG_DATA_HOME/glimmerbox2), which is its base,
// with the user's own script packages in its Scripts folder.
#include <filesystem>
#include <string>

class Folders {
 public:
  // The process's one folder lookup, created on first use.
  static Folders& Instance();

  virtual ~Folders() = default;

  // The full lookup: the registry's "Base Folder" when it names the program's
  // own folder, the program's folder, $GLIMMERBOX_BASE, the registry value
  // anywhere, an installed copy's data folder, then up to three folders above
  // the program's. programFolder and programPath receive the program's own
  // folder and path whichever folder becomes the base. True when a base folder
  // was found.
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
  static constexpr int kInstalled = 1;  // the registry's "Base Folder", or an installed copy's data folder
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
  // An installed copy's own Roms folder (the free ROMs and the allophone pack
  // that came with it), read for a file the user's Roms folder lacks; empty
  // for every other kind of copy.
  std::filesystem::path installedRomsFolder;
  // An installed copy's folder for the user's own script packages (the
  // user's data folder's Scripts), read besides scriptsFolder, the shipped
  // one; empty for every other kind of copy.
  std::filesystem::path userScriptsFolder;
  int AppMode = kNotFound;
  // Whether the lookup makes the configuration folder where it is missing,
  // for the database that a run makes there. A run that only reads the
  // database (glimcli --readonly) sets it false before the lookup, and
  // makes nothing.
  bool makeConfigurationFolder = true;

  // The Roms folder's file `name`: the user's when it is there, else the
  // installed copy's when it is there, else the user's (where a missing file
  // is reported and belongs).
  std::filesystem::path RomFile(const std::filesystem::path& name) const;
};
