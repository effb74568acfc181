// The Display Settings dialog's rules over hand-made adapter records.
#include "screensaver/DisplaySettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

AdapterRecord SoftwareAdapter() {
  AdapterRecord adapter;
  DeviceRecord device;
  device.modes = {{640, 480, 22, 0, 0}, {800, 600, 22, 0, 0}, {800, 600, 23, 0, 0}};
  adapter.devices.push_back(device);
  adapter.currentDevice = 0;
  adapter.hasSoftware = adapter.hasUsableSoftware = true;
  adapter.preferredWidth = 800;
  adapter.preferredHeight = 600;
  adapter.preferredFormat = 22;
  return adapter;
}

std::vector<MonitorRecord> OneMonitor() {
  MonitorRecord monitor;
  monitor.deviceText = "Glimmerbox software renderer";
  monitor.adapterIndex = 0;
  return {monitor};
}

TEST(DisplaySettingsModel, ModeListShowsTheStoredModeAndAutomaticStoresZeros) {
  std::vector<AdapterRecord> adapters{SoftwareAdapter()};
  const std::vector<MonitorRecord> monitors = OneMonitor();
  DisplaySettingsModel model(adapters, monitors);
  EXPECT_EQ(model.adapterName, "Glimmerbox software renderer");
  EXPECT_EQ(model.renderingText, "The screen saver can use software 3D rendering on this monitor.");
  EXPECT_FALSE(model.disableHardwareEnabled);
  EXPECT_TRUE(model.modeControlsEnabled);
  EXPECT_EQ(model.modeEntries, (std::vector<std::string>{"Automatic", "640 by 480, 32 bit color",
                                                         "800 by 600, 32 bit color", "800 by 600, 16 bit color"}));
  EXPECT_EQ(model.selectedEntry, 2u);
  model.SelectMode(0);
  EXPECT_EQ(adapters[0].preferredWidth, 0u);
  EXPECT_EQ(adapters[0].preferredHeight, 0u);
  EXPECT_EQ(adapters[0].preferredFormat, 0u);
  model.SelectMode(3);
  EXPECT_EQ(adapters[0].preferredFormat, 23u);
  EXPECT_EQ(model.HelpText(),
            "This video adapter does not support hardware 3D rendering.  A software renderer will be used instead.  "
            "This screen saver can be displayed on this monitor.");
}

TEST(DisplaySettingsModel, CancelRestoresEveryChoice) {
  std::vector<AdapterRecord> adapters{SoftwareAdapter()};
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
  EXPECT_EQ(adapters[0].preferredWidth, 800u);
  EXPECT_EQ(adapters[0].preferredFormat, 22u);
}

TEST(DisplaySettingsModel, AMonitorWithoutAnAdapterCannotShowTheSaver) {
  std::vector<AdapterRecord> adapters;
  std::vector<MonitorRecord> monitors = OneMonitor();
  monitors[0].adapterIndex = 0xFFFFFFFF;
  DisplaySettingsModel model(adapters, monitors);
  EXPECT_EQ(model.renderingText, "The screen saver cannot be displayed on this monitor.");
  EXPECT_FALSE(model.modeControlsEnabled);
  EXPECT_TRUE(model.modeEntries.empty());
  model.SelectMode(0);  // nothing to change, nothing to crash
}

}  // namespace
