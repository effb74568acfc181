#include "cli/LuaOutput.h"

#include <lua.hpp>
#include <ostream>
#include <string_view>

#include "cli/ConsoleOutput.h"
#include "foundation/GlimmyLog.h"
#include "platform/Console.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"

namespace {

// print(...): the interface that installed it is its upvalue.
int PrintOverride(lua_State* L) {
  auto* lua = static_cast<LuaInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua != nullptr) lua->Print(L);
  return 0;
}

// tprint(tbl, indent): every key of the table, "  " repeated indent times, the
// key, ": " and the value; a table value prints its own keys indented by 4
// more. The line is built in the global `formatting`.
constexpr std::string_view kTablePrinter = R"lua(
hex = glim.hex
function tprint(tbl, indent)
  if not indent then indent = 0 end
  for k, v in pairs(tbl) do
    formatting = string.rep("  ", indent) .. tostring(k) .. ": "
    if type(v) == "table" then
      print(formatting)
      tprint(v, indent + 4)
    else
      print(formatting .. tostring(v))
    end
  end
end
)lua";

}  // namespace

void LogLuaOutput(const std::string& text) {
  const std::string line = "[LUA ] " + text;
  GlimmyLog::Instance().Log(0, line);
  // --quiet hides the program's information lines; what a script prints is
  // what the user asked for, so it still reaches the console (the log's
  // console emitter drops it at this level).
  if (Console().quiet) *Console().out << platform::ConsoleSafeText(line) << std::endl;
}

bool InstallLuaOutput(LuaInterface& lua) {
  bool ok = true;
  if (!lua.printHandler && lua.State() != nullptr && lua.State()->Main() != nullptr) {
    lua_State* L = lua.State()->Main();
    const int status = LuaProtectedStatus(L, [&] {
      lua_pushlightuserdata(L, &lua);
      lua_pushcclosure(L, LuaFunction<PrintOverride>, 1);
      lua_setglobal(L, "print");
    });
    if (status != LUA_OK) lua_pop(L, 1);
    ok = status == LUA_OK &&
         lua.State()->RunText(kTablePrinter.data(), kTablePrinter.size()) == LUA_OK;
  }
  lua.printHandler = LogLuaOutput;
  return ok;
}
