#pragma once
// One named integer constant of a scripting table (glim.status.ok = 0, ...).
#include <cstdint>
#include <string_view>

struct LuaConstant {
  std::string_view name;
  std::int64_t value;
};
