// The Display Settings dialog's rules over hand-made adapter records.
#include "screensaver/DisplaySettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An adapter with software rendering only and three modes, of which the second is preferred. The
// tests rely on the order of the modes: the dialog puts Automatic in front, so mode i is entry i +
// 1.
AdapterRecord SoftwareAdapter() {
  AdapterRecord adapter;
  DeviceRecord device;
  // Width, height and format come first in each mode. The dialog's list shows format 22 as 32 bit
  // color and 23 as 16 bit color, so the last two modes differ in their format alone.
  device.modes = {{640, 480, 22, 0, 0}, {800, 600, 22, 0, 0}, {800, 600, 23, 0, 0}};
  adapter.devices.push_back(device);
  adapter.currentDevice = 0;
  adapter.hasSoftware = adapter.hasUsableSoftware = true;
  adapter.preferredWidth = 800;
  adapter.preferredHeight = 600;
  adapter.preferredFormat = 22;
  return adapter;
}

// The adapter index of 0 points into the test's own adapter list, so that list needs at least one
// record for the monitor to be usable.
std::vector<MonitorRecord> OneMonitor() {
  MonitorRecord monitor;
  monitor.deviceText = "Glimmerbox software renderer";
  monitor.adapterIndex = 0;
  return {monitor};
}

TEST(DisplaySettingsModel, ModeListShowsTheStoredModeAndAutomaticStoresZeros) {
  // Not const, because the model writes each choice straight into these records; the tests read
  // the results here and not from the model.
  std::vector<AdapterRecord> adapters{SoftwareAdapter()};
  const std::vector<MonitorRecord> monitors = OneMonitor();
  DisplaySettingsModel model(adapters, monitors);
  EXPECT_EQ(model.adapterName, "Glimmerbox software renderer");
  EXPECT_EQ(model.renderingText, "The screen saver can use software 3D rendering on this monitor.");
  // There is no hardware rendering to switch off, so the check box has no use.
  EXPECT_FALSE(model.disableHardwareEnabled);
  EXPECT_TRUE(model.modeControlsEnabled);
  EXPECT_EQ(model.modeEntries, (std::vector<std::string>{"Automatic", "640 by 480, 32 bit color",
                                                         "800 by 600, 32 bit color", "800 by 600, 16 bit color"}));
  // The preferred 800 by 600 in format 22 is the second mode, hence entry 2 after Automatic.
  EXPECT_EQ(model.selectedEntry, 2u);
  // Automatic has no mode of its own and is kept as zeros in all three preferred fields.
  model.SelectMode(0);
  EXPECT_EQ(adapters[0].preferredWidth, 0u);
  EXPECT_EQ(adapters[0].preferredHeight, 0u);
  EXPECT_EQ(adapters[0].preferredFormat, 0u);
  // Entry 3 is the third mode, the same size as the second, so the format shows which of the two
  // was taken.
  model.SelectMode(3);
  EXPECT_EQ(adapters[0].preferredFormat, 23u);
  EXPECT_EQ(model.HelpText(),
            "This video adapter does not support hardware 3D rendering.  A software renderer will be used instead.  "
            "This screen saver can be displayed on this monitor.");
}

TEST(DisplaySettingsModel, CancelRestoresEveryChoice) {
  std::vector<AdapterRecord> adapters{SoftwareAdapter()};
  // Both hardware flags are set beside the software ones, so that hardware is used first and
  // software remains to fall back on once it is disabled.
  adapters[0].hasHAL = adapters[0].hasUsableHAL = true;
  const std::vector<MonitorRecord> monitors = OneMonitor();
  DisplaySettingsModel model(adapters, monitors);
  EXPECT_TRUE(model.disableHardwareEnabled);
  EXPECT_EQ(model.renderingText, "The screen saver can use hardware 3D rendering on this monitor.");
  model.SetDisableHardware(true);
  EXPECT_TRUE(adapters[0].disableHardware);
  EXPECT_EQ(model.renderingText, "The screen saver can use software 3D rendering on this monitor.");
  EXPECT_EQ(model.HelpText(),
            "The video adapter supports hardware 3D rendering, but it has been disabled.  A software renderer will "
            "be used instead.  This screen saver can be displayed on this monitor.");
  model.SelectMode(1);
  model.Cancel();
  EXPECT_FALSE(adapters[0].disableHardware);
  // Entry 1 had set the width to 640, so 800 proves the restore. The format is 22 in both modes
  // and would be the same without it.
  EXPECT_EQ(adapters[0].preferredWidth, 800u);
  EXPECT_EQ(adapters[0].preferredFormat, 22u);
}

