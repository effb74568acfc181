#include "screensaver/CD3DScreensaver.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "foundation/GlimmyLog.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "platform/RegistryStore.h"
#include "platform/screen/FontFace.h"
#include "platform/screen/GlyphSheet.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SuspendWatch.h"
#include "platform/screen/TextureFormat.h"

using platform::RenderDevice;
using platform::SaverMode;
using platform::WindowEvent;

namespace {

CD3DScreensaver* g_instance = nullptr;

constexpr std::uint32_t kFormatX8R8G8B8 = static_cast<std::uint32_t>(platform::TextureFormat::X8R8G8B8);
constexpr std::uint32_t kSoftwareVertexProcessing = 0x20;
constexpr std::uint32_t kSoftwareDevice = 3;
constexpr std::uint32_t kMinimumModeWidth = 640;
constexpr std::uint32_t kMinimumModeHeight = 400;
constexpr std::size_t kMaxModes = 99;
// The software renderer's device identifier: the same on every machine, so a
// mode stored for it always applies to it.
constexpr std::array<std::uint8_t, 16> kSoftwareDeviceId{0x47, 0x6C, 0x69, 0x6D, 0x6D, 0x65, 0x72, 0x62,
                                                         0x6F, 0x78, 0x20, 0x53, 0x57, 0x20, 0x52, 0x44};
// Sizes a display offers besides its own; those that fit inside the desktop
// are the software device's modes.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 10> kStandardSizes{{{640, 480},
                                                                                   {800, 600},
                                                                                   {1024, 768},
                                                                                   {1280, 720},
                                                                                   {1280, 800},
                                                                                   {1280, 1024},
                                                                                   {1366, 768},
                                                                                   {1600, 900},
                                                                                   {1920, 1080},
                                                                                   {2560, 1440}}};
constexpr std::uint32_t kErrorBoxWidth = 300;
constexpr std::uint32_t kErrorBoxHeight = 150;
constexpr std::uint32_t kWindowColour = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;

struct ErrorText {
  std::uint32_t code;
  const char* text;
};
constexpr std::array kErrorTexts{
    ErrorText{saver_result::noDirect3D,
              "Direct3D 8.0 could not be initialized.  Please install the latest version of DirectX."},
    ErrorText{saver_result::noCompatibleDevices, "Could not find any compatible Direct3D devices."},
    ErrorText{saver_result::noHardwareDevice, "No hardware-accelerated Direct3D devices were found."},
    ErrorText{0x82000006,
              "This screen saver requires functionality that is not available on your Direct3D hardware "
              "accelerator."},
    ErrorText{0x82000007, "Could not initialize the screen saver."},
    ErrorText{0x82000009,
              "This screen saver requires functionality that is not available on your Direct3D hardware "
              "accelerator with the current desktop display settings."},
    ErrorText{0x8200000B, "Could not load required media."},
    ErrorText{0x8200000C, "Could not reset the Direct3D device."},
    ErrorText{saver_result::createDeviceFailed, "Could not create the Direct3D device."},
    ErrorText{saver_result::noPreview, "No preview available"},
    ErrorText{saver_result::outOfMemory, "Not enough memory."},
    ErrorText{saver_result::outOfVideoMemory, "Not enough video memory."},
};
constexpr const char* kUnspecifiedProblem = "There was an unspecified problem with this screen saver.";

bool IsWindowedMode(SaverMode mode) { return mode == SaverMode::preview || mode == SaverMode::test; }

// A rectangle of one colour, in device pixels.
void FillRect(RenderDevice& device, float left, float top, float right, float bottom, std::uint32_t colour) {
  const platform::TransformedVertex corners[4] = {{left, bottom, 0.5f, 1, colour, 0, 0},
                                                  {left, top, 0.5f, 1, colour, 0, 0},
                                                  {right, bottom, 0.5f, 1, colour, 0, 0},
                                                  {right, top, 0.5f, 1, colour, 0, 0}};
  const platform::TransformedVertex triangles[6] = {corners[0], corners[1], corners[2],
                                                    corners[3], corners[2], corners[1]};
  device.SetTexture(nullptr);
  device.SetRenderState(platform::RenderState::alphaBlendEnable, 0);
  device.SetRenderState(platform::RenderState::alphaTestEnable, 0);
  device.DrawTriangleList(triangles);
}

