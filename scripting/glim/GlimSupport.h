#pragma once
// What the functions of the glim table share: the host behind the calling
// state, the machine check, and the argument and result helpers. Functions
// here throw ScriptError and push under LuaProtected, so they are for
// implementations run by LuaFunction (scripting/lua/LuaSafeCall.h).
#include <cstdint>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <string_view>
#include <vector>

class Machine;
class MachineHost;
struct BASICListing;

namespace glim {

// The host that owns L's state. Throws "no host" for a state without one.
MachineHost& Host(lua_State* L);

// The host's current machine. Throws "no machine" when the host has none
// (a failed machine creation or a refused reset leaves it without one).
Machine& RequireMachine(lua_State* L);

// The required text at `index` with its exact bytes (a number as its text).
// Raises Lua's standard argument error: call before any C++ object lives.
std::string_view CheckText(lua_State* L, int index);

// A flag argument: true only for the boolean true.
bool IsTrue(lua_State* L, int index);

// The text up to its first zero byte, as a path (UTF-8 widened).
std::filesystem::path PathArgument(std::string_view text);

// Notes a file the calling function reads as an input of the run, which no
// output of the run replaces from now on. A name that leads to no file is
// left alone (an output may still create it), and so is a file an output
// of this run wrote: it stays that output (platform::NoteRunInput).
void NoteReadFile(const std::filesystem::path& path);

// PathArgument for a file the calling function reads (NoteReadFile).
std::filesystem::path ReadPathArgument(std::string_view text);

// The integer at `index` (Lua's standard check), taken as an unsigned 32-bit
// number, so negative values fail too. Above `max` it throws
// "<what> at parameter #<index>".
// After a load from a script: when the load was a script file refused for
// nesting too deep, throws its reason, so that the scripts that started each
// other end one after the other instead of carrying on.
void ThrowIfScriptsNestTooDeep(lua_State* L);

std::uint32_t CheckRange(lua_State* L, int index, std::uint32_t max, const char* what);

void PushText(lua_State* L, std::string_view text);
// A new array of the values, from index 1.
void PushIntegerArray(lua_State* L, const std::vector<std::uint32_t>& values);
void PushTextArray(lua_State* L, const std::vector<std::string>& lines);
void PushPath(lua_State* L, const std::filesystem::path& path);
// A new listing table: "header", "footer", "source" and "blocks", each block
// with its "program" lines (keyed by line number or in order) and "vars";
// "filename" and "raw_filename" only `withNames`.
void PushBASICListing(lua_State* L, const BASICListing& listing, bool keyed, bool withNames);

}  // namespace glim