TEST(DisplaySettingsModel, AMonitorWithoutAnAdapterCannotShowTheSaver) {
  std::vector<AdapterRecord> adapters;
  std::vector<MonitorRecord> monitors = OneMonitor();
  // This index marks a monitor that has no adapter; the adapter list is empty as well, so the
  // model must not look anything up with it.
  monitors[0].adapterIndex = 0xFFFFFFFF;
  DisplaySettingsModel model(adapters, monitors);
  EXPECT_EQ(model.renderingText, "The screen saver cannot be displayed on this monitor.");
  EXPECT_FALSE(model.modeControlsEnabled);
  EXPECT_TRUE(model.modeEntries.empty());
  model.SelectMode(0);  // nothing to change, nothing to crash
}

// Three monitors: the first with an adapter that prefers 800 by 600, the
// second with an Automatic adapter left black, the third without an adapter.
struct ThreeMonitorSetup {
  ThreeMonitorSetup() {
    adapters = {SoftwareAdapter(), SoftwareAdapter()};
    adapters[1].preferredWidth = adapters[1].preferredHeight = adapters[1].preferredFormat = 0;
    adapters[1].leaveBlack = true;
    for (std::uint32_t adapter : {0u, 1u, 0xFFFFFFFFu}) {
      MonitorRecord monitor;
      // The size is read before the monitor is added, so the names run from "Adapter 1" to
      // "Adapter 3".
      monitor.deviceText = "Adapter " + std::to_string(monitors.size() + 1);
      monitor.adapterIndex = adapter;
      monitors.push_back(monitor);
    }
  }
  std::vector<AdapterRecord> adapters;
  std::vector<MonitorRecord> monitors;
  // Handed to the model along with the lists and changed by it directly, so the setup must outlive
  // the model.
  bool allScreensSame = false;
};

TEST(DisplaySettingsModel, EachTabShowsItsOwnMonitor) {
  ThreeMonitorSetup setup;
  DisplaySettingsModel model(setup.adapters, setup.monitors, setup.allScreensSame);
  EXPECT_TRUE(model.SeveralMonitors());
  EXPECT_EQ(model.tabNames, (std::vector<std::string>{"Monitor 1", "Monitor 2", "Monitor 3"}));
  EXPECT_EQ(model.selectedTab, 0u);
  const std::string software = "The screen saver can use software 3D rendering on this monitor.";
  const std::string cannot = "The screen saver cannot be displayed on this monitor.";
  struct Page {
    const char* adapterName;
    // A reference to one of the two strings above, which therefore have to live as long as the
    // table.
    const std::string& renderingText;
    bool usageEnabled, leaveBlackChecked, modeControlsEnabled;
    std::size_t entries, selectedEntry;
  };
  // Leaving a monitor black only disables the mode controls: the second page still lists its 4
  // entries. The third page has no entries at all, and its usage choice is fixed at black.
  const Page pages[] = {
      {"Adapter 1", software, true, false, true, 4, 2},
      {"Adapter 2", software, true, true, false, 4, 0},  // left black, Automatic
      {"Adapter 3", cannot, false, true, false, 0, 0},   // no adapter: nothing can show
  };
  // Forward, then back again: a page depends only on its monitor.
  for (std::size_t tab : {0u, 1u, 2u, 1u, 0u}) {
    SCOPED_TRACE(tab);
    model.SelectTab(tab);
    const Page& page = pages[tab];
    EXPECT_EQ(model.selectedTab, tab);
    EXPECT_EQ(model.adapterName, page.adapterName);
    EXPECT_EQ(model.HelpCaption(), page.adapterName);
    EXPECT_EQ(model.renderingText, page.renderingText);
    EXPECT_EQ(model.usageEnabled, page.usageEnabled);
    EXPECT_EQ(model.leaveBlackChecked, page.leaveBlackChecked);
    EXPECT_EQ(model.modeControlsEnabled, page.modeControlsEnabled);
    EXPECT_EQ(model.modeEntries.size(), page.entries);
    EXPECT_EQ(model.selectedEntry, page.selectedEntry);
  }
  // The loop ended on the first tab, and an index past the last one must leave that tab and its
  // page in place.
  model.SelectTab(3);  // no such tab
  EXPECT_EQ(model.selectedTab, 0u);
  EXPECT_EQ(model.adapterName, "Adapter 1");
}