// `text` broken at blanks into lines no wider than `width` pixels.
std::vector<std::string> WrapText(const platform::GlyphSheet& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && font.TextWidth(candidate) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The software renderer as the adapter of a monitor of the given size: one
// device, whose modes are the monitor's size and the standard sizes that
// fit inside it.
AdapterRecord MakeSoftwareAdapter(std::uint32_t desktopWidth, std::uint32_t desktopHeight, bool useDepthBuffer) {
  AdapterRecord adapter;
  adapter.description = "Glimmerbox software renderer";
  adapter.deviceId = kSoftwareDeviceId;
  adapter.desktopMode = {desktopWidth, desktopHeight, kFormatX8R8G8B8, 0, 0};

  DeviceRecord device;
  device.type = kSoftwareDevice;
  device.name = "SW";
  const std::uint32_t depthFormat = useDepthBuffer ? CD3DScreensaver::kDepthFormatD16 : 0;
  // The desktop's own size is always a mode: the window lives there.
  device.modes.push_back({desktopWidth, desktopHeight, kFormatX8R8G8B8, kSoftwareVertexProcessing, depthFormat});
  for (const auto& [width, height] : kStandardSizes) {
    if (width < kMinimumModeWidth || height < kMinimumModeHeight) continue;
    if (width > desktopWidth || height > desktopHeight) continue;
    if (width == desktopWidth && height == desktopHeight) continue;
    if (device.modes.size() >= kMaxModes) break;
    device.modes.push_back({width, height, kFormatX8R8G8B8, kSoftwareVertexProcessing, depthFormat});
  }
  std::sort(device.modes.begin(), device.modes.end(), [](const ModeRecord& a, const ModeRecord& b) {
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    return a.format > b.format;
  });
  // The default mode: the first 640 by 480 one, else mode 0.
  device.currentMode = 0;
  for (std::size_t i = 0; i < device.modes.size(); ++i) {
    if (device.modes[i].width == 640 && device.modes[i].height == 480) {
      device.currentMode = static_cast<std::uint32_t>(i);
      break;
    }
  }
  // The desktop format is the device's: it draws in a window too.
  device.canDoWindowed = true;
  device.windowed = true;
  adapter.hasSoftware = true;
  adapter.hasUsableSoftware = !device.modes.empty();
  adapter.devices.push_back(std::move(device));
  adapter.currentDevice = 0;
  return adapter;
}

}  // namespace

CD3DScreensaver::CD3DScreensaver() : clock_(ScopedTimer::SteadyNanoseconds) { g_instance = this; }

CD3DScreensaver::~CD3DScreensaver() {
  if (g_instance == this) g_instance = nullptr;
}

CD3DScreensaver* CD3DScreensaver::Instance() { return g_instance; }

void CD3DScreensaver::WatchSuspend(std::unique_ptr<platform::SuspendWatch> watch) { suspendWatch_ = std::move(watch); }

std::int64_t CD3DScreensaver::Now() const { return frameClock_ ? frameClockNow_ : clock_(); }

void CD3DScreensaver::SetErrorMode(std::uint32_t code) {
  errorMode_ = true;
  errorCode_ = code;
  if (firstFailure_ == saver_result::ok) firstFailure_ = code;
}

void CD3DScreensaver::SetErrorText(const std::string& text) {
  errorText_ = text;
  SetErrorMode(saver_result::fail);
}

void CD3DScreensaver::ShowMessageBox(const std::string& text, const std::string& caption) {
  const std::string& shownCaption = caption.empty() ? windowTitle_ : caption;
  if (messageBox_) {
    messageBox_(shownCaption, text);
  } else {
    std::cerr << shownCaption << ": " << text << std::endl;
  }
}

std::uint32_t CD3DScreensaver::Create(const platform::SaverCommandLine& line) {
  mode_ = line.mode;
  if (mode_ == SaverMode::preview || mode_ == SaverMode::full || mode_ == SaverMode::test) {
    const std::uint32_t created = CreateSaverWindow(line);
    if (created != saver_result::ok) SetErrorMode(created);
  }
  std::uint32_t result = RegisterSoftwareDevice();
  if (result == saver_result::ok) result = BuildDeviceList();
  if (result == saver_result::ok) {
    const bool usable = std::any_of(adapters_.begin(), adapters_.end(), [](const AdapterRecord& adapter) {
      return adapter.hasUsableHAL || adapter.hasUsableSoftware;
    });
    if (usable) {
      ReadSettings();
      return saver_result::ok;
    }
    result = saver_result::noCompatibleDevices;
  }
  SetErrorMode(result);
  return saver_result::ok;
}

