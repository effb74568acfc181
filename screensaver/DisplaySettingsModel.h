#pragma once
// The Display Settings dialog of the one-monitor form, free of any toolkit:
// the monitor the saver would use, the rendering text of its adapter, the
// disable-hardware choice and the display mode ("Automatic" or one of the
// device's modes). It edits the framework's adapter records in place and
// restores them on Cancel.
#include <cstddef>
#include <string>
#include <vector>

#include "screensaver/CD3DScreensaver.h"

class DisplaySettingsModel {
 public:
  DisplaySettingsModel(std::vector<AdapterRecord>& adapters, const std::vector<MonitorRecord>& monitors);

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

 private:
  AdapterRecord* CurrentAdapter();
  const AdapterRecord* CurrentAdapter() const;

  std::vector<AdapterRecord>& adapters_;
  const std::vector<MonitorRecord>& monitors_;
  std::vector<AdapterRecord> backup_;
  std::size_t monitor_ = 0;
  std::vector<int> modeIndices_;  // per entry: the mode's index, -1 for Automatic
};
