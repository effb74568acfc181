/*
 * Converts between Lua stack values and the C++ values that script functions work with.
 * Named-parameter tables are walked under LuaProtected, and each usable value becomes a boolean,
 * integer or text before it is matched to an expected entry or collected as a new one. Bad input
 * is reported in two ways: the message-style and Microdrive readers call luaL_error, which does
 * not return, while the parameter and path routines throw ScriptError. The rest turns statuses,
 * breakpoints, paths and numbers into the form a script sees.
 */
#include "scripting/ScriptArguments.h"

#include <algorithm>
#include <array>
#include <boost/nowide/utf/utf.hpp>
#include <ostream>

#include "foundation/AddressText.h"
#include "foundation/TextFormat.h"
#include "platform/Text.h"
#include "scripting/LuaConstants.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaText.h"
#include "scripting/lua/ScriptHost.h"

namespace {

// A table key as text: a string unchanged, a number as Lua prints it, anything else empty.
std::string KeyText(lua_State* L, int index) { return LuaValueText(L, index).value_or(std::string()); }

// The value at `index` as a parameter value: a boolean, an integer, or a text for a
// string or a float; false for any other type.
bool ParameterValue(lua_State* L, int index, NamedParameter::Value& value) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      value = lua_toboolean(L, index) != 0;
      return true;
    case LUA_TNUMBER:
      // Separates the integer and float subtypes: 3 is stored as the integer 3, while 3.0 falls
      // through and is stored as text.
      if (lua_isinteger(L, index)) {
        value = static_cast<std::int64_t>(lua_tointeger(L, index));
        return true;
      }
      [[fallthrough]];
    case LUA_TSTRING:
      value = LuaValueText(L, index).value_or(std::string());
      return true;
    default:
      return false;
  }
}

// Walks the table at the absolute index `table`, calling entry() with key at -2 and
// value at -1. lua_next and the stack growth can raise, so the walk is protected;
// entry() must not call the Lua API in ways that raise.
template <class Entry>
void WalkTable(lua_State* L, int table, Entry&& entry) {
  // Needs an absolute index, because the key and value pushed during the walk would shift the
  // meaning of a relative one.
  LuaProtected(L, [&] {
    lua_pushnil(L);
    while (lua_next(L, table)) {
      entry();
      // Removes the value only; lua_next needs the key left on top to find the next entry.
      lua_pop(L, 1);
    }
  });
}

template <std::size_t N>
std::string NameOrBad(const std::array<BreakpointName, N>& names, std::uint32_t value,
                      std::string_view kind) {
  // Compares the whole value, so a combination of bits gets a name only if the table lists that
  // exact combination.
  for (const BreakpointName& entry : names)
    if (entry.value == value) return std::string(entry.name);
  return "<Bad Machine::" + std::string(kind) + " $" + utils::Hex32(value) + ">";
}

}  // namespace

// Each table key is looked up in the list; unknown keys are ignored, and if two entries share a
// name only the first is filled.
void ReadNamedParameters(lua_State* L, int index, std::vector<NamedParameter>& parameters) {
  if (lua_type(L, index) == LUA_TTABLE) {
    WalkTable(L, lua_absindex(L, index), [&] {
      // The key itself must stay unchanged on the stack: turning a numeric key into a string in
      // place would confuse the following lua_next.
      const std::string key = KeyText(L, -2);
      const auto match = std::find_if(parameters.begin(), parameters.end(),
                                      [&](const NamedParameter& p) { return p.name == key; });
      // A value of an unusable type, such as a nested table, keeps the default and leaves the
      // entry unfound, so a mandatory parameter given that way is reported as missing.
      if (match != parameters.end() && ParameterValue(L, -1, match->value)) match->found = true;
    });
  }
  // Runs even when the argument was no table, so leaving the table out still fails if an entry is
  // mandatory.
  for (const NamedParameter& parameter : parameters)
    if (parameter.mandatory && !parameter.found)
      throw ScriptError("Missing mandatory named parameter: " + parameter.name);
}

