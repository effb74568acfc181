#pragma once
// What the scripting interface needs from the machine host that owns it. The host
// implements this; the scripting functions reach it through GetHostFromLua.
#include <filesystem>

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // The path of the script file started last; empty before the first one.
  virtual const std::filesystem::path& CurrentScriptPath() const = 0;
};