std::uint32_t CD3DScreensaver::CreateSaverWindow(const platform::SaverCommandLine& line) {
  std::string reason;
  if (backEndFactory_) backEnd_ = backEndFactory_(line, reason);
  if (!backEnd_) {
    GlimmyLog::Instance().Log(0, "[SCRN] No saver window: " + reason);
    windowFailure_ = reason;
    return saver_result::fail;
  }
  windowed_ = IsWindowedMode(mode_);
  return saver_result::ok;
}

std::uint32_t CD3DScreensaver::BuildDeviceList() {
  adapters_.clear();
  monitors_.clear();
  // The monitors the back end shows (one window, or one per monitor in full
  // screen); the settings, which open no window, ask the desktop. When
  // nothing answers the desktop is taken as the smallest size the saver
  // runs at.
  std::vector<platform::ScreenArea> screens;
  if (backEnd_)
    screens = backEnd_->Screens();
  else if (displayLister_)
    screens = displayLister_();
  if (screens.empty()) screens.push_back({0, 0, kMinimumModeWidth, 480, {}});
  if (screens.size() > kMaxMonitors) screens.resize(kMaxMonitors);

  for (std::size_t index = 0; index < screens.size(); ++index) {
    const platform::ScreenArea& screen = screens[index];
    adapters_.push_back(MakeSoftwareAdapter(screen.width, screen.height, useDepthBuffer_));
    AdapterRecord& adapter = adapters_.back();
    adapter.monitorIndex = static_cast<std::uint32_t>(index);
    MonitorRecord monitor;
    monitor.deviceText = adapter.description;
    monitor.monitorText = screen.name.empty() ? "Default monitor" : screen.name;
    monitor.x = screen.x;
    monitor.y = screen.y;
    monitor.width = screen.width;
    monitor.height = screen.height;
    monitor.adapterIndex = static_cast<std::uint32_t>(index);
    monitors_.push_back(monitor);
  }
  return saver_result::ok;
}

void CD3DScreensaver::ReadScreenSettings() {
  platform::RegistryStore store;
  if (store.Load(platform::RegistryStore::DefaultPath()) != Status::ok) return;
  const platform::RegistryRoot root = platform::RegistryRoot::current_user;
  if (const auto* value = store.Find(root, registryPath_, "AllScreensSame")) {
    if (const auto* number = std::get_if<std::uint32_t>(value)) allScreensSame_ = *number != 0;
  }
  const auto readNumber = [&](const std::string& key, const char* name, std::uint32_t& into) {
    if (const auto* value = store.Find(root, key, name)) {
      if (const auto* number = std::get_if<std::uint32_t>(value)) into = *number;
    }
  };
  // A mode stored for another graphics card does not apply: the id read last
  // (from this screen, else from the screen before) must be this adapter's or
  // none at all.
  std::array<std::uint8_t, 16> storedId{};
  for (std::size_t index = 0; index < monitors_.size(); ++index) {
    const MonitorRecord& monitor = monitors_[index];
    if (monitor.adapterIndex >= adapters_.size()) continue;
    AdapterRecord& adapter = adapters_[monitor.adapterIndex];
    const std::string key = registryPath_ + "\\Screen " + std::to_string(index + 1);
    if (const auto* value = store.Find(root, key, "Adapter ID")) {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(value);
      if (bytes && bytes->size() == storedId.size()) std::copy(bytes->begin(), bytes->end(), storedId.begin());
    }
    std::uint32_t number = adapter.leaveBlack ? 1 : 0;
    readNumber(key, "Leave Black", number);
    adapter.leaveBlack = number != 0;
    const bool noId = std::all_of(storedId.begin(), storedId.end(), [](std::uint8_t b) { return b == 0; });
    if (storedId != adapter.deviceId && !noId) continue;
    number = adapter.disableHardware ? 1 : 0;
    readNumber(key, "Disable Hardware", number);
    adapter.disableHardware = number != 0;
    readNumber(key, "Width", adapter.preferredWidth);
    readNumber(key, "Height", adapter.preferredHeight);
    readNumber(key, "Format", adapter.preferredFormat);
  }
}

