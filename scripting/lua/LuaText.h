#pragma once
// Texts of Lua values, made the way lua_tolstring makes them but without asking
// Lua to allocate, so that reading them can never raise a Lua error.
#include <lua.hpp>
#include <optional>
#include <string>

// A string unchanged; an integer as "%lld"; a float as "%.14g" with ".0" added when
// that looks like an integer (2.0 gives "2.0"). Other types give nothing.
std::optional<std::string> LuaValueText(lua_State* L, int index);
