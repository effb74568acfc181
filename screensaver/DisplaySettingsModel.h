#pragma once
// The Display Settings dialog, free of any toolkit. The one-monitor form
// shows the monitor the saver would use; the form of several monitors has a
// tab per monitor ("Monitor 1", ...), the monitor's usage (the saver, or
// nothing: black) and the all-screens-same choice. Both show the rendering
// text of the monitor's adapter, the disable-hardware choice and the display
// mode ("Automatic" or one of the device's modes). The dialog edits the
// framework's adapter records (and flag) in place and restores them on Cancel.
#include <cstddef>
#include <string>
#include <vector>

#include "screensaver/CD3DScreensaver.h"

class DisplaySettingsModel {
 public:
  // The one-monitor form.
  DisplaySettingsModel(std::vector<AdapterRecord>& adapters, const std::vector<MonitorRecord>& monitors);
  // The form of several monitors, on the first tab; `allScreensSame` is the
  // framework's flag.
  DisplaySettingsModel(std::vector<AdapterRecord>& adapters, const std::vector<MonitorRecord>& monitors,
                       bool& allScreensSame);

  bool SeveralMonitors() const { return allScreensSame_ != nullptr; }
  // Another monitor's tab (several monitors only).
  void SelectTab(std::size_t tab);
  // "Display nothing on this monitor" (true) or "Display screen saver on
  // this monitor" (false) chosen.
  void SetLeaveBlack(bool leaveBlack);
  void SetAllScreensSame(bool same);

  // Fills the controls for the current monitor.
  void SetupAdapterPage();
  // The mode list's entry chosen: 0 is Automatic (0 by 0, format 0).
  void SelectMode(std::size_t entry);
  void SetDisableHardware(bool disabled);
  // What Help shows, and its caption (the monitor's device text).
  std::string HelpText() const;
  std::string HelpCaption() const;
  // OK keeps the edited records; Cancel restores those of the start.
  void Cancel();

  std::string adapterName;
  std::string renderingText;
  bool disableHardwareEnabled = false;
  bool disableHardwareChecked = false;
  bool modeControlsEnabled = false;
  std::vector<std::string> modeEntries;
  std::size_t selectedEntry = 0;
  // Several monitors only: the tabs, the monitor usage radio buttons (the
  // "nothing" one checked, and whether they can be changed) and the check box.
  std::vector<std::string> tabNames;
  std::size_t selectedTab = 0;
  bool usageEnabled = false;
  bool leaveBlackChecked = false;
  bool allScreensSameChecked = false;

 private:
  AdapterRecord* CurrentAdapter();
  const AdapterRecord* CurrentAdapter() const;

  std::vector<AdapterRecord>& adapters_;
  const std::vector<MonitorRecord>& monitors_;
  std::vector<AdapterRecord> backup_;
  bool* allScreensSame_ = nullptr;
  bool allScreensSameBackup_ = false;
  std::size_t monitor_ = 0;
  std::vector<int> modeIndices_;  // per entry: the mode's index, -1 for Automatic
};
