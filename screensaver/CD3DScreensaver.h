#pragma once
// The screensaver framework: turns the command line into a mode, opens the
// saver's window (or the headless output) through a back end, lists what the
// software render device offers, runs the message and render loop on one
// thread, decides when the saver ends (keys, mouse, deactivation, a closed
// window, the system about to suspend), and, when the device cannot be used, shows a bouncing box with an
// error text instead of the picture. The application derives from it and
// fills in the scene operations.
//
// The render device is the software one of platform/screen: one adapter per
// monitor, each with one device ("SW"), whose display modes are the
// monitor's (or the window's) size and the standard sizes that fit inside
// it, all X8R8G8B8. Such a device is never lost, so the loop never waits
// for a reset: a resized window invalidates and restores the device objects
// at once. Full screen covers every monitor the back end shows, each with a
// window of its own; a monitor without a render unit shows black.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen/SaverCommandLine.h"
#include "platform/screen/ScreenBackEnd.h"

namespace platform {
class GlyphSheet;
class RenderDevice;
class SuspendWatch;
}  // namespace platform

// Result codes of the framework, numbered as the saver reports them.
namespace saver_result {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t fail = 0x80004005;
inline constexpr std::uint32_t outOfMemory = 0x8007000E;
inline constexpr std::uint32_t noDirect3D = 0x82000001;
inline constexpr std::uint32_t noCompatibleDevices = 0x82000003;
inline constexpr std::uint32_t noHardwareDevice = 0x82000005;
inline constexpr std::uint32_t deviceObjectsFailed = 0x8200000D;
inline constexpr std::uint32_t createDeviceFailed = 0x8200000E;
inline constexpr std::uint32_t noPreview = 0x8200000F;
inline constexpr std::uint32_t outOfVideoMemory = 0x8876017C;
}  // namespace saver_result

// One display mode of the device: size, format and depth format.
struct ModeRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t behaviour = 0;
  std::uint32_t depthFormat = 0;
};

struct DeviceRecord {
  std::uint32_t type = 3;  // 1 HAL, 2 reference, 3 software
  std::string name;        // "HAL", "SW" or "REF"
  bool canDoWindowed = false;
  std::vector<ModeRecord> modes;
  std::uint32_t currentMode = 0xFFFF;
  bool windowed = false;
};

struct AdapterRecord {
  std::uint32_t monitorIndex = 0xFFFFFFFF;
  std::string description;
  std::array<std::uint8_t, 16> deviceId{};  // the adapter's device GUID
  ModeRecord desktopMode;
  std::vector<DeviceRecord> devices;
  bool hasHAL = false, hasUsableHAL = false, hasSoftware = false, hasUsableSoftware = false;
  // The user's (or remembered) mode; width 0 = Automatic.
  std::uint32_t preferredWidth = 0, preferredHeight = 0, preferredFormat = 0;
  bool leaveBlack = false;
  bool disableHardware = false;
  std::uint32_t currentDevice = 0xFFFF;
};

struct MonitorRecord {
  std::string deviceText;
  std::string monitorText;
  int x = 0, y = 0;  // the screen rectangle in desktop pixels
  std::uint32_t width = 0, height = 0;
  std::uint32_t adapterIndex = 0xFFFFFFFF;
  // The error box: position, size and velocity in pixels (per second).
  float boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0, boxVx = 0, boxVy = 0;
};

struct RenderUnit {
  std::uint32_t adapterIndex = 0;
  std::uint32_t monitorIndex = 0;
  std::uint32_t deviceType = 3;
  std::uint32_t behaviour = 0x20;  // software vertex processing
  std::unique_ptr<platform::RenderDevice> device;
  std::uint32_t depthFormat = 0;
  // The presentation interval: wait for the vertical retrace (the
  // VerticalSync setting), else show each frame at once.
  bool verticalSync = false;
  bool objectsInitialised = false;
  bool objectsRestored = false;
  std::string deviceText;
  std::string frameText;
};

