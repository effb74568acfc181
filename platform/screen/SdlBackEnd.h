#pragma once
// The back end with a display, through SDL2: its own window (the test
// window, or for full screen a borderless window over each monitor), or an
// existing X11 window that another program gave it (a screensaver manager's
// window, or a settings panel's preview area). Sound goes to the default
// audio device. SIGINT and SIGTERM are left to the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/screen/ScreenBackEnd.h"

namespace platform {

class SdlBackEnd final : public ScreenBackEnd {
 public:
  enum class WindowKind {
    test,        // a captioned window with a 600 by 400 client area at 50, 50
    fullScreen,  // a borderless window over each monitor, pointer hidden
    foreign,     // draw into the X11 window `foreignWindow`
  };
  struct Options {
    WindowKind kind = WindowKind::test;
    std::uint64_t foreignWindow = 0;
    std::string title = "Glimmerbox";
    // The window reports itself closed after this many frames; 0: never.
    std::uint64_t frameLimit = 0;
    // Full screen: how many monitors get a window of their own; with one,
    // a single window covers the first monitor.
    std::size_t maxScreens = 1;
    // Asked before each read of the window's events: true reports the
    // window closed (a stop the program was asked for, such as SIGTERM).
    std::function<bool()> stopWhen;
    // Leads the line that ends the program when its X display goes away or
    // refuses a request ("Glimmerbox2: the display :1 went away"; "...: the
    // window 0x12345 does not exist"), said on standard error before the
    // program exits with status 1.
    std::string program;
  };

  // Opens the window, or gives null with the reason in `error`: SDL's, or
  // that no display could be opened. SDL's drivers without a display
  // (dummy, offscreen) are taken only when SDL_VIDEODRIVER names them.
  static std::unique_ptr<SdlBackEnd> Open(const Options& options, std::string& error);
  ~SdlBackEnd() override;

  std::uint32_t Width() const override;
  std::uint32_t Height() const override;
  bool PollEvent(WindowEvent& event) override;
  void ReadKeys(KeyState& keys) override;
  Status Present(const RenderDevice& device) override;
  std::vector<ScreenArea> Screens() const override;
  Status PresentScreen(std::size_t index, const RenderDevice& device) override;
  bool OpenSound(std::string& reason) override;
  bool AttachSound(SoundRing* ring) override;
  // Every window's renderer presents at the retrace, or at once.
  void SetVerticalSync(bool wait) override;
  // Whether the renderers present at the retrace, as SDL reports their flags.
  bool VerticalSync() const;

 private:
  struct Sdl;
  explicit SdlBackEnd(std::unique_ptr<Sdl> sdl);
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace platform
