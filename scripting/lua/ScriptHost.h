#pragma once
// What the scripting interface needs from the machine host that owns it. The host
// implements this; the scripting functions reach it through GetHostFromLua.
#include <filesystem>
#include <memory>

#include "scripting/lua/TestSets.h"

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // The path of the script file started last; empty before the first one.
  virtual const std::filesystem::path& CurrentScriptPath() const = 0;

  // The ktest bookkeeping: empty until a script begins its first test set,
  // dropped by the host before each new script file starts.
  virtual std::unique_ptr<TestSets>& TestSetsSlot() = 0;
};