TEST(DisplaySettingsModel, UsageAndModeChoicesGoToTheSelectedMonitorOnly) {
  ThreeMonitorSetup setup;
  DisplaySettingsModel model(setup.adapters, setup.monitors, setup.allScreensSame);
  model.SetLeaveBlack(true);
  EXPECT_TRUE(setup.adapters[0].leaveBlack);
  EXPECT_TRUE(model.leaveBlackChecked);
  EXPECT_FALSE(model.modeControlsEnabled);
  model.SelectTab(1);
  model.SetLeaveBlack(false);
  EXPECT_FALSE(setup.adapters[1].leaveBlack);
  EXPECT_TRUE(model.modeControlsEnabled);
  model.SelectMode(1);
  EXPECT_EQ(setup.adapters[1].preferredWidth, 640u);
  // Both adapters list the same modes, so a choice written to the wrong one would show here as
  // 640.
  EXPECT_EQ(setup.adapters[0].preferredWidth, 800u);
  model.SelectTab(0);
  // The page is filled from the adapter's record again, so the choice made before the tabs were
  // changed is still there.
  EXPECT_TRUE(model.leaveBlackChecked);
  EXPECT_TRUE(setup.adapters[0].leaveBlack);
  // A monitor without an adapter stays at "nothing".
  model.SelectTab(2);
  // There is no adapter record to take the choice, so the check mark has to stay.
  model.SetLeaveBlack(false);
  EXPECT_TRUE(model.leaveBlackChecked);
  EXPECT_FALSE(model.modeControlsEnabled);
}

TEST(DisplaySettingsModel, OkKeepsAndCancelRestoresEveryMonitorAndTheFlag) {
  // The same changes are made in both rounds and only the ending differs. OK needs no call, since
  // the records already hold the choices; Cancel has to put back every adapter, not just that of
  // the selected tab.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Cancel" : "OK");
    ThreeMonitorSetup setup;
    DisplaySettingsModel model(setup.adapters, setup.monitors, setup.allScreensSame);
    EXPECT_FALSE(model.allScreensSameChecked);
    model.SetAllScreensSame(true);
    EXPECT_TRUE(setup.allScreensSame);
    model.SetLeaveBlack(true);
    // The monitor has just been left black, which disables the mode controls, yet the model still
    // takes the choice: after OK the width is 0.
    model.SelectMode(0);
    model.SelectTab(1);
    model.SetLeaveBlack(false);
    model.SelectMode(3);
    if (cancel) model.Cancel();
    EXPECT_EQ(setup.allScreensSame, !cancel);
    EXPECT_EQ(setup.adapters[0].leaveBlack, !cancel);
    EXPECT_EQ(setup.adapters[0].preferredWidth, cancel ? 800u : 0u);
    // The second adapter starts black and Automatic, so its expected values run the other way:
    // Cancel brings back true and format 0, while OK keeps false and the 23 of entry 3.
    EXPECT_EQ(setup.adapters[1].leaveBlack, cancel);
    EXPECT_EQ(setup.adapters[1].preferredFormat, cancel ? 0u : 23u);
  }
  // The one-monitor form has no tabs and no flag to change.
  ThreeMonitorSetup setup;
  // Without the flag the model takes the one-monitor form, even though the setup has three
  // monitors: the constructor decides this, not their number.
  DisplaySettingsModel model(setup.adapters, setup.monitors);
  EXPECT_FALSE(model.SeveralMonitors());
  EXPECT_TRUE(model.tabNames.empty());
  model.SetAllScreensSame(true);
  EXPECT_FALSE(setup.allScreensSame);
}

}  // namespace

