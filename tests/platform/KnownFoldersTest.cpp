/*
 * Checks how the per-user folders are derived from the environment, and that the program can find
 * its own path. The folder tests change variables of the whole process, and HOME stays changed
 * after them.
 */
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/RegistryStore.h"

namespace {

TEST(KnownFolders, ConfigurationFolderFollowsTheXdgRules) {
  setenv("HOME", "/home/someone", 1);
  // This variable would replace the default registry path, so it must be unset for the path check
  // below to depend on the configuration folder alone.
  unsetenv("GLIMMERBOX_REGISTRY_FILE");
  const struct {
    const char* xdg;  // null: unset
    const char* folder;
  } cases[] = {
      {"/tmp/config", "/tmp/config"},
      {"relative/config", "/home/someone/.config"},  // relative values are ignored
      {"", "/home/someone/.config"},
      {nullptr, "/home/someone/.config"},
  };
  // The null row comes last, so the loop ends with XDG_CONFIG_HOME unset.
  for (const auto& c : cases) {
    if (c.xdg != nullptr)
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::RoamingAppDataFolder(), c.folder) << (c.xdg ? c.xdg : "unset");
    EXPECT_EQ(platform::RegistryStore::DefaultPath(),
              std::filesystem::path(c.folder) / "glimmerbox2" / "registry.ini");
  }
}

TEST(KnownFolders, DataFolderFollowsTheXdgRules) {
  setenv("HOME", "/home/someone", 1);
  const struct {
    const char* xdg;  // null: unset
    const char* folder;
  } cases[] = {
      {"/tmp/data", "/tmp/data"},
      {"relative/data", "/home/someone/.local/share"},
      {"", "/home/someone/.local/share"},
      {nullptr, "/home/someone/.local/share"},
  };
  for (const auto& c : cases) {
    if (c.xdg != nullptr)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::UserDataFolder(), c.folder) << (c.xdg ? c.xdg : "unset");
  }
  unsetenv("XDG_DATA_HOME");
}

TEST(KnownFolders, ProgramPathIsTheRunningTestProgram) {
  const auto path = platform::ProgramPath();
  EXPECT_TRUE(path.is_absolute());
  // Tied to the name of the test executable: renaming that breaks this check.
  EXPECT_EQ(path.filename(), "test_platform");
}

}  // namespace
