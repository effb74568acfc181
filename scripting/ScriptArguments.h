#pragma once
// Rules and routines shared by the functions of the glim table: named-parameter
// tables, message-style and Microdrive-unit arguments, status results, breakpoint
// names and tables, script-relative paths and hexadecimal texts.
//
// Routines marked "raises" end the calling script with a Lua error (longjmp) and
// must run before the calling function holds C++ objects; routines marked "throws"
// report by C++ exception and are for functions made with LuaFunction
// (scripting/lua/LuaSafeCall.h), which turns the exception into the Lua error.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <lua.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "machine/Machine.h"

// One entry of a named-parameter list: the key expected in (or read from) the
// script's table, its default and then its given value.
struct NamedParameter {
  using Value = std::variant<bool, std::int64_t, std::string>;

  NamedParameter(std::string name, bool mandatory) : name(std::move(name)), mandatory(mandatory) {}

  std::string name;
  Value value = false;
  bool found = false;  // the table supplied a usable value
  bool mandatory = false;
};

// Fills the entries of `parameters` from the table at `index` (a stack index; any
// other value leaves every default). Throws ScriptError
// "Missing mandatory named parameter: <name>" for the first mandatory entry not found.
void ReadNamedParameters(lua_State* L, int index, std::vector<NamedParameter>& parameters);

// Appends every usable entry of the table in argument 1, sorted by name. Throws
// ScriptError "Expected a name parameter table" when argument 1 is no table.
void RequireNamedParameters(lua_State* L, std::vector<NamedParameter>& parameters);

// Writes the value as the stream formats it, then a line feed.
void WriteNamedParameterValue(std::ostream& out, const NamedParameter::Value& value);

// The string or number at `index` as text (a number is converted in place, as
// lua_tolstring does; raises only when Lua is out of memory); an empty view with a
// null pointer for other values.
std::string_view GetStringArg(lua_State* L, int index);

// Message style in argument 2: "information", "warning", "error" or "success" in any
// letter case, or an integer 0..3; anything else of another type gives info. Raises
// "Unrecognised info_message type of '<text>'" followed by the valid words, or
// "Invalid message type of '<n>'".
MessageStyle GetMessageStyleArg(lua_State* L);

// Microdrive unit at `index`: an integer 1..8; a value of another type gives 1.
// Raises "Microdrive unit number of range: <n>".
int GetMicrodriveUnitArg(lua_State* L, int index);

// Pushes the status as its unsigned 32-bit number.
void PushStatus(lua_State* L, Status status);

// Name of a Machine::BreakpointType value, or "<Bad Machine::BreakpointType $XXXXXXXX>".
std::string GetBreakpointTypeName(std::uint32_t type);

// Name of a Machine::BreakpointHitMode value, or "<Bad Machine::BreakpointHitMode $XXXXXXXX>".
std::string GetBreakpointHitModeName(std::uint32_t mode);

// Pushes a new table describing the breakpoint; returns 1. Throws as LuaProtected.
int PushBreakpointTable(lua_State* L, const Machine::Breakpoint& breakpoint);

// A bare file name (no root, no '/' or '\') becomes a name in the folder of the
// script file started last by L's host; any other path, or no script yet, stays.
void ResolveRelativeToScript(std::filesystem::path& path, lua_State* L);

// "$" and 2, 4, 8 or 16 upper-case hexadecimal digits for width 8, 16, 32 or any
// other width; width 0 picks the smallest that holds the value (negative: 8).
std::string FormatHexForWidth(std::int64_t value, int width);

// A file name given by a script, as a path. Throws ScriptError when the text is not
// valid UTF-8 or holds a zero byte (which would cut the name short).
std::filesystem::path PathFromScript(std::string_view text);
