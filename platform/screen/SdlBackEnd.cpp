#include "platform/screen/SdlBackEnd.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <alsa/asoundlib.h>
#include <unistd.h>
// Xlib's name for its int results; the project's Status is an enum.
#undef Status

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ShellCommand.h"
#include "platform/TemporaryFile.h"
#include "platform/screen/DisplayFaultGuard.h"
#include "platform/screen/DisplayList.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SoundRing.h"

namespace platform {

namespace {

// alsa-lib writes each step of a failed open on standard error (eight lines
// for a machine with no sound card), behind the program's back. SDL loads
// the same library, so this handler takes those reports for it; the failure
// itself still reaches the caller through SDL's error text.
void IgnoreAlsaReport(const char*, int, const char*, int, const char*, ...) {}

// What the X error handlers below say: the program that leads each line,
// and the window another program gave the saver (0: none).
struct XEndReport {
  std::string program;
  unsigned long foreignWindow = 0;
};
XEndReport gXEnd;

// Ends the program for its display, with one line of its own on standard
// error, status 1: the status Xlib's own handlers give. The run ends here
// at once, as a second signal ends it, with nothing more asked of the
// display: no half-written file stays beside its target, and the commands
// that scripts started, with what they left running, end with the saver as
// at any other end of it.
[[noreturn]] void EndForDisplay(const std::string& why) {
  const std::string line = (gXEnd.program.empty() ? std::string() : gXEnd.program + ": ") + why + "\n";
  std::fputs(line.c_str(), stderr);
  StopRenamesIntoPlace();
  RemoveTemporariesInProgress();
  EndEveryShellCommand();
  std::fflush(nullptr);
  _exit(1);
}

std::string WindowText(unsigned long window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

// A protocol error on the saver's connection ends the saver (status 1), as
// Xlib's own handler would, in one line that names the cause: a window that
// does not exist (the --window-id given names none, or the window was
// destroyed under the saver, as a screensaver daemon's is when the daemon
// goes: the same words whenever the saver finds it gone), else the request
// the display refused and why. A window gone shows as the core protocol's
// BadWindow or BadDrawable, or as the GLX extension's GLXBadDrawable or
// GLXBadWindow when the renderer draws through OpenGL; the saver draws into
// no drawable but its windows. SDL's handler would first restore the display
// modes it believes it changed, with calls to the server from inside Xlib's
// wait for a reply: Xlib then waits on itself for ever, and the saver sees
// neither its display go nor the signal that ends it. The saver changes no
// display mode.
int OnXError(Display* display, XErrorEvent* error) {
  char reason[256] = "";
  XGetErrorText(display, error->error_code, reason, sizeof reason);
  const std::string_view text(reason);
  if (text.find("BadWindow") != std::string_view::npos || text.find("BadDrawable") != std::string_view::npos) {
    // Another program's window is the one drawable that can go from under
    // the saver; an extension's error may not name it.
    const unsigned long window = gXEnd.foreignWindow != 0 ? gXEnd.foreignWindow : error->resourceid;
    EndForDisplay("the window " + WindowText(window) + " does not exist");
  }
  char request[128] = "";
  const std::string code = std::to_string(error->request_code);
  if (error->request_code < 128)  // the core protocol's; an extension's has only its number
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), "", request, sizeof request);
  EndForDisplay(std::string("the display ") + DisplayString(display) + " refused a request (" +
                (*request != '\0' ? std::string(request) : "request " + code) + "): " + reason);
}

std::string DisplayGoneText(Display* display) {
  return std::string("the display ") + DisplayString(display) + " went away";
}

// The connection to the display broke: its server ended, or the connection
// was cut. Xlib's own handler says so in its own words, with the count of
// requests made, and exits with status 1. In place before SDL opens the
// display, so that a display that goes while SDL's driver starts up ends
// the program in the same words.
int OnXIOError(Display* display) { EndForDisplay(DisplayGoneText(display)); }

// The protocol error handler too, once SDL's X11 driver is up (SDL puts its
// own in place as the driver starts).
void ReportXErrorsInOneLine() {
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver != nullptr && SDL_strcasecmp(driver, "x11") == 0) {
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXIOError);
  }
}

