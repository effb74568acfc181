#pragma once
// The folder lookup on Linux: the program's folder from /proc/self/exe, the
// installation's registry entry from the registry stand-in, the per-user
// configuration folder from the XDG rules.
#include <functional>

#include "foundation/Folders.h"

class FoldersLinux final : public Folders {
 public:
  using PathSource = std::function<std::filesystem::path()>;

  // programPath tells where the running program is (the real one unless a test
  // places it elsewhere).
  explicit FoldersLinux(PathSource programPath = DefaultProgramPath());

  bool Initialise(const std::string& registryKey, std::filesystem::path& programFolder,
                  std::filesystem::path& programPath, bool setCurrentDirectory) override;
  bool InitialiseFromRegistry(const std::string& registryKey) override;
  std::filesystem::path GetAppDataFolder() const override;
  std::string GetProgram64FileName() const override { return "Glimmerbox64.exe"; }
  std::string GetDatabaseFileName() const override { return "Glimmerbox.sqlite"; }

  void SetBaseFolder(const std::filesystem::path& base, int appMode);
  static bool HasRomsFolder(const std::filesystem::path& folder);

 private:
  static PathSource DefaultProgramPath();
  void LogBaseFolder() const;
  void UseInstalledCopy(const std::filesystem::path& programFolder);

  PathSource programPath_;
};