Status CD3DScreensaver::WriteScreenSettings() const {
  const std::filesystem::path file = platform::RegistryStore::DefaultPath();
  if (file.empty()) return Status::error_saving_file;
  platform::RegistryStore store;
  // A file that cannot be read is not overwritten: it may hold other keys.
  if (store.Load(file) != Status::ok) return Status::error_saving_file;
  const platform::RegistryRoot root = platform::RegistryRoot::current_user;
  store.Set(root, registryPath_, "AllScreensSame", std::uint32_t{allScreensSame_ ? 1u : 0u});
  for (std::size_t index = 0; index < monitors_.size(); ++index) {
    const std::uint32_t adapterIndex = monitors_[index].adapterIndex;
    if (adapterIndex == 0xFFFFFFFF || adapterIndex >= adapters_.size()) continue;
    const AdapterRecord& adapter = adapters_[adapterIndex];
    const std::string key = registryPath_ + "\\Screen " + std::to_string(index + 1);
    store.Set(root, key, "Leave Black", std::uint32_t{adapter.leaveBlack ? 1u : 0u});
    store.Set(root, key, "Disable Hardware", std::uint32_t{adapter.disableHardware ? 1u : 0u});
    store.Set(root, key, "Width", adapter.preferredWidth);
    store.Set(root, key, "Height", adapter.preferredHeight);
    store.Set(root, key, "Format", adapter.preferredFormat);
    store.Set(root, key, "Adapter ID", std::vector<std::uint8_t>(adapter.deviceId.begin(), adapter.deviceId.end()));
  }
  return store.Save(file);
}

std::uint32_t CD3DScreensaver::Run() {
  switch (mode_) {
    case SaverMode::config:
      if (errorMode_) {
        std::string text;
        GetTextForError(errorCode_, text);
        ShowMessageBox(text);
      } else {
        DoConfig();
      }
      break;
    case SaverMode::preview:
    case SaverMode::full:
    case SaverMode::test: {
      const std::uint32_t result = DoSaver();
      if (result != saver_result::ok) {
        std::string text;
        GetTextForError(result, text);
        // With no window there is no error box to read: the message names
        // the cause the back end gave (no display, most often), which the
        // unspecified-problem text would hide.
        if (!backEnd_ && !windowFailure_.empty()) text = "The screen saver cannot open its window: " + windowFailure_;
        ShowMessageBox(text);
        if (firstFailure_ == saver_result::ok) firstFailure_ = result;
      }
      break;
    }
    case SaverMode::passwordChange:
      std::cout << platform::kPasswordChangeNotice << std::endl;
      break;
  }
  adapters_.clear();
  return firstFailure_;
}

std::uint32_t CD3DScreensaver::DoSaver() {
  timerBase_ = Now();
  lastElapsed_ = timerBase_;
  if (!backEnd_) return errorCode_ != saver_result::ok ? errorCode_ : saver_result::fail;
  if (!errorMode_) {
    const std::uint32_t initialised = OneTimeSceneInit();
    if (initialised != saver_result::ok) {
      std::string text;
      GetTextForError(initialised, text);
      ShowMessageBox(text);
      return initialised;
    }
    Initialize3DEnvironment();
  }
  quit_ = false;
  while (!quit_) {
    WindowEvent event;
    while (!quit_ && backEnd_->PollEvent(event)) SaverProc(event);
    if (!quit_ && suspendWatch_ && suspendWatch_->TakeRequests() != 0) SaverProc({WindowEvent::Kind::suspend});
    if (quit_) break;
    if (errorMode_) {
      UpdateErrorBox();
      // Only the error box waits between turns: nothing else is drawn.
      if (idleWait_) idleWait_();
    } else {
      Render3DEnvironment();
    }
    if (frameClock_) frameClockNow_ += kFrameClockStep;
  }
  return saver_result::ok;
}

