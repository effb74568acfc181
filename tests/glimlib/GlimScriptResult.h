#pragma once
// Runs Lua text on a host's state for the tests of the glim functions.
#include <gtest/gtest.h>

#include <string>

#include "host/MachineHost.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaState.h"

namespace glimtest {

// Runs the text to completion; the global `result` as text afterwards
// ("nil" when unset).
inline std::string RunForResult(MachineHost& host, const std::string& text) {
  lua_State* L = host.GetLua().State()->Main();
  lua_pushnil(L);
  lua_setglobal(L, "result");
  EXPECT_TRUE(host.GetLua().RunScriptText(text)) << text;
  lua_getglobal(L, "result");
  std::size_t length = 0;
  const char* value = luaL_tolstring(L, -1, &length);
  std::string out(value, length);
  lua_pop(L, 2);
  return out;
}

}  // namespace glimtest
