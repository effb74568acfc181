#pragma once
// The screensaver's command line. The letter forms come from the system the
// screensaver was first written for: /c (settings), /p <window> (preview in
// another program's window), /a (password change), /t (test window), /s or
// any other letter (full screen); "-" works like "/", the letter in either
// case, and the window number may follow a blank or a colon. The Linux
// forms: --config, --test, --window-id <id> (draw into an existing X11
// window, as xscreensaver asks), --root (draw on the desktop), --headless
// (pictures and sound to files) and --frames <n> (stop after n frames).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace platform {

enum class SaverMode : std::int32_t { config = 0, preview = 1, full = 2, test = 3, passwordChange = 4 };

struct SaverCommandLine {
  SaverMode mode = SaverMode::config;
  // The window to draw into: the preview window of /p, the owner of /c or
  // /a, or the --window-id window; 0 for none.
  std::uint64_t window = 0;
  bool root = false;
  bool headless = false;
  std::uint64_t frames = 0;  // 0: run until ended
};

// Reads the arguments after the program name. bad_param, with `error` saying
// why, for an unknown Linux option, one whose value is missing or no number,
// or a second mode (--config, --test, --root, --window-id; one named twice
// is one mode); the letter forms always parse (nothing or no option letter
// means the settings).
Status ParseSaverCommandLine(std::span<const std::string> args, SaverCommandLine& out, std::string& error);

// What /a prints before the program ends with status 0: on Linux the
// desktop's screen locker owns the screensaver password.
inline constexpr std::string_view kPasswordChangeNotice =
    "Glimmerbox keeps no password of its own: the desktop's screen locker asks for it and changes it.";

}  // namespace platform