std::size_t CD3DScreensaver::ChooseAdapter() const {
  // The first monitor's adapter with a usable hardware device, else the last
  // one with a usable software device.
  std::size_t chosen = adapters_.size();
  for (const MonitorRecord& monitor : monitors_) {
    if (monitor.adapterIndex >= adapters_.size()) continue;
    const AdapterRecord& adapter = adapters_[monitor.adapterIndex];
    if (adapter.hasUsableHAL) return monitor.adapterIndex;
    if (adapter.hasUsableSoftware) chosen = monitor.adapterIndex;
  }
  return chosen;
}

void CD3DScreensaver::Initialize3DEnvironment() {
  renderUnits_.clear();
  const std::size_t chosen = ChooseAdapter();
  if (!windowed_) {
    if (oneScreenOnly_) {
      for (AdapterRecord& adapter : adapters_) adapter.leaveBlack = true;
      if (chosen < adapters_.size()) adapters_[chosen].leaveBlack = false;
    }
    if (chosen >= adapters_.size()) {
      SetErrorMode(saver_result::noCompatibleDevices);
    } else {
      for (std::size_t index = 0; index < monitors_.size(); ++index) {
        const std::uint32_t adapterIndex = monitors_[index].adapterIndex;
        if (adapterIndex >= adapters_.size()) continue;
        AdapterRecord& adapter = adapters_[adapterIndex];
        if (adapter.disableHardware && !adapter.hasUsableSoftware) adapter.leaveBlack = true;
        if (adapter.leaveBlack || adapter.devices.empty()) continue;
        RenderUnit unit;
        unit.adapterIndex = adapterIndex;
        unit.monitorIndex = static_cast<std::uint32_t>(index);
        if (CreateRenderUnit(unit, false) != saver_result::ok) {
          SetErrorMode(saver_result::createDeviceFailed);
          continue;
        }
        renderUnits_.push_back(std::move(unit));
      }
    }
  } else if (chosen >= adapters_.size()) {
    SetErrorMode(saver_result::createDeviceFailed);
  } else {
    RenderUnit unit;
    unit.adapterIndex = static_cast<std::uint32_t>(chosen);
    unit.monitorIndex = adapters_[chosen].monitorIndex;
    if (CreateRenderUnit(unit, true) != saver_result::ok) {
      SetErrorMode(mode_ == SaverMode::preview ? saver_result::noPreview : saver_result::createDeviceFailed);
    } else {
      renderUnits_.push_back(std::move(unit));
    }
  }
  if (!errorMode_) {
    for (std::size_t index = 0; index < renderUnits_.size(); ++index) {
      SelectRenderUnit(index);
      RenderUnit& unit = renderUnits_[index];
      unit.objectsInitialised = InitDeviceObjects() == saver_result::ok;
      unit.objectsRestored = unit.objectsInitialised && RestoreDeviceObjects() == saver_result::ok;
      if (!unit.objectsRestored) SetErrorMode(saver_result::deviceObjectsFailed);
    }
    UpdateDeviceStats();
  }
  // The windows shown above must not end the saver.
  mouseMoves_ = 0;
}

std::uint32_t CD3DScreensaver::CreateRenderUnit(RenderUnit& unit, bool windowed) {
  AdapterRecord& adapter = adapters_[unit.adapterIndex];
  if (adapter.devices.empty()) return saver_result::fail;
  // The software device is the last (and only) one: there is no hardware to disable.
  adapter.currentDevice = static_cast<std::uint32_t>(adapter.devices.size() - 1);
  DeviceRecord& device = adapter.devices[adapter.currentDevice];
  if (device.modes.empty()) return saver_result::noHardwareDevice;
  std::uint32_t width = backEnd_->Width();
  std::uint32_t height = backEnd_->Height();
  if (!windowed) {
    // The user's mode when the device has it; otherwise (Automatic) the
    // desktop's size. The software device draws the mode's size and the
    // back end scales it to the screen, as a display would show a lower mode.
    device.currentMode = 0xFFFF;
    for (std::size_t i = 0; i < device.modes.size() && adapter.preferredWidth != 0; ++i) {
      const ModeRecord& mode = device.modes[i];
      if (mode.width == adapter.preferredWidth && mode.height == adapter.preferredHeight &&
          mode.format == adapter.preferredFormat) {
        device.currentMode = static_cast<std::uint32_t>(i);
      }
    }
    if (device.currentMode == 0xFFFF) {
      device.currentMode = 0;
      for (std::size_t i = 0; i < device.modes.size(); ++i) {
        if (device.modes[i].width == adapter.desktopMode.width &&
            device.modes[i].height == adapter.desktopMode.height) {
          device.currentMode = static_cast<std::uint32_t>(i);
          break;
        }
      }
    }
    width = device.modes[device.currentMode].width;
    height = device.modes[device.currentMode].height;
  }
  unit.deviceType = device.type;
  unit.behaviour = device.modes[device.currentMode == 0xFFFF ? 0 : device.currentMode].behaviour;
  unit.depthFormat = useDepthBuffer_ ? kDepthFormatD16 : 0;
  unit.verticalSync = SettingsStore::Instance().VerticalSync;
  backEnd_->SetVerticalSync(unit.verticalSync);
  unit.device = std::make_unique<RenderDevice>(width, height);
  if (!windowed && ConfirmMode(*unit.device) != saver_result::ok) {
    unit.device.reset();
    return saver_result::createDeviceFailed;
  }
  return saver_result::ok;
}

