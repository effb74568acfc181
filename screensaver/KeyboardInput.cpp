/*
 * Keeps a borrowed pointer to the back end between Init and Shutdown, and copies its key state on
 * each Read.
 */
#include "screensaver/KeyboardInput.h"

#include <string>

#include "foundation/GlimmyLog.h"

namespace {
void LogLine(const std::string& text) { GlimmyLog::Instance().Log(0, "[DINP] " + text); }
}  // namespace

std::uint32_t KeyboardInput::Init(platform::ScreenBackEnd& backEnd) {
  LogLine("Initialising DInput");
  backEnd_ = &backEnd;
  LogLine("DInput initialised OK");
  return 0;
}

std::uint32_t KeyboardInput::Shutdown() {
  LogLine("Shutting down DInput");
  backEnd_ = nullptr;
  LogLine("Shut down DInput OK");
  return 0;
}

void KeyboardInput::Read() {
  // Cleared first so that no key stays down once the back end is gone.
  keys_.fill(0);
  if (backEnd_) backEnd_->ReadKeys(keys_);
}
