/*
 * Gives the glim functions their common ground: finding the host and machine behind a Lua state,
 * reading arguments and pushing results. Machine and nesting checks go through Host, so a state
 * without a host fails there first. Paths take one route from script text, with a variant that
 * also records the file as read. Results are built under LuaProtected, because Lua may run out of
 * memory while C++ objects are alive.
 */
#include "scripting/glim/GlimSupport.h"

#include <filesystem>

#include "host/MachineHost.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"
#include "scripting/LuaInterface.h"
#include "scripting/ScriptArguments.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {

MachineHost& Host(lua_State* L) {
  // The cast gives null both for a missing host and for one of another type, so both end in the
  // same error.
  auto* host = dynamic_cast<MachineHost*>(GetHostFromLua(L));
  if (host == nullptr) throw ScriptError("no host");
  return *host;
}

void ThrowIfScriptsNestTooDeep(lua_State* L) {
  const LuaState* state = Host(L).GetLua().State();
  if (state != nullptr && state->NestingTooDeep()) throw ScriptError(LuaState::NestingTooDeepText());
}

Machine& RequireMachine(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  if (machine == nullptr) throw ScriptError("no machine");
  return *machine;
}

std::string_view CheckText(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  // The view refers to Lua's own bytes and holds only while the string stays on the stack.
  return {text, length};
}

bool IsTrue(lua_State* L, int index) { return lua_isboolean(L, index) && lua_toboolean(L, index); }

std::filesystem::path PathArgument(std::string_view text) {
  // Text without a zero byte is kept whole, since find then returns npos; "a.tap\0x" becomes
  // "a.tap".
  return PathFromScript(text.substr(0, text.find('\0')));
}

void NoteReadFile(const std::filesystem::path& path) { platform::NoteRunInput(path); }

std::filesystem::path ReadPathArgument(std::string_view text) {
  std::filesystem::path path = PathArgument(text);
  NoteReadFile(path);
  return path;
}

std::uint32_t CheckRange(lua_State* L, int index, std::uint32_t max, const char* what) {
  const auto value = static_cast<std::uint32_t>(luaL_checkinteger(L, index));
  if (value > max) throw ScriptError(std::string(what) + " at parameter #" + std::to_string(index));
  return value;
}

void PushIntegerArray(lua_State* L, const std::vector<std::uint32_t>& values) {
  LuaProtected(L, [&] {
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      lua_pushinteger(L, values[i]);
      // lua_rawseti pops the value, so the table is on top again for the next round; element 0
      // goes to key 1.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
  });
}

void PushTextArray(lua_State* L, const std::vector<std::string>& lines) {
  LuaProtected(L, [&] {
    lua_createtable(L, static_cast<int>(lines.size()), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lua_pushlstring(L, lines[i].data(), lines[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
  });
}

void PushText(lua_State* L, std::string_view text) {
  LuaProtected(L, [&] { lua_pushlstring(L, text.data(), text.size()); });
}

// The converted text is a temporary that lives until PushText returns, long enough for Lua to copy
// it.
void PushPath(lua_State* L, const std::filesystem::path& path) { PushText(L, platform::PathToUtf8(path)); }

}  // namespace glim