void RequireNamedParameters(lua_State* L, std::vector<NamedParameter>& parameters) {
  if (lua_type(L, 1) != LUA_TTABLE) throw ScriptError("Expected a name parameter table");
  // Entries already in the list keep their place; only those appended from here on are sorted.
  const std::size_t first = parameters.size();
  WalkTable(L, 1, [&] {
    NamedParameter parameter(KeyText(L, -2), false);
    // Leaves only this call of the lambda, so the walk goes on with the next key.
    if (!ParameterValue(L, -1, parameter.value)) return;
    parameter.found = true;
    parameters.push_back(std::move(parameter));
  });
  // lua_next gives no defined order, so sorting by name makes the result repeatable. Names can
  // coincide, since the keys 1 and "1" have the same text; such entries stay in the order they
  // were met.
  std::stable_sort(parameters.begin() + static_cast<std::ptrdiff_t>(first), parameters.end(),
                   [](const NamedParameter& a, const NamedParameter& b) { return a.name < b.name; });
}

void WriteNamedParameterValue(std::ostream& out, const NamedParameter::Value& value) {
  // A boolean comes out as 1 or 0 unless the stream has boolalpha set.
  std::visit([&](const auto& v) { out << v; }, value);
  out << '\n';
}

std::string_view GetStringArg(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

MessageStyle GetMessageStyleArg(lua_State* L) {
  constexpr std::array<std::pair<MessageStyle, std::string_view>, 4> kWords{{
      {MessageStyle::info, "information"},
      {MessageStyle::warning, "warning"},
      {MessageStyle::error, "error"},
      {MessageStyle::success, "success"},
  }};
  // Tests the exact type because lua_isstring also accepts numbers, which would send the integer 2
  // into the word lookup instead of the range check below.
  if (lua_type(L, 2) == LUA_TSTRING) {
    const std::string_view text = GetStringArg(L, 2);
    for (const auto& [style, word] : kWords)
      if (platform::EqualsIgnoreCaseAscii(text, word)) return style;
    luaL_error(L, "Unrecognised info_message type of '%s' (valid words: information warning error success)",
               text.data());
  }
  if (lua_isinteger(L, 2)) {
    const lua_Integer value = lua_tointeger(L, 2);
    // The range is checked on the full lua_Integer, before the cast could turn a large number into
    // a valid-looking style.
    if (value < 0 || value > 3) luaL_error(L, "Invalid message type of '%I'", value);
    return static_cast<MessageStyle>(value);
  }
  return MessageStyle::info;
}

int GetMicrodriveUnitArg(lua_State* L, int index) {
  // The float 2.0 and the string "2" are not integers to this test, so both select unit 1 without
  // an error.
  if (!lua_isinteger(L, index)) return 1;
  const lua_Integer unit = lua_tointeger(L, index);
  if (unit < 1 || unit > 8) luaL_error(L, "Microdrive unit number of range: %I", unit);
  return static_cast<int>(unit);
}

void PushStatus(lua_State* L, Status status) {
  // Passing through the unsigned type keeps a status with its top bit set from reaching the script
  // as a negative number.
  lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::uint32_t>(status)));
}

std::string GetBreakpointTypeName(std::uint32_t type) {
  return NameOrBad(kBreakpointTypeNames, type, "BreakpointType");
}

std::string GetBreakpointHitModeName(std::uint32_t mode) {
  return NameOrBad(kBreakpointHitModeNames, mode, "BreakpointHitMode");
}

