#pragma once
// The screensaver's own glim table for script packages: 24 functions that
// pick programs from the user's archive and load them, follow a recording's
// playback, put coloured texts on the screen, set the background colour,
// sleep between steps, log and end the script; and glim.status. Kept in its
// own namespace: the core's scripting table has a registration function for
// a table of the same name that must never reach a package.
#include <cstdint>
#include <string>

#include <lua.hpp>

namespace saverglim {

// The Lua C function that makes the table (24 named fields); returns 1.
int OpenGlimLibrary(lua_State* L);
// Adds the field `status` (name = Status value, ok 0 upwards) to the table on
// the stack top.
void AddStatusTable(lua_State* L);

// glim.Text's colour argument as text: "#RRGGBB" (up to six hex digits; more
// keeps the default) or a colour name of any letter case. False for an
// unknown name.
bool ParseTextColour(const std::string& text, std::uint32_t& colour);
// The English ordinal suffix of n: "st", "nd", "rd" or "th".
const char* NumberSuffix(std::int32_t n);

}  // namespace saverglim
