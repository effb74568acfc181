#include "platform/screen/DisplayList.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

namespace {

std::vector<ScreenArea> RandrMonitors() {
  std::vector<ScreenArea> areas;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return areas;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return areas;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Monitors came with RandR 1.5.
  if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
      const XRRMonitorInfo& monitor = monitors[i];
      if (monitor.width <= 0 || monitor.height <= 0) continue;
      ScreenArea area{monitor.x, monitor.y, static_cast<std::uint32_t>(monitor.width),
                      static_cast<std::uint32_t>(monitor.height), {}};
      if (char* atom = XGetAtomName(display, monitor.name)) {
        area.name = atom;
        XFree(atom);
      }
      // The primary monitor leads, as it does on the desktop's own lists.
      if (monitor.primary) areas.insert(areas.begin(), std::move(area));
      else areas.push_back(std::move(area));
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  XCloseDisplay(display);
  return areas;
}

std::vector<ScreenArea> SdlDisplays() {
  std::vector<ScreenArea> areas;
  // SDL is started only for the question when nothing else runs it.
  const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
  if (started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return areas;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) continue;
    const char* displayName = SDL_GetDisplayName(i);
    areas.push_back({bounds.x, bounds.y, static_cast<std::uint32_t>(bounds.w), static_cast<std::uint32_t>(bounds.h),
                     displayName != nullptr ? displayName : ""});
  }
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return areas;
}

}  // namespace

std::string NoDisplayReason(std::string_view what) {
  std::string reason = "no display to show " + std::string(what) + " on";
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x11 != nullptr && *x11 != '\0') return reason + " (the display " + x11 + " cannot be opened)";
  if (wayland != nullptr && *wayland != '\0') return reason + " (the Wayland display " + wayland + " cannot be opened)";
  return reason + " (is DISPLAY set?)";
}

std::vector<ScreenArea> ListDisplays(std::size_t limit) {
  std::vector<ScreenArea> areas = RandrMonitors();
  if (areas.empty()) areas = SdlDisplays();
  if (areas.size() > limit) areas.resize(limit);
  return areas;
}

}  // namespace platform
