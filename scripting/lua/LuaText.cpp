#include "scripting/lua/LuaText.h"

#include <cstdio>
#include <cstring>

std::optional<std::string> LuaValueText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);  // a string is returned as it is
      return std::string(text, length);
    }
    case LUA_TNUMBER: {
      char buffer[64];
      if (lua_isinteger(L, index)) {
        std::snprintf(buffer, sizeof buffer, LUA_INTEGER_FMT,
                      static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
        return std::string(buffer);
      }
      const int length = std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT,
                                       static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
      std::string text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
      // Lua marks a float that prints like an integer, so 2.0 does not read as 2.
      if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
      return text;
    }
    default:
      return std::nullopt;
  }
}
