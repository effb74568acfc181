#pragma once
// Shared pieces of the scripting tests: a host that records its log, and running a
// Lua expression to read its outcome back.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "scripting/ScriptHost.h"

namespace scripttest {

struct LogLine {
  MessageStyle level;
  std::string text;
};

class FakeHost : public ScriptHost {
 public:
  void Log(MessageStyle level, const std::string& text) override { log.push_back({level, text}); }
  const std::filesystem::path& CurrentScriptPath() const override { return scriptPath; }

  std::vector<LogLine> log;
  std::filesystem::path scriptPath;
};

// Runs `return <expression>` under pcall on the main state L: {true, tostring of the
// result} or {false, the error message}. The expression is line 1 of chunk "(buffer)".
inline std::pair<bool, std::string> Evaluate(lua_State* L, const std::string& expression) {
  const std::string code = "return " + expression;
  if (luaL_loadbufferx(L, code.data(), code.size(), "(buffer)", "t") != LUA_OK) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return {false, "load: " + message};
  }
  const bool ok = lua_pcall(L, 0, 1, 0) == LUA_OK;
  std::string text = luaL_tolstring(L, -1, nullptr);
  lua_pop(L, 2);
  return {ok, text};
}

}  // namespace scripttest
