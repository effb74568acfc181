// The debugger's display services for scripts: "@" references expanded in a
// text, the last-access record, the hexadecimal display setting, and number
// texts in hexadecimal, binary or decimal.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/MachineHost.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/Machine.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

int DbgExpandBody(lua_State* L) {
  const std::string_view given = CheckText(L, 1);
  // Keeps the text up to the first NUL, or all of it when there is none, since find then gives
  // npos. The copy is needed because the expansion edits the string in place.
  std::string text(given.substr(0, given.find('\0')));
  Host(L).GetDebuggerEvaluator().ExpandExpressions(text);
  PushText(L, text);
  return 1;
}

int DbgSetLastAccessBody(lua_State* L) {
  const lua_Integer address = luaL_checkinteger(L, 1);
  const lua_Integer value = luaL_checkinteger(L, 2);
  // Both ranges are tested before the casts below; without that, address 65536 would silently
  // become 0.
  if (address < 0 || address > 0xFFFF) throw ScriptError("Address out of range");
  if (value < 0 || value > 0xFF) throw ScriptError("RW value out of range");
  RequireMachine(L).SetLastAccess(static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(value));
  return 0;
}

int DbgGetShowHexBody(lua_State* L) {
  lua_pushboolean(L, SettingsStore::Instance().DebuggerResolveInHex);
  return 1;
}

int DbgShowHexBody(lua_State* L) {
  // Anything but a boolean counts as true, a missing argument included.
  const bool on = lua_isboolean(L, 1) ? lua_toboolean(L, 1) != 0 : true;
  SettingsStore::Instance().DebuggerResolveInHex = on;
  MachineHost& host = Host(L);
  // The setting is stored on each call, but observers hear of it only when the host's flag really
  // changes. The flag is set first, so an observer that reads it sees the new value.
  if (host.hexDisplay != on) {
    host.hexDisplay = on;
    host.NotifyObservers(ObserverEvent::DebuggerHexChanged, 0);
  }
  return 0;
}

// A table entry as a 64-bit value: an integer as it is; a float or a
// numeric text by its exact integer value (2.0 and "16" count, 2.5 and
// "2.5" have none and give 0); anything else 0.
std::int64_t EntryValue(lua_State* L, int index) {
  int isInteger = 0;
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  return isInteger ? value : 0;
}

int HexBody(lua_State* L) {
  // Takes a Lua integer only: 8.0 or "8" is ignored and gives width 0.
  const int width = lua_isinteger(L, 2) ? static_cast<int>(lua_tointeger(L, 2)) : 0;
  if (lua_type(L, 1) != LUA_TTABLE) {
    const lua_Integer value = luaL_checkinteger(L, 1);
    PushText(L, FormatHexForWidth(value, width));
    return 1;
  }
  std::vector<std::int64_t> values;
  // Walks the table at index 1, leaving each key on the stack for the next lua_next. Lua does not
  // define the order of that walk, so the results need not follow the indices.
  LuaProtected(L, [&] {
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
      values.push_back(EntryValue(L, -1));
      lua_pop(L, 1);
    }
  });
  // Lua's stack holds at most a million values.
  if (values.size() >= 1'000'000 || !lua_checkstack(L, static_cast<int>(values.size()) + 1))
    throw ScriptError("hex: too many values");
  // Each value becomes a result of its own: three entries give three texts, an empty table none.
  for (const std::int64_t value : values) PushText(L, FormatHexForWidth(value, width));
  return static_cast<int>(values.size());
}

int ToBaseBody(lua_State* L) {
  const lua_Integer value = luaL_checkinteger(L, 1);
  // Without an integer base argument, the debugger's display setting decides between hexadecimal
  // and decimal.
  lua_Integer base = SettingsStore::Instance().DebuggerResolveInHex ? 16 : 10;
  if (lua_isinteger(L, 2)) {
    base = lua_tointeger(L, 2);
    if (base != 2 && base != 10 && base != 16)
      throw ScriptError("Invalid base of " + std::to_string(base) + " at position 2");
  }
  const lua_Integer digits = lua_isinteger(L, 3) ? lua_tointeger(L, 3) : 0;
  std::string text;
  if (base == 2) {
    // Out-of-range widths are pulled in, so -5 gives 0 and 100 gives 64. The unsigned cast shows a
    // negative value in two's complement.
    const auto width = static_cast<unsigned>(std::clamp<lua_Integer>(digits, 0, 64));
    text = "0b" + utils::ToBinaryString(static_cast<std::uint64_t>(value), width);
  } else if (base == 10) {
    text = std::to_string(value);
  } else {
    // Only 0, 8, 16 and 32 pass through; another width, such as 12, becomes 64. Base 10 ignores
    // the digits altogether.
    const int bits = digits == 0 || digits == 8 || digits == 16 || digits == 32 ? static_cast<int>(digits) : 64;
    text = FormatHexForWidth(value, bits);
  }
  PushText(L, text);
  return 1;
}

}  // namespace

int DbgExpand(lua_State* L) { return LuaFunction<DbgExpandBody>(L); }
int DbgSetLastAccess(lua_State* L) { return LuaFunction<DbgSetLastAccessBody>(L); }
int DbgGetShowHex(lua_State* L) { return LuaFunction<DbgGetShowHexBody>(L); }
int DbgShowHex(lua_State* L) { return LuaFunction<DbgShowHexBody>(L); }
int Hex(lua_State* L) { return LuaFunction<HexBody>(L); }
int ToBase(lua_State* L) { return LuaFunction<ToBaseBody>(L); }

}  // namespace glim
