#pragma once
// The functions of the glim table, in registration order: the table that a
// front end adds to its host's Lua state and that --listlua prints.
#include <lua.hpp>

class LuaInterface;

// Ended by a null entry.
extern const luaL_Reg kGlimFunctions[];

// Adds every glim function to the interface's glim table.
void InstallGlimFunctions(LuaInterface& lua);
