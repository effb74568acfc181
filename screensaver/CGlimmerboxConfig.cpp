// Config mode: the settings dialog and, from it, the script-selection
// dialog, the folder browser and the log file opened in the desktop's viewer.
#include <spawn.h>
#include <sys/wait.h>

#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "platform/ShellCommand.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/ConfigDialogView.h"
#include "screensaver/ScriptChoices.h"
#include "screensaver/ScriptManager.h"

extern char** environ;

namespace {

std::size_t CountSelected(const std::vector<ScriptPackage>& packages) {
  return static_cast<std::size_t>(
      std::count_if(packages.begin(), packages.end(), [](const ScriptPackage& p) { return p.selected; }));
}

}  // namespace

std::string CGlimmerbox::AboutText() {
  return "Glimmerbox " + std::string(ProductVersion) + " " + std::string(ProductCommit) + " (64-bit)\n" +
         std::string(ProductBuildTime) + "\nUsing Lua 5.4.7, SQLite 3.47.2 and GlimZ80 0.33\n";
}

std::string CGlimmerbox::OpenWithDesktop(const std::filesystem::path& file) {
  const std::string failed = "Unable to open " + file.string() + ": ";
  // An argument vector, never a shell: the path may hold any character.
  std::string program = "xdg-open";
  std::string argument = file.string();
  char* const argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    return failed + "the desktop's opener xdg-open is not installed (it comes with the package xdg-utils)";
  // xdg-open hands the file to the viewer and ends; a failure status means
  // that no viewer took it (1 to 4: bad arguments, no such file, no viewer,
  // the viewer failed).
  int status = 0;
  platform::NoteOwnChild(child);
  const bool waited = waitpid(child, &status, 0) == child;
  platform::ForgetOwnChild(child);
  if (!waited || !WIFEXITED(status))
    return failed + "xdg-open did not end normally";
  if (WEXITSTATUS(status) != 0)
    return failed + "xdg-open found no program to show it (status " + std::to_string(WEXITSTATUS(status)) + ")";
  return {};
}

const std::vector<ScriptPackage>& CGlimmerbox::ScriptChoices() {
  // The start scans the packages only when they choose what runs.
  if (!useScripts_) PrepareScripts();
  return scripts_->Packages();
}

void CGlimmerbox::DoConfig() {
  std::string reason;
  if (!config_view::Open(reason)) {
    ShowMessageBox("Glimmerbox cannot show its settings: " + reason, "Glimmerbox - Error");
    configShown_ = false;
    scripts_->Clear();
    return;
  }
  configShown_ = true;
  SettingsStore& settings = SettingsStore::Instance();
  std::vector<ScriptPackage> packages = ScriptChoices();
  SettingsDialogModel model;
  model.Init(settings, AboutText(), packages.size(), CountSelected(packages));

  config_view::SettingsActions actions;
  actions.selectScripts = [&](SettingsDialogModel& dialog) {
    ScriptSelectionModel selection(packages);
    if (!config_view::RunScriptSelectionDialog(selection)) return;
    packages = selection.Ok();
    // The selection is stored at once, even if the settings are then cancelled.
    if (!SaveScriptSelection(database_, packages))
      GlimmyLog::Instance().Log(0, "[CDLG] Unable to store the script selection");
    dialog.SelectionDialogEnded(true, packages.size(), CountSelected(packages));
  };
  actions.viewLog = [] { return OpenWithDesktop(LogFilePath()); };
  // The screen settings change in the adapter records; OK of the settings
  // dialog stores them, its Cancel does not.
  actions.displaySettings = [this] {
    DisplaySettingsModel display = UsesSeveralMonitorsDialog()
                                       ? DisplaySettingsModel(Adapters(), Monitors(), AllScreensSameFlag())
                                       : DisplaySettingsModel(Adapters(), Monitors());
    if (!config_view::RunDisplaySettingsDialog(display)) display.Cancel();
  };
  if (config_view::RunSettingsDialog(model, actions)) {
    model.Store(settings);
    if (WriteSettings() != 0) ShowMessageBox("Unable to store the settings", "Glimmerbox - Error");
  }
  scripts_->Clear();
}
