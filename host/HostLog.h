#pragma once
// The host's log channel: every line of the host's own goes out under "[HOST] ".
#include <string>

#include "foundation/GlimmyLog.h"

namespace hostlog {

// level: 0 information, 1 warning, 2 error.
inline void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[HOST] " + text); }

}  // namespace hostlog
