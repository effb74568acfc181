#pragma once
// The monitors of the desktop, for a screensaver that covers each of them
// with a window of its own.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/ScreenBackEnd.h"

namespace platform {

// At most `limit` monitors in desktop pixels, the primary one first: the X
// server's RandR monitors (which also name monitors that split one output),
// else SDL's displays. Empty when no display can be reached.
std::vector<ScreenArea> ListDisplays(std::size_t limit);

// Why `what` (the settings, the saver) cannot be shown when no display could
// be opened: "no display to show WHAT on", then the display that the
// environment names and that could not be opened, or the question whether
// DISPLAY is set when it names none.
std::string NoDisplayReason(std::string_view what);

}  // namespace platform
