#pragma once
// The monitors of the desktop, for a screensaver that covers each of them
// with a window of its own.
#include <cstddef>
#include <vector>

#include "platform/screen/ScreenBackEnd.h"

namespace platform {

// At most `limit` monitors in desktop pixels, the primary one first: the X
// server's RandR monitors (which also name monitors that split one output),
// else SDL's displays. Empty when no display can be reached.
std::vector<ScreenArea> ListDisplays(std::size_t limit);

}  // namespace platform
