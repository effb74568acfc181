#pragma once
// The functions of the glim table, in registration order, each with how a
// call looks and what it does: the one table that a front end adds to its
// host's Lua state, whose names --listlua lists and that the script reference
// page (docs/lua.md) is made from.
#include <lua.hpp>

#include <span>
#include <string_view>

class LuaInterface;

struct GlimFunction {
  const char* name;
  lua_CFunction func;
  // The call as a script writes it, optional arguments in brackets and the
  // results after "->": "peek(address [, ram_page [, rom_page]]) -> byte".
  std::string_view signature;
  // One line on what the call does.
  std::string_view summary;
};

std::span<const GlimFunction> GlimFunctionTable();

// Adds every glim function to the interface's glim table.
void InstallGlimFunctions(LuaInterface& lua);
