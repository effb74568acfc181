#include "screensaver/CD3DScreensaver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SettingsStore.h"
#include "platform/RegistryStore.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SuspendWatch.h"
#include "support/TestData.h"
#include "tests/screenplatform/PrivateBus.h"
#include "tests/screensaver/CaptureBackEnd.h"

using platform::SaverMode;
using platform::WindowEvent;

namespace {

// A framework with no application: it counts the scene operations and can
// refuse the full-screen mode.
class CountingSaver final : public CD3DScreensaver {
 public:
  explicit CountingSaver(savertest::CaptureBackEnd* backEnd) {
    registryPath_ = "Software\\Test Saver";
    UseFrameClock();
    SetMessageBox([this](const std::string&, const std::string& text) { messages.push_back(text); });
    SetBackEndFactory([backEnd](const platform::SaverCommandLine&, std::string&) {
      return std::unique_ptr<platform::ScreenBackEnd>(backEnd);
    });
  }
  void ReadSettings() override { ReadScreenSettings(); }
  std::uint32_t ConfirmMode(platform::RenderDevice& device) override {
    deviceWidth = device.Width();
    return refuseMode ? saver_result::fail : saver_result::ok;
  }
  std::uint32_t RestoreDeviceObjects() override {
    ++restores;
    return saver_result::ok;
  }
  std::uint32_t InvalidateDeviceObjects() override {
    ++invalidates;
    return saver_result::ok;
  }
  std::uint32_t Render() override {
    ++renders;
    CurrentDevice()->Clear(0xFF204060);
    return saver_result::ok;
  }
  std::uint32_t FinalCleanup() override {
    ++finalCleanups;
    return saver_result::ok;
  }
  void KeepToOneScreen() { oneScreenOnly_ = true; }
  std::uint32_t RunMode(SaverMode mode) {
    platform::SaverCommandLine line;
    line.mode = mode;
    Create(line);
    return Run();
  }