void CD3DScreensaver::SelectRenderUnit(std::size_t index) {
  RenderUnit& unit = renderUnits_[index];
  currentDevice_ = unit.device.get();
  deviceStats_ = unit.deviceText;
  frameStats_ = unit.frameText;
  SetDevice(static_cast<std::uint32_t>(index));
}

void CD3DScreensaver::Render3DEnvironment() {
  const std::int64_t now = Now();
  time_ = static_cast<float>(static_cast<double>(now - timerBase_) / 1e9);
  elapsedTime_ = static_cast<float>(static_cast<double>(now - lastElapsed_) / 1e9);
  lastElapsed_ = now;
  FrameMove();
  UpdateFrameStats();
  for (std::size_t index = 0; index < renderUnits_.size(); ++index) {
    if (!renderUnits_[index].device) continue;
    SelectRenderUnit(index);
    Render();
  }
  // All units present after all have drawn, so that the screens change together.
  std::array<bool, kMaxMonitors> presented{};
  for (RenderUnit& unit : renderUnits_) {
    if (!unit.device) continue;
    const std::size_t screen = windowed_ ? 0 : unit.monitorIndex;
    presented[screen] = true;
    if (backEnd_->PresentScreen(screen, *unit.device) != Status::ok && firstFailure_ == saver_result::ok) {
      GlimmyLog::Instance().Log(2, "[D3DS]Error - the frame could not be shown or written");
      firstFailure_ = saver_result::fail;
    }
  }
  // A screen left black still shows (or, headless, counts) its frames.
  const std::size_t screens = windowed_ ? 1 : monitors_.size();
  for (std::size_t screen = 0; screen < screens; ++screen) {
    if (presented[screen]) continue;
    RenderDevice& black = ScreenDevice(screen);
    if (screen == 0) black.Clear(kBlack);  // screen 0's device also shows the error box
    backEnd_->PresentScreen(screen, black);
  }
}

RenderDevice& CD3DScreensaver::ScreenDevice(std::size_t screen) {
  if (screen == 0) {
    if (!errorDevice_) errorDevice_ = std::make_unique<RenderDevice>(backEnd_->Width(), backEnd_->Height());
    return *errorDevice_;
  }
  if (otherScreens_.size() < screen) otherScreens_.resize(screen);
  std::unique_ptr<RenderDevice>& device = otherScreens_[screen - 1];
  if (!device) {
    device =
        std::make_unique<RenderDevice>(std::max(monitors_[screen].width, 1u), std::max(monitors_[screen].height, 1u));
    device->Clear(kBlack);
  }
  return *device;
}

void CD3DScreensaver::ResetRenderUnits() {
  // The software device is never lost: the device objects are invalidated
  // and restored at once for the new size, with no waiting between tries.
  for (std::size_t index = 0; index < renderUnits_.size(); ++index) {
    RenderUnit& unit = renderUnits_[index];
    if (!unit.device) continue;
    SelectRenderUnit(index);
    if (unit.objectsRestored) {
      InvalidateDeviceObjects();
      unit.objectsRestored = false;
    }
    if (windowed_) unit.device->Resize(backEnd_->Width(), backEnd_->Height());
    unit.objectsRestored = RestoreDeviceObjects() == saver_result::ok;
    if (!unit.objectsRestored) SetErrorMode(saver_result::deviceObjectsFailed);
  }
  if (errorDevice_) errorDevice_->Resize(backEnd_->Width(), backEnd_->Height());
  for (MonitorRecord& monitor : monitors_) monitor.boxWidth = 0;  // the error box starts again
}

