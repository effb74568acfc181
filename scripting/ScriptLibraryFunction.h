#pragma once
// A function a script calls outside the glim table (ktest's, and the global
// dir), as the interface registers it and the reference page shows it.
#include <lua.hpp>

#include <string_view>

struct ScriptLibraryFunction {
  const char* name;
  lua_CFunction func;
  // The call as a script writes it: "ktest.add(name, expected, got)".
  std::string_view signature;
  // What the call does, in a line or two.
  std::string_view summary;
};