class CD3DScreensaver {
 public:
  // Nanoseconds of a monotonic clock.
  using Clock = std::function<std::int64_t()>;
  // Opens the back end for the mode; null, with the reason, when it cannot.
  using BackEndFactory =
      std::function<std::unique_ptr<platform::ScreenBackEnd>(const platform::SaverCommandLine&, std::string&)>;
  // Where message boxes go: their caption and text.
  using MessageBox = std::function<void(const std::string& caption, const std::string& text)>;
  // The desktop's monitors, for the settings, which open no back end.
  using DisplayLister = std::function<std::vector<platform::ScreenArea>()>;

  static constexpr std::size_t kMaxMonitors = 9;
  static constexpr std::uint32_t kDepthFormatD16 = 80;
  // The one-frame step of the frame clock of headless runs (1/50 s).
  static constexpr std::int64_t kFrameClockStep = 20'000'000;

  CD3DScreensaver();
  virtual ~CD3DScreensaver();
  CD3DScreensaver(const CD3DScreensaver&) = delete;
  CD3DScreensaver& operator=(const CD3DScreensaver&) = delete;

  // The framework's one instance, or null.
  static CD3DScreensaver* Instance();

  // Before Create: how the back end is opened (by default the SDL window),
  // the clock (by default the steady clock; with `frameClock` time moves
  // exactly 1/50 s per loop turn), the message boxes (by default standard
  // error) and the idle pause of error mode (none by default).
  void SetBackEndFactory(BackEndFactory factory) { backEndFactory_ = std::move(factory); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void UseFrameClock() { frameClock_ = true; }
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  void SetIdleWait(std::function<void()> wait) { idleWait_ = std::move(wait); }
  // Without one the settings see a single 640 by 480 monitor.
  void SetDisplayLister(DisplayLister lister) { displayLister_ = std::move(lister); }
  // The system's suspend announcements, collected once per turn of the
  // saver's loop: each one interrupts the saver as a suspend message would.
  void WatchSuspend(std::unique_ptr<platform::SuspendWatch> watch);

  // The mode's windows and the device list; failures set the error mode.
  virtual std::uint32_t Create(const platform::SaverCommandLine& line);
  // The mode's work; then the adapter records go. The result is the first
  // failure of the run (ok when there was none).
  virtual std::uint32_t Run();
  virtual void DoConfig() {}
  virtual void ReadSettings() {}
  // Draws the error box with its text over black (error mode).
  virtual void DoPaint();
  // One message of the saver window.
  virtual void SaverProc(const platform::WindowEvent& event);
  virtual void UpdateDeviceStats();
  virtual void UpdateFrameStats();
  // The text of `code`; false for the default (unspecified problem) text.
  virtual bool GetTextForError(std::uint32_t code, std::string& text) const;
  virtual void SetDevice(std::uint32_t /*unit*/) {}
  virtual std::uint32_t RegisterSoftwareDevice() { return saver_result::ok; }
  virtual std::uint32_t ConfirmDevice(std::uint32_t /*behaviour*/, std::uint32_t /*format*/) {
    return saver_result::ok;
  }
  virtual std::uint32_t ConfirmMode(platform::RenderDevice& /*device*/) { return saver_result::ok; }
  virtual std::uint32_t OneTimeSceneInit() { return saver_result::ok; }
  virtual std::uint32_t InitDeviceObjects() { return saver_result::ok; }
  virtual std::uint32_t RestoreDeviceObjects() { return saver_result::ok; }
  virtual std::uint32_t FrameMove() { return saver_result::ok; }
  virtual std::uint32_t Render() { return saver_result::ok; }
  virtual std::uint32_t InvalidateDeviceObjects() { return saver_result::ok; }
  virtual std::uint32_t DeleteDeviceObjects() { return saver_result::ok; }
  virtual std::uint32_t FinalCleanup() { return saver_result::ok; }

  platform::SaverMode Mode() const { return mode_; }
  bool IsErrorMode() const { return errorMode_; }
  std::uint32_t ErrorCode() const { return errorCode_; }
  bool IsPlayMode() const { return playMode_; }
  // Seconds since the saver started (application time) and since the last frame.
  float Time() const { return time_; }
  float ElapsedTime() const { return elapsedTime_; }
  float FramesPerSecond() const { return fps_; }
  const std::string& DeviceStatsText() const { return deviceStats_; }
  const std::string& FrameStatsText() const { return frameStats_; }
  const std::vector<AdapterRecord>& Adapters() const { return adapters_; }
  std::vector<AdapterRecord>& Adapters() { return adapters_; }
  const std::vector<MonitorRecord>& Monitors() const { return monitors_; }
  bool AllScreensSame() const { return allScreensSame_; }
  // The Display Settings dialog edits the flag in place.
  bool& AllScreensSameFlag() { return allScreensSame_; }
  // The Display Settings dialog of several monitors (a tab each) is for more
  // than one adapter when the saver does not keep to one screen.
  bool UsesSeveralMonitorsDialog() const { return adapters_.size() > 1 && !oneScreenOnly_; }
  const std::vector<RenderUnit>& RenderUnits() const { return renderUnits_; }
  platform::ScreenBackEnd* BackEnd() const { return backEnd_.get(); }
  // The device of the current render unit; null outside a unit's step.
  platform::RenderDevice* CurrentDevice() const { return currentDevice_; }
  std::int64_t Now() const;

  // Reads the per-monitor display choices kept under the registry path.
  void ReadScreenSettings();
  // Stores them there: "AllScreensSame" and a "Screen <n>" key per monitor
  // that has an adapter. The registry file is rewritten whole through a
  // temporary file; error_saving_file when that fails.
  Status WriteScreenSettings() const;

 protected:
  // Error mode with `code`; the loop shows the error box from then on.
  void SetErrorMode(std::uint32_t code);
  // Error mode with a text of the application's own in the error box.
  void SetErrorText(const std::string& text);
  // A message box with `caption` (the window title when empty).
  void ShowMessageBox(const std::string& text, const std::string& caption = {});

  platform::SaverMode mode_ = platform::SaverMode::config;
  std::string windowTitle_ = "Glimmerbox";
  std::string registryPath_;
  bool useDepthBuffer_ = false;
  bool oneScreenOnly_ = false;
  bool playMode_ = false;

 private:
  std::uint32_t CreateSaverWindow(const platform::SaverCommandLine& line);
  std::uint32_t BuildDeviceList();
  std::uint32_t DoSaver();
  void Initialize3DEnvironment();
  std::uint32_t CreateRenderUnit(RenderUnit& unit, bool windowed);
  void SelectRenderUnit(std::size_t index);
  void Render3DEnvironment();
  void ResetRenderUnits();
  void Cleanup3DEnvironment();
  void InterruptSaver();
  void EndSaver();
  void UpdateErrorBox();
  std::size_t ChooseAdapter() const;
  platform::RenderDevice& ScreenDevice(std::size_t screen);

  BackEndFactory backEndFactory_;
  Clock clock_;
  bool frameClock_ = false;
  std::int64_t frameClockNow_ = 0;
  MessageBox messageBox_;
  std::function<void()> idleWait_;
  DisplayLister displayLister_;
  std::unique_ptr<platform::SuspendWatch> suspendWatch_;

  std::unique_ptr<platform::ScreenBackEnd> backEnd_;
  bool windowed_ = false;
  bool errorMode_ = false;
  std::uint32_t errorCode_ = saver_result::ok;
  std::uint32_t firstFailure_ = saver_result::ok;
  std::string errorText_;
  // Why the back end could not be opened, as it said (empty when it opened).
  std::string windowFailure_;
  bool allScreensSame_ = false;
  std::vector<MonitorRecord> monitors_;
  std::vector<AdapterRecord> adapters_;
  std::vector<RenderUnit> renderUnits_;
  platform::RenderDevice* currentDevice_ = nullptr;
  // Black (or the error box) on screen 0, and on each further screen.
  std::unique_ptr<platform::RenderDevice> errorDevice_;
  std::vector<std::unique_ptr<platform::RenderDevice>> otherScreens_;
  std::unique_ptr<platform::GlyphSheet> errorFont_;
  bool quit_ = false;
  std::uint32_t mouseMoves_ = 0;
  int lastMouseX_ = -1, lastMouseY_ = -1;

  // The saver timer: application time from the start of DoSaver.
  std::int64_t timerBase_ = 0;
  std::int64_t lastElapsed_ = 0;
  std::int64_t lastErrorBoxTime_ = -1;
  float time_ = 0, elapsedTime_ = 0, fps_ = 0;
  std::int64_t statsTime_ = -1;
  std::uint32_t statsFrames_ = 0;
  std::string deviceStats_;
  std::string frameStats_;
};
