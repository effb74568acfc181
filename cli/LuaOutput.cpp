#include "cli/LuaOutput.h"

#include <lua.hpp>
#include <string>
#include <string_view>

#include "foundation/GlimmyLog.h"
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

// hex: glim.hex itself, not a copy of it.
// tprint(tbl, indent): every key of the table, "  " repeated indent times, the
// key, ": " and the value; a table value prints its own keys indented by 4
// more. The line is built in the global `formatting`.
constexpr std::string_view kTablePrinter = R"lua(
hex = glim.hex
assert(hex, "glim.hex is not installed")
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

// An information entry: the console shows it unless --quiet is given.
void LogLuaOutput(std::string_view text) { GlimmyLog::Instance().Log(0, std::string("[LUA ] ").append(text)); }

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
