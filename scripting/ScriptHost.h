#pragma once
// What the scripting interface needs from the machine host that owns it. The host
// implements this; the scripting functions reach it through GetHostFromLua.
#include <filesystem>
#include <string>

#include "foundation/MessageStyle.h"

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // Writes one line to the log; the text starts with its channel tag.
  virtual void Log(MessageStyle level, const std::string& text) = 0;

  // The path of the script file started last; empty before the first one.
  virtual const std::filesystem::path& CurrentScriptPath() const = 0;
};