int PushBreakpointTable(lua_State* L, const Machine::Breakpoint& breakpoint) {
  // The texts are made before the protected block, so a Lua error raised inside it does not jump
  // over the destructor of any of these strings.
  const std::string type = GetBreakpointTypeName(breakpoint.type);
  std::string address;
  utils::GetMemoryMapEntryTextInto(address, breakpoint.address);
  const std::string mask = utils::Hex16(breakpoint.address_mask);
  const std::string hitMode = GetBreakpointHitModeName(breakpoint.hit_count_mode);
  LuaProtected(L, [&] {
    const auto integer = [&](const char* key, lua_Integer value) {
      lua_pushinteger(L, value);
      lua_setfield(L, -2, key);
    };
    const auto text = [&](const char* key, const std::string& value) {
      lua_pushlstring(L, value.data(), value.size());
      lua_setfield(L, -2, key);
    };
    const auto flag = [&](const char* key, bool value) {
      lua_pushboolean(L, value);
      lua_setfield(L, -2, key);
    };
    // The size hint matches the 17 fields set below; change it along with them.
    lua_createtable(L, 0, 17);
    integer("id", breakpoint.id);
    text("type", type);
    text("address", address);
    text("address_mask", mask);
    text("condition", breakpoint.condition);
    text("comment", breakpoint.comment);
    integer("snippet", breakpoint.snippet);
    text("break_when", hitMode);
    integer("break_when_count", breakpoint.break_when_count);
    flag("one_shot", breakpoint.one_shot);
    flag("notify", breakpoint.notify);
    flag("pause", breakpoint.pause);
    flag("enabled", breakpoint.enabled);
    integer("hit_count", breakpoint.hit_count);
    text("symbol_refs", breakpoint.condition_values);
    flag("system", breakpoint.internal);
    integer("pc", breakpoint.last_hit_pc);
  });
  return 1;
}

void ResolveRelativeToScript(std::filesystem::path& path, lua_State* L) {
  ScriptHost* host = GetHostFromLua(L);
  // Names from scripts may carry either separator, whatever the platform.
  const std::string text = platform::PathToUtf8(path);
  // A root is tested as well as a separator because a Windows name such as "C:a.tap" has a root
  // but no separator.
  if (path.has_root_path() || platform::LastSeparator(text) != std::string::npos) return;
  if (!host) return;
  const std::string script = platform::PathToUtf8(host->CurrentScriptPath());
  if (script.empty()) return;
  const std::size_t cut = platform::LastSeparator(script);
  // The separator at the cut is kept: with the script "/games/run.lua" the name "a.tap" becomes
  // "/games/a.tap". A script path without a separator adds nothing in front.
  path = platform::Utf8ToPath((cut == std::string::npos ? std::string() : script.substr(0, cut + 1)) + text);
}

std::string FormatHexForWidth(std::int64_t value, int width) {
  // The limits are exclusive up to 16 bits: 0xFF gives width 8, 0x100 gives 16, 0x10000 gives 32
  // and 0x100000000 gives 64. A negative value passes the first test.
  if (width == 0) width = value < 0x100 ? 8 : value < 0x10000 ? 16 : value <= 0xFFFFFFFF ? 32 : 64;
  const auto bits = static_cast<std::uint64_t>(value);
  switch (width) {
    case 8:
      return utils::Hex8(bits);
    case 16:
      return utils::Hex16(bits);
    case 32:
      return utils::Hex32Dollar(static_cast<std::uint32_t>(bits));
    default:
      return utils::Hex64(bits);
  }
}

std::filesystem::path PathFromScript(std::string_view text) {
  using Utf8 = boost::nowide::utf::utf_traits<char>;
  // The loop has no step of its own, because decode moves the iterator past each sequence it
  // reads.
  for (auto it = text.begin(); it != text.end();) {
    const boost::nowide::utf::code_point c = Utf8::decode(it, text.end());
    if (c == boost::nowide::utf::illegal || c == boost::nowide::utf::incomplete)
      throw ScriptError("File name is not valid UTF-8 text");
    if (c == 0) throw ScriptError("File name holds a zero byte");
  }
  return platform::Utf8ToPath(text);
}
