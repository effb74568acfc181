/*
 * Creates the single folder lookup and chooses between the user's and the installed copy of a ROM
 * file.
 */
#include "foundation/Folders.h"

#include "foundation/FoldersLinux.h"

Folders& Folders::Instance() {
  static FoldersLinux folders;
  return folders;
}

std::filesystem::path Folders::RomFile(const std::filesystem::path& name) const {
  const std::filesystem::path user = romsFolder / name;
  if (installedRomsFolder.empty()) return user;
  std::error_code error;
  // Given an error code, exists() answers false on failure instead of throwing.
  if (std::filesystem::exists(user, error)) return user;
  const std::filesystem::path installed = installedRomsFolder / name;
  return std::filesystem::exists(installed, error) ? installed : user;
}