// The renderer's graphics library speaks to the display of `window` through
// requests of its own, which no Xlib handler hears fail: a fault while that
// display's connection is down ends the program as OnXIOError does.
void GuardAgainstLostDisplay(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const std::string line =
      (gXEnd.program.empty() ? std::string() : gXEnd.program + ": ") + DisplayGoneText(display) + "\n";
  ArmDisplayFaultGuard(ConnectionNumber(display), line.c_str());
}

// Whether `driver` is one of SDL_VIDEODRIVER's comma-separated names, which
// SDL compares without case.
bool DriverAskedFor(const char* driver) {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked == nullptr || driver == nullptr) return false;
  const std::string_view names(asked);
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = names.find(',', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(start, end - start);
    if (name.size() == std::strlen(driver) && SDL_strncasecmp(name.data(), driver, name.size()) == 0) return true;
    start = end + 1;
  }
  return false;
}

// SDL's drivers without a display, which it takes when no real one opens:
// a saver drawn there would run unseen until killed.
bool DrawsNowhere(const char* driver) {
  return driver != nullptr && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}

// The renderer of `window`: accelerated when SDL can, else in software.
SDL_Renderer* MakeRenderer(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  return renderer ? renderer : SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

// Copies the device's picture into the window's streaming texture (made
// again when the size changed) and shows it.
Status ShowFrame(SDL_Renderer* renderer, SDL_Texture*& texture, int& textureWidth, int& textureHeight,
                 const RenderDevice& device) {
  const int width = static_cast<int>(device.Width());
  const int height = static_cast<int>(device.Height());
  if (!texture || textureWidth != width || textureHeight != height) {
    if (texture) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, width, height);
    textureWidth = width;
    textureHeight = height;
  }
  if (!texture || SDL_UpdateTexture(texture, nullptr, device.Pixels().data(), width * 4) != 0 ||
      SDL_RenderCopy(renderer, texture, nullptr, nullptr) != 0) {
    return Status::unexpected;
  }
  SDL_RenderPresent(renderer);
  return Status::ok;
}

}  // namespace

struct SdlBackEnd::Sdl {
  SDL_Window* window = nullptr;
  bool ownsWindow = true;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  SDL_AudioDeviceID audio = 0;
  SoundRing* ring = nullptr;  // read by the audio callback under SDL's audio lock
  std::uint64_t frameLimit = 0;
  std::function<bool()> stopWhen;
  std::uint64_t frames = 0;
  bool closed = false;
  // Full screen over several monitors: every monitor's rectangle, and the
  // windows of the second and further ones (the first is `window`).
  struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
  };
  std::vector<ScreenArea> areas;
  std::vector<Screen> others;

  // Whether `focus` is one of the windows of several monitors.
  bool OwnsWindow(SDL_Window* focus) const;
  // Opens the default sound output, silent until a ring is attached.
  bool OpenAudio(std::string& reason);

  ~Sdl() {
    if (audio) SDL_CloseAudioDevice(audio);
    for (Screen& screen : others) {
      if (screen.texture) SDL_DestroyTexture(screen.texture);
      if (screen.renderer) SDL_DestroyRenderer(screen.renderer);
      if (screen.window) SDL_DestroyWindow(screen.window);
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    // A window borrowed from another program is left to it.
    if (window) {
      if (ownsWindow) SDL_DestroyWindow(window);
      else SDL_ShowCursor(SDL_ENABLE);
    }
    // Before the display's connection closes.
    DisarmDisplayFaultGuard();
    // The back end is the process's one SDL user: shut all of SDL down (its
    // desktop-bus connection too).
    SDL_Quit();
  }

  static void FillAudio(void* self, Uint8* stream, int length) {
    auto* sdl = static_cast<Sdl*>(self);
    std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(length) / 2);
    if (sdl->ring) sdl->ring->Pull(out);
    else std::fill(out.begin(), out.end(), std::int16_t{0});
  }
};

