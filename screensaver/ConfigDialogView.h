#pragma once
// The settings dialog and the script-selection dialog as GTK 3 dialogs. They
// show a model (ConfigDialogModels.h) and drive its commands; every rule lives
// in the model.
#include <functional>
#include <string>

#include "screensaver/ConfigDialogModels.h"
#include "screensaver/DisplaySettingsModel.h"

namespace config_view {

// Connects to the display; false, with the reason, when there is none.
bool Open(std::string& reason);

struct SettingsActions {
  // "&Select": runs the script-selection dialog; the model is told the result.
  std::function<void(SettingsDialogModel&)> selectScripts;
  // "&View Log": empty when the log was opened, else why not (shown to the user).
  std::function<std::string()> viewLog;
  // "&Display Settings...".
  std::function<void()> displaySettings;
};

// Runs the settings dialog until OK (true: the model holds the controls'
// values) or Cancel, Escape or closing the window (false).
bool RunSettingsDialog(SettingsDialogModel& model, const SettingsActions& actions);

// Runs the script-selection dialog; true for OK.
bool RunScriptSelectionDialog(ScriptSelectionModel& model);

// Runs the Display Settings dialog; true for OK (false: the caller restores
// the model's records).
bool RunDisplaySettingsDialog(DisplaySettingsModel& model);

}  // namespace config_view