void CD3DScreensaver::Cleanup3DEnvironment() {
  for (std::size_t index = 0; index < renderUnits_.size(); ++index) {
    RenderUnit& unit = renderUnits_[index];
    SelectRenderUnit(index);
    if (unit.objectsRestored) InvalidateDeviceObjects();
    if (unit.objectsInitialised) DeleteDeviceObjects();
    unit.objectsRestored = unit.objectsInitialised = false;
    unit.device.reset();
  }
  renderUnits_.clear();
  currentDevice_ = nullptr;
}

void CD3DScreensaver::SaverProc(const WindowEvent& event) {
  const bool test = mode_ == SaverMode::test;
  switch (event.kind) {
    case WindowEvent::Kind::keyDown:
      // The hot key is compared whole, so only one without modifiers matches.
      if (static_cast<std::int32_t>(event.virtualKey) == SettingsStore::Instance().HotKey &&
          (mode_ == SaverMode::full || test)) {
        playMode_ = !playMode_;
      } else if (!test && (!playMode_ || event.virtualKey == platform::VK_ESCAPE)) {
        InterruptSaver();
      }
      break;
    case WindowEvent::Kind::mouseMove:
      if (!test && (event.x != lastMouseX_ || event.y != lastMouseY_)) {
        lastMouseX_ = event.x;
        lastMouseY_ = event.y;
        if (++mouseMoves_ > 5) InterruptSaver();
      }
      break;
    case WindowEvent::Kind::buttonDown:
    case WindowEvent::Kind::deactivated:
      if (!test) InterruptSaver();
      break;
    case WindowEvent::Kind::resized:
      ResetRenderUnits();
      break;
    case WindowEvent::Kind::closed:
      EndSaver();
      break;
    case WindowEvent::Kind::suspend:
      // Only a bound password check could hold it up, and that exists only
      // on old versions of the system the saver was first written for: a
      // suspend always interrupts the saver here.
      InterruptSaver();
      break;
  }
}

void CD3DScreensaver::InterruptSaver() {
  if (mode_ == SaverMode::full || mode_ == SaverMode::test) EndSaver();
}

void CD3DScreensaver::EndSaver() {
  if (quit_) return;
  Cleanup3DEnvironment();
  FinalCleanup();
  quit_ = true;
}

void CD3DScreensaver::UpdateErrorBox() {
  if (!renderUnits_.empty()) Cleanup3DEnvironment();
  const std::int64_t now = Now();
  const float step = lastErrorBoxTime_ < 0 ? 0.0f : static_cast<float>(static_cast<double>(now - lastErrorBoxTime_) / 1e9);
  lastErrorBoxTime_ = now;
  if (errorText_.empty()) GetTextForError(errorCode_, errorText_);
  for (std::size_t screen = 0; screen < monitors_.size(); ++screen) {
    if (windowed_ && screen > 0) break;
    MonitorRecord& box = monitors_[screen];
    // Each further monitor has a window of its own in full screen.
    const bool ownWindow = screen > 0;
    const float right = static_cast<float>(ownWindow ? box.width : backEnd_->Width());
    const float bottom = static_cast<float>(ownWindow ? box.height : backEnd_->Height());
    if (box.boxWidth == 0) {
      if (mode_ == SaverMode::preview) {
        box.boxX = box.boxY = 0;
        box.boxWidth = right;
        box.boxHeight = bottom;
        box.boxVx = box.boxVy = 0;
      } else {
        box.boxX = (right - kErrorBoxWidth) / 2;
        box.boxY = (bottom - kErrorBoxHeight) / 2;
        box.boxWidth = kErrorBoxWidth;
        box.boxHeight = kErrorBoxHeight;
        box.boxVx = right / 10;
        box.boxVy = bottom / 20;
      }
    } else if (mode_ != SaverMode::preview) {
      if ((box.boxX + box.boxVx * step + box.boxWidth > right && box.boxVx > 0) ||
          (box.boxX + box.boxVx * step < 0 && box.boxVx < 0)) {
        box.boxVx = -box.boxVx;
      }
      if ((box.boxY + box.boxVy * step + box.boxHeight > bottom && box.boxVy > 0) ||
          (box.boxY + box.boxVy * step < 0 && box.boxVy < 0)) {
        box.boxVy = -box.boxVy;
      }
      box.boxX += box.boxVx * step;
      box.boxY += box.boxVy * step;
    }
  }
  DoPaint();
}