  bool refuseMode = false;
  std::uint32_t deviceWidth = 0;
  int restores = 0, invalidates = 0, renders = 0, finalCleanups = 0;
  std::vector<std::string> messages;
};

class CD3DScreensaverTest : public ::testing::Test {
 protected:
  CD3DScreensaverTest() { setenv("GLIMMERBOX_REGISTRY_FILE", (dir_ / "registry.ini").c_str(), 1); }
  testsupport::TempDir dir_;
};

WindowEvent Key(std::uint32_t vk) { return {WindowEvent::Kind::keyDown, vk}; }
WindowEvent Mouse(int x, int y) { return {WindowEvent::Kind::mouseMove, 0, x, y}; }

TEST_F(CD3DScreensaverTest, WhatEndsTheSaverDependsOnTheMode) {
  const std::uint32_t hotKey = static_cast<std::uint32_t>(SettingsStore::Instance().HotKey);
  struct Case {
    const char* name;
    SaverMode mode;
    std::vector<WindowEvent> events;
    bool ends;
    bool playMode;
  };
  const std::vector<Case> cases = {
      {"full: a key", SaverMode::full, {Key('A')}, true, false},
      {"test: a key", SaverMode::test, {Key('A'), Key(platform::VK_ESCAPE)}, false, false},
      {"full: hot key", SaverMode::full, {Key(hotKey)}, false, true},
      {"full, playing: a key", SaverMode::full, {Key(hotKey), Key('A')}, false, true},
      {"full, playing: Escape", SaverMode::full, {Key(hotKey), Key(platform::VK_ESCAPE)}, true, true},
      {"full: hot key twice, then a key", SaverMode::full, {Key(hotKey), Key(hotKey), Key('A')}, true, false},
      {"test: hot key", SaverMode::test, {Key(hotKey)}, false, true},
      {"preview: keys and buttons", SaverMode::preview, {Key('A'), {WindowEvent::Kind::buttonDown}}, false, false},
      {"full: a button", SaverMode::full, {{WindowEvent::Kind::buttonDown}}, true, false},
      {"full: deactivated", SaverMode::full, {{WindowEvent::Kind::deactivated}}, true, false},
      {"test: deactivated", SaverMode::test, {{WindowEvent::Kind::deactivated}}, false, false},
      {"full: five moves", SaverMode::full, {Mouse(1, 1), Mouse(2, 1), Mouse(3, 1), Mouse(4, 1), Mouse(5, 1)}, false,
       false},
      {"full: six moves",
       SaverMode::full,
       {Mouse(1, 1), Mouse(2, 1), Mouse(3, 1), Mouse(4, 1), Mouse(5, 1), Mouse(6, 1)},
       true,
       false},
      // The system about to suspend, which no password check holds up here.
      {"full: suspend", SaverMode::full, {{WindowEvent::Kind::suspend}}, true, false},
      {"test: suspend", SaverMode::test, {{WindowEvent::Kind::suspend}}, true, false},
      {"preview: suspend", SaverMode::preview, {{WindowEvent::Kind::suspend}}, false, false},
      {"full: one place again and again",
       SaverMode::full,
       {Mouse(7, 7), Mouse(7, 7), Mouse(7, 7), Mouse(7, 7), Mouse(7, 7), Mouse(7, 7), Mouse(7, 7)},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* backEnd = new savertest::CaptureBackEnd(640, 480, 5);
    for (const WindowEvent& event : c.events) backEnd->QueueEvent(1, event);
    bool playMode = false;
    CountingSaver saver(backEnd);
    backEnd->onPresent = [&](std::uint64_t, const platform::RenderDevice&) { playMode = saver.IsPlayMode(); };
    EXPECT_EQ(saver.RunMode(c.mode), 0u);
    // A run that is not ended stops at the back end's fifth frame.
    EXPECT_EQ(backEnd->Frames(), c.ends ? 1u : 5u);
    EXPECT_EQ(saver.finalCleanups, 1);
    if (!c.ends) {
      EXPECT_EQ(playMode, c.playMode);
    }
  }
}

// The login manager's suspend announcement reaches the saver's loop through
// the suspend watch and ends a full-screen run.
TEST_F(CD3DScreensaverTest, TheSystemsSuspendAnnouncementEndsTheSaver) {
  const savertest::PrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "tool not installed: dbus-daemon";
  savertest::BusClient loginManager(bus.Address());
  ASSERT_TRUE(loginManager.Connected());
  ASSERT_TRUE(loginManager.Own(platform::SuspendWatch::kLoginManager));
  constexpr std::uint64_t kFrameLimit = 5000;
  auto* backEnd = new savertest::CaptureBackEnd(640, 480, kFrameLimit);
  CountingSaver saver(backEnd);
  auto watch = std::make_unique<platform::SuspendWatch>(bus.Address());
  ASSERT_TRUE(watch->Connected()) << watch->Problem();
  saver.WatchSuspend(std::move(watch));
  bool sent = false;
  backEnd->onPresent = [&](std::uint64_t frame, const platform::RenderDevice&) {
    if (frame == 2) sent = loginManager.Emit(platform::SuspendWatch::kSignal, g_variant_new("(b)", TRUE));
    // The announcement travels through the bus: give it time, frame by
    // frame, rather than run through the frames at once.
    if (frame >= 2) usleep(1000);
  };
  EXPECT_EQ(saver.RunMode(SaverMode::full), 0u);
  EXPECT_TRUE(sent);
  EXPECT_GT(backEnd->Frames(), 2u);
  EXPECT_LT(backEnd->Frames(), kFrameLimit);
  EXPECT_EQ(saver.finalCleanups, 1);
}

// The software device is never lost: a resize restores the device objects
// within the same turn of the loop, and the error box is the only thing that
// may pause between turns.
TEST_F(CD3DScreensaverTest, AResizeRestoresTheDeviceObjectsWithoutWaiting) {
  auto* backEnd = new savertest::CaptureBackEnd(640, 480, 4);
  backEnd->QueueEvent(2, {WindowEvent::Kind::resized, 0, 800, 600});
  CountingSaver saver(backEnd);
  int waits = 0;
  saver.SetIdleWait([&] { ++waits; });
  EXPECT_EQ(saver.RunMode(SaverMode::test), 0u);
  EXPECT_EQ(saver.restores, 2);
  EXPECT_EQ(saver.invalidates, 2);  // at the resize and at the end
  EXPECT_EQ(saver.renders, 4);
  EXPECT_EQ(backEnd->PictureWidth(), 800u);
  EXPECT_EQ(waits, 0);
}

// A device that cannot be made puts the saver into error mode: the bouncing
// box with the error's text, nothing rendered, cleanup still done.
TEST_F(CD3DScreensaverTest, ADeviceThatCannotBeMadeShowsTheBouncingErrorBox) {
  auto* backEnd = new savertest::CaptureBackEnd(640, 480, 12);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> boxCorners;
  backEnd->onPresent = [&](std::uint64_t, const platform::RenderDevice& device) {
    // The box's top-left corner: the first white pixel in reading order.
    for (std::uint32_t y = 0; y < device.Height(); ++y) {
      for (std::uint32_t x = 0; x < device.Width(); ++x) {
        if (device.PixelARGB(x, y) == 0xFFFFFFFF) {
          boxCorners.emplace_back(x, y);
          return;
        }
      }
    }
    boxCorners.emplace_back(9999, 9999);
  };
  CountingSaver saver(backEnd);
  saver.refuseMode = true;
  int waits = 0;
  saver.SetIdleWait([&] { ++waits; });
  EXPECT_EQ(saver.RunMode(SaverMode::full), saver_result::createDeviceFailed);
  EXPECT_TRUE(saver.IsErrorMode());
  EXPECT_EQ(saver.renders, 0);
  EXPECT_EQ(saver.finalCleanups, 1);
  EXPECT_EQ(waits, 12);
  ASSERT_EQ(boxCorners.size(), 12u);
  // Centred at first (300 by 150, inside its black frame), then moving right
  // and down at a tenth and a twentieth of the screen a second.
  EXPECT_EQ(boxCorners[0], std::make_pair(171u, 166u));
  EXPECT_GT(boxCorners[11].first, boxCorners[0].first);
  EXPECT_GT(boxCorners[11].second, boxCorners[0].second);
  std::string text;
  EXPECT_TRUE(saver.GetTextForError(saver_result::createDeviceFailed, text));
  EXPECT_EQ(text, "Could not create the Direct3D device.");
  EXPECT_FALSE(saver.GetTextForError(saver_result::deviceObjectsFailed, text));
  EXPECT_EQ(text, "There was an unspecified problem with this screen saver.");
}

TEST_F(CD3DScreensaverTest, ScreenSettingsApplyOnlyToTheAdapterTheyWereStoredFor) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> adapterId;  // empty: no value
    bool modeApplies;
  };
  const std::vector<Case> cases = {
      {"no adapter id", {}, true},
      {"this adapter", {0x47, 0x6C, 0x69, 0x6D, 0x6D, 0x65, 0x72, 0x62, 0x6F, 0x78, 0x20, 0x53, 0x57, 0x20, 0x52, 0x44},
       true},
      {"another graphics card", std::vector<std::uint8_t>(16, 0xAB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegistryStore store;
    const std::string key = "Software\\Test Saver\\Screen 1";
    const auto root = platform::RegistryRoot::current_user;
    store.Set(root, "Software\\Test Saver", "AllScreensSame", std::uint32_t{1});
    store.Set(root, key, "Width", std::uint32_t{800});
    store.Set(root, key, "Height", std::uint32_t{600});
    store.Set(root, key, "Format", std::uint32_t{22});
    if (!c.adapterId.empty()) store.Set(root, key, "Adapter ID", c.adapterId);
    ASSERT_EQ(store.Save(dir_ / "registry.ini"), Status::ok);

    auto* backEnd = new savertest::CaptureBackEnd(1024, 768, 2);
    CountingSaver saver(backEnd);
    EXPECT_EQ(saver.RunMode(SaverMode::full), 0u);
    EXPECT_TRUE(saver.AllScreensSame());
    // Full screen draws the stored mode when it applies, else the desktop's size.
    EXPECT_EQ(saver.deviceWidth, c.modeApplies ? 800u : 1024u);
    EXPECT_EQ(backEnd->PictureWidth(), c.modeApplies ? 800u : 1024u);
  }
}

// Three monitors side by side, the second one's choice "Leave Black".
std::vector<platform::ScreenArea> ThreeMonitors() {
  return {{0, 0, 640, 480, "left"}, {640, 0, 800, 600, "middle"}, {1440, 0, 1024, 768, "right"}};
}

std::vector<platform::ScreenArea> TwoMonitors() {
  std::vector<platform::ScreenArea> monitors = ThreeMonitors();
  monitors.pop_back();
  return monitors;
}

// Full screen over several monitors: a window (screen) each, a render unit
// on every monitor that shows the saver, black on a monitor left black; a
// saver that keeps to one screen shows itself on the first monitor only.
TEST_F(CD3DScreensaverTest, FullScreenCoversEveryMonitorAndLeavesBlackOnesBlack) {
  constexpr std::uint32_t kPicture = 0x204060;
  struct Case {
    const char* name;
    bool oneScreenOnly;
    std::array<bool, 3> showsSaver;
  };
  const Case cases[] = {
      {"a unit on each monitor", false, {true, false, true}},
      {"one screen only", true, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegistryStore store;
    store.Set(platform::RegistryRoot::current_user, "Software\\Test Saver\\Screen 2", "Leave Black", std::uint32_t{1});
    ASSERT_EQ(store.Save(dir_ / "registry.ini"), Status::ok);
    auto* backEnd = new savertest::CaptureBackEnd(640, 480, 3);
    backEnd->screens = ThreeMonitors();
    CountingSaver saver(backEnd);
    if (c.oneScreenOnly) saver.KeepToOneScreen();
    EXPECT_EQ(saver.RunMode(SaverMode::full), 0u);
    ASSERT_EQ(saver.Monitors().size(), 3u);
    EXPECT_EQ(saver.Monitors()[2].x, 1440);
    EXPECT_EQ(saver.Monitors()[2].monitorText, "right");
    const int units = static_cast<int>(std::count(c.showsSaver.begin(), c.showsSaver.end(), true));
    EXPECT_EQ(saver.renders, 3 * units);
    for (std::size_t screen = 0; screen < 3; ++screen) {
      SCOPED_TRACE(screen);
      // Every screen shows each frame, at its monitor's own size (Automatic).
      EXPECT_EQ(backEnd->ScreenPresents(screen), 3u);
      EXPECT_EQ(backEnd->ScreenWidth(screen), ThreeMonitors()[screen].width);
      EXPECT_EQ(backEnd->ScreenPixel(screen, 100, 100), c.showsSaver[screen] ? kPicture : 0x000000u);
    }
  }
}

// Error mode over several monitors: the bouncing box on each of them, each
// centred in its own monitor.
TEST_F(CD3DScreensaverTest, TheErrorBoxBouncesOnEveryMonitor) {
  auto* backEnd = new savertest::CaptureBackEnd(640, 480, 2);
  backEnd->screens = ThreeMonitors();
  CountingSaver saver(backEnd);
  saver.refuseMode = true;
  EXPECT_EQ(saver.RunMode(SaverMode::full), saver_result::createDeviceFailed);
  for (std::size_t screen = 0; screen < 3; ++screen) {
    SCOPED_TRACE(screen);
    const platform::ScreenArea area = ThreeMonitors()[screen];
    EXPECT_EQ(backEnd->ScreenWidth(screen), area.width);
    EXPECT_GT(backEnd->ScreenCount(screen, 0xFFFFFF), 30'000u);  // most of the 300 by 150 box
    EXPECT_EQ(backEnd->ScreenPixel(screen, area.width / 2, area.height / 2 - 60), 0xFFFFFFu);
    EXPECT_EQ(backEnd->ScreenPixel(screen, 10, 10), 0x000000u);
  }
}

// The settings see the desktop's monitors: an adapter record and a
// "Screen <n>" key each, read back as written; several adapters choose the
// dialog of several monitors unless the saver keeps to one screen.
TEST_F(CD3DScreensaverTest, ScreenSettingsOfSeveralMonitorsGoThroughTheRegistry) {
  platform::SaverCommandLine config;
  config.mode = SaverMode::config;
  {
    CountingSaver saver(nullptr);
    saver.SetDisplayLister(TwoMonitors);
    saver.Create(config);  // Run would free the adapter records
    ASSERT_EQ(saver.Adapters().size(), 2u);
    ASSERT_EQ(saver.Monitors().size(), 2u);
    EXPECT_TRUE(saver.UsesSeveralMonitorsDialog());
    // Each adapter's modes come from its own monitor.
    EXPECT_EQ(saver.Adapters()[0].desktopMode.width, 640u);
    EXPECT_EQ(saver.Adapters()[1].desktopMode.width, 800u);
    EXPECT_EQ(saver.Adapters()[1].devices[0].modes.back().width, 800u);
    EXPECT_EQ(saver.Monitors()[1].adapterIndex, 1u);
    EXPECT_EQ(saver.Adapters()[1].monitorIndex, 1u);
    saver.Adapters()[0].leaveBlack = true;
    saver.Adapters()[1].preferredWidth = 640;
    saver.Adapters()[1].preferredHeight = 480;
    saver.Adapters()[1].preferredFormat = 22;
    saver.Adapters()[1].disableHardware = true;
    saver.AllScreensSameFlag() = true;
    ASSERT_EQ(saver.WriteScreenSettings(), Status::ok);
  }
  platform::RegistryStore store;
  ASSERT_EQ(store.Load(dir_ / "registry.ini"), Status::ok);
  const auto root = platform::RegistryRoot::current_user;
  EXPECT_NE(store.Find(root, "Software\\Test Saver\\Screen 1", "Leave Black"), nullptr);
  EXPECT_NE(store.Find(root, "Software\\Test Saver\\Screen 2", "Width"), nullptr);
  EXPECT_EQ(store.Find(root, "Software\\Test Saver\\Screen 3", "Width"), nullptr);

  CountingSaver saver(nullptr);
  saver.SetDisplayLister(TwoMonitors);
  saver.KeepToOneScreen();
  saver.Create(config);
  EXPECT_FALSE(saver.UsesSeveralMonitorsDialog());
  ASSERT_EQ(saver.Adapters().size(), 2u);
  EXPECT_TRUE(saver.AllScreensSame());
  EXPECT_TRUE(saver.Adapters()[0].leaveBlack);
  EXPECT_EQ(saver.Adapters()[0].preferredWidth, 0u);
  EXPECT_FALSE(saver.Adapters()[1].leaveBlack);
  EXPECT_TRUE(saver.Adapters()[1].disableHardware);
  EXPECT_EQ(saver.Adapters()[1].preferredWidth, 640u);
  EXPECT_EQ(saver.Adapters()[1].preferredHeight, 480u);
  EXPECT_EQ(saver.Adapters()[1].preferredFormat, 22u);
}

}  // namespace
