#pragma once
// The constant subtables of the glim table (glim.status.ok, glim.model.spectrum_48k,
// ...). Each list is made at compile time from the name table of the enumeration's
// own subsystem, so the scripting names cannot drift from the values. The same lists
// feed the Lua tables, the constants lister and the peripheral option of the
// command line.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scripting/lua/LuaConstant.h"


// One subtable: its key in glim and its entries in table order.
struct ConstantTable {
  std::string_view name;
  std::vector<LuaConstant> entries;
};

// A constant list under its subtable name.
struct ConstantList {
  std::string_view name;
  std::span<const LuaConstant> entries;
};

// The twelve subtables in the order they are registered into glim.
std::span<const ConstantList> GlimConstantSubtables();

// The same twelve in the order the constants lister prints them.
std::vector<ConstantList> ListedConstantSubtables();

// The entries of glim.peripheral.
std::span<const LuaConstant> PeripheralConstants();

// Names of Machine::BreakpointType bits and combinations, and of
// Machine::BreakpointHitMode. Not scripting subtables: the breakpoint functions
// turn values into these names and back.
struct BreakpointName {
  std::int64_t value;
  std::string_view name;
};

inline constexpr std::array kBreakpointTypeNames{
    BreakpointName{0, "none"},
    BreakpointName{1, "mem_read"},
    BreakpointName{2, "mem_write"},
    BreakpointName{3, "mem_readwrite"},
    BreakpointName{4, "port_read"},
    BreakpointName{8, "port_write"},
    BreakpointName{12, "port_readwrite"},
    BreakpointName{16, "op_read"},
    BreakpointName{32, "r_countdown"},
    BreakpointName{64, "int_taken"},
    BreakpointName{128, "di/halt"},
    BreakpointName{256, "condition"},
    BreakpointName{512, "int_retriggered"},
    BreakpointName{1024, "nmi_taken"},
};

inline constexpr std::array kBreakpointHitModeNames{
    BreakpointName{0, "always"},      BreakpointName{1, "equal_to"}, BreakpointName{2, "equal_or_greater"},
    BreakpointName{3, "multiple_of"}, BreakpointName{4, "never"},
};