std::unique_ptr<SdlBackEnd> SdlBackEnd::Open(const Options& options, std::string& error) {
  // SIGINT and SIGTERM are the program's to handle (platform/InterruptSignal):
  // SDL would turn them into a quit event, and the saver would end as if its
  // window had been closed.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  gXEnd.program = options.program;
  gXEnd.foreignWindow = options.kind == WindowKind::foreign ? static_cast<unsigned long>(options.foreignWindow) : 0;
  XSetIOErrorHandler(&OnXIOError);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    error = asked != nullptr && *asked != '\0' ? std::string(SDL_GetError()) : NoDisplayReason("the saver");
    return nullptr;
  }
  // A driver without a display is used only when the environment asks for
  // it (SDL_VIDEODRIVER=dummy or offscreen, as tests do).
  if (const char* driver = SDL_GetCurrentVideoDriver(); DrawsNowhere(driver) && !DriverAskedFor(driver)) {
    error = NoDisplayReason("the saver");
    // All of SDL, as the back end's end does: its desktop-bus connection too.
    SDL_Quit();
    return nullptr;
  }
  ReportXErrorsInOneLine();
  auto sdl = std::make_unique<Sdl>();
  sdl->frameLimit = options.frameLimit;
  sdl->stopWhen = options.stopWhen;
  switch (options.kind) {
    case WindowKind::test:
      sdl->window = SDL_CreateWindow(options.title.c_str(), 50, 50, 600, 400, SDL_WINDOW_SHOWN);
      break;
    case WindowKind::fullScreen:
      sdl->areas = ListDisplays(std::max<std::size_t>(options.maxScreens, 1));
      if (!sdl->areas.empty()) {
        // A borderless window on top of each monitor, placed over its
        // rectangle by the program itself: without a window manager nobody
        // would honour a request to go full screen, and the window would
        // keep its requested size.
        const Uint32 flags =
            SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
        for (std::size_t i = 0; i < sdl->areas.size(); ++i) {
          const ScreenArea& area = sdl->areas[i];
          SDL_Window* window = SDL_CreateWindow(options.title.c_str(), area.x, area.y, static_cast<int>(area.width),
                                                static_cast<int>(area.height), flags);
          if (i == 0) {
            sdl->window = window;
            if (!window) break;
            GuardAgainstLostDisplay(window);
            continue;
          }
          Sdl::Screen& screen = sdl->others.emplace_back();
          screen.window = window;
          if (window) screen.renderer = MakeRenderer(window);
          if (!window || !screen.renderer) {
            error = SDL_GetError();
            return nullptr;
          }
        }
      } else {
        // No monitor listed: the window manager is asked to cover the desktop.
        sdl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 0, 0,
                                       SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN);
      }
      SDL_ShowCursor(SDL_DISABLE);
      break;
    case WindowKind::foreign:
      sdl->ownsWindow = false;
      sdl->window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(options.foreignWindow)));
      break;
  }
  if (!sdl->window) {
    error = SDL_GetError();
    return nullptr;
  }
  GuardAgainstLostDisplay(sdl->window);
  sdl->renderer = MakeRenderer(sdl->window);
  if (!sdl->renderer) {
    error = SDL_GetError();
    return nullptr;
  }
  return std::unique_ptr<SdlBackEnd>(new SdlBackEnd(std::move(sdl)));
}

SdlBackEnd::SdlBackEnd(std::unique_ptr<Sdl> sdl) : sdl_(std::move(sdl)) {}

SdlBackEnd::~SdlBackEnd() = default;

std::uint32_t SdlBackEnd::Width() const {
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(sdl_->renderer, &width, &height);
  return static_cast<std::uint32_t>(width > 0 ? width : 1);
}

std::uint32_t SdlBackEnd::Height() const {
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(sdl_->renderer, &width, &height);
  return static_cast<std::uint32_t>(height > 0 ? height : 1);
}

bool SdlBackEnd::Sdl::OwnsWindow(SDL_Window* focus) const {
  if (focus == nullptr) return false;
  return std::any_of(others.begin(), others.end(), [focus](const Screen& screen) { return screen.window == focus; }) ||
         (focus == window && !others.empty());
}

