/*
 * Keeps a settings page in step with the adapter records it edits. Monitor and adapter are looked
 * up afresh through the current monitor index, so monitors naming the same adapter share one
 * record. Changing the tab or the hardware choice refills the page from the record, while the
 * other setters write the record and just the controls they affect. Edits land in the caller's
 * records at once, and undoing them relies on the copy taken at construction.
 */
#include "screensaver/DisplaySettingsModel.h"

#include <cstdio>
#include <string>

namespace {

// Chosen by position, so the order must not change: HelpText picks from 0 to 9, the page's short
// line from 10 to 12.
const char* const kRenderingTexts[] = {
    "This video adapter supports hardware 3D rendering.  This screen saver can be displayed on this monitor.",
    "This video adapter supports hardware 3D rendering, but this screensaver requires functionality not available "
    "in hardware.  A software renderer will be used instead.  This screen saver can be displayed on this monitor.",
    "This video adapter supports hardware 3D rendering, but this screensaver requires functionality not available "
    "in hardware or software.  This screen saver cannot be displayed on this monitor.",
    "This video adapter supports hardware 3D rendering, but this screensaver requires functionality not available "
    "in hardware.  No software renderer is available.  This screen saver cannot be displayed on this monitor.",
    "This video adapter does not support hardware 3D rendering.  A software renderer will be used instead.  This "
    "screen saver can be displayed on this monitor.",
    "This video adapter does not support hardware 3D rendering.  This screensaver requires functionality not "
    "available in the software renderer.  This screen saver cannot be displayed on this monitor.",
    "This video adapter does not support hardware 3D rendering.  No software renderer is available.  This screen "
    "saver cannot be displayed on this monitor.",
    "The video adapter supports hardware 3D rendering, but it has been disabled.  A software renderer will be used "
    "instead.  This screen saver can be displayed on this monitor.",
    "This video adapter supports hardware 3D rendering, but it has been disabled.  This screensaver requires "
    "functionality not available in the software renderer.  This screen saver cannot be displayed on this monitor.",
    "This video adapter supports hardware 3D rendering, but it has been disabled.  No software renderer is "
    "available.  This screen saver cannot be displayed on this monitor.",
    "The screen saver can use hardware 3D rendering on this monitor.",
    "The screen saver can use software 3D rendering on this monitor.",
    "The screen saver cannot be displayed on this monitor.",
};

// The device of the adapter whose modes the list shows: the chosen one, else
// the first that kept modes.
const DeviceRecord* ModeDevice(const AdapterRecord& adapter) {
  // A chosen device is taken even when its mode list is empty; the page then offers Automatic
  // alone.
  if (adapter.currentDevice < adapter.devices.size()) return &adapter.devices[adapter.currentDevice];
  for (const DeviceRecord& device : adapter.devices) {
    if (!device.modes.empty()) return &device;
  }
  return nullptr;
}

}  // namespace

DisplaySettingsModel::DisplaySettingsModel(std::vector<AdapterRecord>& adapters,
                                           const std::vector<MonitorRecord>& monitors)
    : adapters_(adapters), monitors_(monitors), backup_(adapters) {
  // The monitor the saver would use: the first whose adapter has a usable
  // hardware device, else the last with a usable software one.
  monitor_ = monitors_.size();
  // With software on monitors 0 and 2 and usable hardware on 1, index 0 is noted first, then 1
  // replaces it and ends the search. Without that hardware the search runs on and 2 wins.
  for (std::size_t index = 0; index < monitors_.size(); ++index) {
    const std::uint32_t adapter = monitors_[index].adapterIndex;
    // A monitor whose adapter index has no record can't be chosen here.
    if (adapter >= adapters_.size()) continue;
    if (adapters_[adapter].hasUsableHAL) {
      monitor_ = index;
      break;
    }
    if (adapters_[adapter].hasUsableSoftware) monitor_ = index;
  }
  // Still at the count means no monitor qualified. With no monitors at all, 0 is out of range too,
  // and CurrentAdapter answers null.
  if (monitor_ >= monitors_.size()) monitor_ = 0;
  SetupAdapterPage();
}

DisplaySettingsModel::DisplaySettingsModel(std::vector<AdapterRecord>& adapters,
                                           const std::vector<MonitorRecord>& monitors, bool& allScreensSame)
    : adapters_(adapters),
      monitors_(monitors),
      backup_(adapters),
      allScreensSame_(&allScreensSame),
      allScreensSameBackup_(allScreensSame) {
  for (std::size_t index = 0; index < monitors_.size(); ++index)
    tabNames.push_back("Monitor " + std::to_string(index + 1));
  allScreensSameChecked = allScreensSame;
  SetupAdapterPage();
}

void DisplaySettingsModel::SelectTab(std::size_t tab) {
  // The one-monitor form keeps the monitor its constructor picked.
  if (!SeveralMonitors() || tab >= monitors_.size()) return;
  selectedTab = monitor_ = tab;
  SetupAdapterPage();
}

void DisplaySettingsModel::SetLeaveBlack(bool leaveBlack) {
  AdapterRecord* adapter = CurrentAdapter();
  // When the adapter can't draw, the page shows black as forced. Refusing the change keeps the
  // user's own choice in the record intact.
  if (adapter == nullptr || !usageEnabled) return;
  adapter->leaveBlack = leaveBlack;
  leaveBlackChecked = leaveBlack;
  modeControlsEnabled = !leaveBlack;
}

void DisplaySettingsModel::SetAllScreensSame(bool same) {
  if (allScreensSame_ == nullptr) return;
  *allScreensSame_ = same;
  allScreensSameChecked = same;
}

