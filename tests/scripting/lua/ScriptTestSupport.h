#pragma once
// Shared pieces of the scripting tests: a host, a capture of the process's log, and
// running a Lua expression to read its outcome back.
#include <filesystem>
#include <lua.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "foundation/MessageStyle.h"
#include "scripting/lua/ScriptHost.h"

namespace scripttest {

class FakeHost : public ScriptHost {
 public:
  const std::filesystem::path& CurrentScriptPath() const override { return scriptPath; }
  std::unique_ptr<TestSets>& TestSetsSlot() override { return testSets; }
  std::filesystem::path scriptPath;
  std::unique_ptr<TestSets> testSets;
};

struct LogLine {
  MessageStyle level;
  std::string text;
};

// Records what the process's log hub receives while it lives; the hub is
// destroyed with it, so every test starts with an empty one.
class LogCapture {
 public:
  LogCapture() { GlimmyLog::Instance().AddEmitter(new Emitter(lines)); }
  ~LogCapture() { GlimmyLog::Destroy(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines;

 private:
  class Emitter final : public GlimmyLogEmitter {
   public:
    explicit Emitter(std::vector<LogLine>& lines) : GlimmyLogEmitter(kKindDatabase), lines_(lines) {}
    void Emit(int level, const std::string&, const std::string& text) override {
      lines_.push_back({static_cast<MessageStyle>(level), text});
    }

   private:
    std::vector<LogLine>& lines_;
  };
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