bool SdlBackEnd::PollEvent(WindowEvent& out) {
  if (!sdl_->closed && sdl_->stopWhen && sdl_->stopWhen()) sdl_->closed = true;
  if (sdl_->closed) {
    out = {WindowEvent::Kind::closed};
    return true;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        sdl_->closed = true;
        out = {WindowEvent::Kind::closed};
        return true;
      case SDL_KEYDOWN:
        if (const KeyCode* key = FindKeyByHid(event.key.keysym.scancode)) {
          out = {WindowEvent::Kind::keyDown, key->vk};
          return true;
        }
        break;
      case SDL_MOUSEMOTION: {
        // Over several windows the position is the desktop's, so that moving
        // from one monitor's window to the next counts as a move.
        int x = event.motion.x, y = event.motion.y;
        if (sdl_->areas.size() > 1) {
          for (std::size_t i = 0; i < sdl_->areas.size(); ++i) {
            SDL_Window* window = i == 0 ? sdl_->window : sdl_->others[i - 1].window;
            if (SDL_GetWindowID(window) != event.motion.windowID) continue;
            x += sdl_->areas[i].x;
            y += sdl_->areas[i].y;
          }
        }
        out = {WindowEvent::Kind::mouseMove, 0, x, y};
        return true;
      }
      case SDL_MOUSEBUTTONDOWN:
        out = {WindowEvent::Kind::buttonDown, 0, event.button.x, event.button.y};
        return true;
      case SDL_WINDOWEVENT:
        // The focus passing between the saver's own windows is no deactivation.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && !sdl_->OwnsWindow(SDL_GetKeyboardFocus())) {
          out = {WindowEvent::Kind::deactivated};
          return true;
        }
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          out = {WindowEvent::Kind::resized};
          return true;
        }
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          sdl_->closed = true;
          out = {WindowEvent::Kind::closed};
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

void SdlBackEnd::ReadKeys(KeyState& keys) {
  keys.fill(0);
  int count = 0;
  const Uint8* held = SDL_GetKeyboardState(&count);
  for (const KeyCode& key : kKeyCodes) {
    if (key.hid < count && held[key.hid]) keys[key.dik] = 0x80;
  }
}

Status SdlBackEnd::Present(const RenderDevice& device) {
  const Status shown = ShowFrame(sdl_->renderer, sdl_->texture, sdl_->textureWidth, sdl_->textureHeight, device);
  if (shown != Status::ok) return shown;
  if (sdl_->frameLimit != 0 && ++sdl_->frames >= sdl_->frameLimit) sdl_->closed = true;
  return Status::ok;
}

std::vector<ScreenArea> SdlBackEnd::Screens() const {
  return sdl_->areas.size() > 1 ? sdl_->areas : ScreenBackEnd::Screens();
}

Status SdlBackEnd::PresentScreen(std::size_t index, const RenderDevice& device) {
  if (index == 0) return Present(device);
  if (index > sdl_->others.size()) return Status::unexpected;
  Sdl::Screen& screen = sdl_->others[index - 1];
  return ShowFrame(screen.renderer, screen.texture, screen.textureWidth, screen.textureHeight, device);
}

void SdlBackEnd::SetVerticalSync(bool wait) {
  // A renderer that cannot wait for the retrace itself has SDL pace its
  // presents to the display's refresh rate instead; either way its flags
  // say PRESENTVSYNC.
  SDL_RenderSetVSync(sdl_->renderer, wait ? 1 : 0);
  for (Sdl::Screen& screen : sdl_->others) SDL_RenderSetVSync(screen.renderer, wait ? 1 : 0);
}

bool SdlBackEnd::VerticalSync() const {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(sdl_->renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

bool SdlBackEnd::Sdl::OpenAudio(std::string& reason) {
  if (audio) return true;
  snd_lib_error_set_handler(&IgnoreAlsaReport);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reason = SDL_GetError();
    return false;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(SoundRing::kSampleRate);
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 1;
  wanted.samples = 1024;
  wanted.callback = &Sdl::FillAudio;
  wanted.userdata = this;
  audio = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (!audio) {
    reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(audio, 0);
  return true;
}

bool SdlBackEnd::OpenSound(std::string& reason) { return sdl_->OpenAudio(reason); }

bool SdlBackEnd::AttachSound(SoundRing* ring) {
  if (!sdl_->audio) {
    if (!ring) return true;
    std::string reason;
    if (!sdl_->OpenAudio(reason)) return false;
  }
  SDL_LockAudioDevice(sdl_->audio);
  sdl_->ring = ring;
  SDL_UnlockAudioDevice(sdl_->audio);
  return true;
}

}  // namespace platform