AdapterRecord* DisplaySettingsModel::CurrentAdapter() {
  // Both indices are checked, so null covers an empty monitor list as well as a monitor without an
  // adapter record. Callers must test for it.
  if (monitor_ >= monitors_.size() || monitors_[monitor_].adapterIndex >= adapters_.size()) return nullptr;
  return &adapters_[monitors_[monitor_].adapterIndex];
}

const AdapterRecord* DisplaySettingsModel::CurrentAdapter() const {
  // The other overload modifies nothing, so casting const away here just shares its lookup.
  return const_cast<DisplaySettingsModel*>(this)->CurrentAdapter();
}

void DisplaySettingsModel::SetupAdapterPage() {
  adapterName = monitor_ < monitors_.size() ? monitors_[monitor_].deviceText : std::string();
  // The two lists run in parallel, one index per text. With no adapter both stay empty, and
  // SelectMode then refuses every entry.
  modeEntries.clear();
  modeIndices_.clear();
  selectedEntry = 0;
  const AdapterRecord* adapter = CurrentAdapter();
  if (adapter == nullptr) {
    renderingText = kRenderingTexts[12];
    disableHardwareEnabled = disableHardwareChecked = false;
    // Nothing can show there: "nothing" is checked and cannot be changed.
    leaveBlackChecked = true;
    usageEnabled = false;
    modeControlsEnabled = false;
    return;
  }
  const bool hardware = adapter->hasUsableHAL;
  if (hardware && !adapter->disableHardware) {
    renderingText = kRenderingTexts[10];
  } else {
    renderingText = adapter->hasUsableSoftware ? kRenderingTexts[11] : kRenderingTexts[12];
  }
  disableHardwareEnabled = hardware;
  // The box shows unchecked without usable hardware, even if the record has the flag set.
  disableHardwareChecked = hardware && adapter->disableHardware;
  const bool usable = (hardware && !adapter->disableHardware) || adapter->hasUsableSoftware;
  usageEnabled = usable;
  // An unusable adapter shows as black without its record being touched, so the stored choice
  // reappears once a renderer is available again.
  leaveBlackChecked = !usable || adapter->leaveBlack;
  modeControlsEnabled = !leaveBlackChecked;

  modeEntries.push_back("Automatic");
  modeIndices_.push_back(-1);
  if (const DeviceRecord* device = ModeDevice(*adapter)) {
    for (std::size_t index = 0; index < device->modes.size(); ++index) {
      const ModeRecord& mode = device->modes[index];
      // Formats 20, 21 and 22 are labelled 32 bit; anything else, such as 23, is labelled 16.
      const int depth = mode.format >= 20 && mode.format <= 22 ? 32 : 16;
      char text[64];
      std::snprintf(text, sizeof text, "%u by %u, %d bit color", mode.width, mode.height, depth);
      modeEntries.push_back(text);
      modeIndices_.push_back(static_cast<int>(index));
      // Size and format must all match, and the first match wins because selectedEntry is then no
      // longer 0. Mode index 1 becomes entry 2, after Automatic. Without a match the page shows
      // Automatic but leaves the record's preference alone.
      if (mode.width == adapter->preferredWidth && mode.height == adapter->preferredHeight &&
          mode.format == adapter->preferredFormat && selectedEntry == 0)
        selectedEntry = modeEntries.size() - 1;
    }
  }
}

void DisplaySettingsModel::SelectMode(std::size_t entry) {
  AdapterRecord* adapter = CurrentAdapter();
  if (adapter == nullptr || entry >= modeIndices_.size()) return;
  selectedEntry = entry;
  // Must be the device the list was filled from, since the stored indices point into its modes.
  const DeviceRecord* device = ModeDevice(*adapter);
  if (modeIndices_[entry] < 0 || device == nullptr) {
    adapter->preferredWidth = adapter->preferredHeight = adapter->preferredFormat = 0;
    return;
  }
  const ModeRecord& mode = device->modes[static_cast<std::size_t>(modeIndices_[entry])];
  adapter->preferredWidth = mode.width;
  adapter->preferredHeight = mode.height;
  adapter->preferredFormat = mode.format;
}

void DisplaySettingsModel::SetDisableHardware(bool disabled) {
  if (AdapterRecord* adapter = CurrentAdapter()) adapter->disableHardware = disabled;
  // The refill is needed because usability may change: with hardware alone, disabling it forces
  // black and turns the mode controls off.
  SetupAdapterPage();
}

std::string DisplaySettingsModel::HelpText() const {
  const AdapterRecord* adapter = CurrentAdapter();
  if (adapter == nullptr) return kRenderingTexts[6];
  const bool software = adapter->hasSoftware;
  const bool softwareModes = adapter->hasUsableSoftware;
  if (adapter->hasHAL) {
    // Missing software is tested before unusable software. Disabled hardware with a software
    // renderer that has no usable modes gives text 8.
    if (adapter->disableHardware) return kRenderingTexts[!software ? 9 : !softwareModes ? 8 : 7];
    if (adapter->hasUsableHAL) return kRenderingTexts[0];
    return kRenderingTexts[!software ? 3 : !softwareModes ? 2 : 1];
  }
  return kRenderingTexts[!software ? 6 : !softwareModes ? 5 : 4];
}

std::string DisplaySettingsModel::HelpCaption() const {
  return monitor_ < monitors_.size() ? monitors_[monitor_].deviceText : std::string();
}

void DisplaySettingsModel::Cancel() {
  // Copies the records back without refilling the page, so the control fields still show the
  // abandoned edits.
  adapters_ = backup_;
  if (allScreensSame_ != nullptr) *allScreensSame_ = allScreensSameBackup_;
}
