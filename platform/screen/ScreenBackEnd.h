#pragma once
// Where the screensaver's pictures, sound and keys go and come from: a
// window (SdlBackEnd) or files (HeadlessBackEnd). The program draws into a
// RenderDevice of the back end's size, writes sound into a SoundRing that
// the back end plays, and reads messages and the key state from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"

namespace platform {

class RenderDevice;
class SoundRing;

// One message of the saver window, as the framework's window procedure
// handles them.
struct WindowEvent {
  enum class Kind {
    keyDown,      // virtualKey: the key code (auto-repeats come again)
    mouseMove,    // x, y: the pointer in window pixels
    buttonDown,   // any mouse button
    deactivated,  // the window lost the focus
    resized,      // the drawing size changed: resize the device
    closed,       // the window was closed, or a headless run reached its frame count
    suspend,      // the system is about to suspend (from a SuspendWatch, not the window)
  };
  Kind kind = Kind::closed;
  std::uint32_t virtualKey = 0;
  int x = 0;
  int y = 0;
};

// One monitor a back end shows: its rectangle in desktop pixels and its name.
struct ScreenArea {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;
};

// The state of every key by key-state index: bit 7 set while the key is down.
using KeyState = std::array<std::uint8_t, 256>;

class ScreenBackEnd {
 public:
  virtual ~ScreenBackEnd() = default;
  // The size the render device should draw at.
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // Takes the next waiting message; false when none waits.
  virtual bool PollEvent(WindowEvent& event) = 0;
  // The keys held now.
  virtual void ReadKeys(KeyState& keys) = 0;
  // Shows the finished frame (or writes it), which ends the frame.
  virtual Status Present(const RenderDevice& device) = 0;
  // The monitors shown, one window each; screen 0 is the one of Width,
  // Height and Present. One screen of the back end's size unless it covers
  // several monitors.
  virtual std::vector<ScreenArea> Screens() const { return {{0, 0, Width(), Height(), {}}}; }
  // Shows the frame of screen `index` of Screens(); screen 0's is Present.
  virtual Status PresentScreen(std::size_t index, const RenderDevice& device) {
    return index == 0 ? Present(device) : Status::unexpected;
  }
  // Opens the sound output, silent until a ring is attached, so that the
  // program knows at its start whether it has one: false, with the reason,
  // when there is none.
  virtual bool OpenSound(std::string& /*reason*/) { return true; }
  // Plays `ring` (not owned; null stops playing). False when the back end
  // has no sound output; the program then runs silent.
  virtual bool AttachSound(SoundRing* ring) = 0;
  // Whether presenting a frame waits for the display's vertical retrace
  // (else it shows at once). A back end without a display has no retrace.
  virtual void SetVerticalSync(bool /*wait*/) {}
};

}  // namespace platform