void CD3DScreensaver::DoPaint() {
  if (!errorFont_) errorFont_ = std::make_unique<platform::GlyphSheet>(*platform::OpenScreenFontFace(12));
  const std::size_t screens = windowed_ ? std::min<std::size_t>(monitors_.size(), 1) : monitors_.size();
  if (screens == 0) {
    RenderDevice& device = ScreenDevice(0);
    device.Clear(kBlack);
    backEnd_->Present(device);
    return;
  }
  for (std::size_t screen = 0; screen < screens; ++screen) {
    RenderDevice& device = ScreenDevice(screen);
    device.Clear(kBlack);
    const MonitorRecord& box = monitors_[screen];
    const float left = static_cast<float>(static_cast<int>(box.boxX));
    const float top = static_cast<float>(static_cast<int>(box.boxY));
    const float right = left + static_cast<float>(static_cast<int>(box.boxWidth));
    const float bottom = top + static_cast<float>(static_cast<int>(box.boxHeight));
    FillRect(device, left, top, right, bottom, kBlack);
    FillRect(device, left + 1, top + 1, right - 1, bottom - 1, kWindowColour);
    const std::vector<std::string> lines = WrapText(*errorFont_, errorText_, static_cast<int>(right - left) - 8);
    const float lineHeight = static_cast<float>(errorFont_->LineHeight());
    float y = (top + bottom - lineHeight * static_cast<float>(lines.size())) / 2;
    for (const std::string& line : lines) {
      const float x = (left + right - static_cast<float>(errorFont_->TextWidth(line))) / 2;
      errorFont_->Draw(device, x, y, kBlack, line);
      y += lineHeight;
    }
    backEnd_->PresentScreen(screen, device);
  }
}

bool CD3DScreensaver::GetTextForError(std::uint32_t code, std::string& text) const {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) {
      text = entry.text;
      return true;
    }
  }
  text = kUnspecifiedProblem;
  return false;
}

void CD3DScreensaver::UpdateDeviceStats() {
  for (RenderUnit& unit : renderUnits_) {
    unit.deviceText = unit.deviceType == 1 ? "HAL" : unit.deviceType == 2 ? "REF" : "SW";
    const bool hal = unit.deviceType == 1;
    if ((unit.behaviour & 0x50) == 0x50) {
      unit.deviceText += hal ? " (pure hw vp)" : " (simulated pure hw vp)";
    } else if (unit.behaviour & 0x40) {
      unit.deviceText += hal ? " (hw vp)" : " (simulated hw vp)";
    } else if (unit.behaviour & 0x80) {
      unit.deviceText += hal ? " (mixed vp)" : " (simulated mixed vp)";
    } else {
      unit.deviceText += " (sw vp)";
    }
    if (hal) unit.deviceText += ": " + adapters_[unit.adapterIndex].description;
  }
  if (!renderUnits_.empty()) deviceStats_ = renderUnits_.front().deviceText;
}

void CD3DScreensaver::UpdateFrameStats() {
  const std::int64_t now = Now();
  if (statsTime_ < 0) statsTime_ = now;
  ++statsFrames_;
  const double seconds = static_cast<double>(now - statsTime_) / 1e9;
  if (seconds <= 1.0) return;
  fps_ = static_cast<float>(statsFrames_ / seconds);
  statsFrames_ = 0;
  statsTime_ = now;
  for (RenderUnit& unit : renderUnits_) {
    if (!unit.device) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%.02f fps (%ux%ux%u)", static_cast<double>(fps_), unit.device->Width(),
                  unit.device->Height(), 32u);
    unit.frameText = text;
    if (unit.depthFormat == kDepthFormatD16) unit.frameText += " (D16)";
  }
  if (!renderUnits_.empty()) frameStats_ = renderUnits_.front().frameText;
}
