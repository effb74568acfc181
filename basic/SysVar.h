#pragma once
// The system variables of the emulated ROMs: fixed RAM locations where each
// ROM keeps its state. One constant table per machine family names each
// variable with its address, size, kind and a one-line description; the
// system-variable lister, the scripting look-up, the assembler and the symbol
// collection read them.
#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/Enums.h"

// The unit of a system variable; its size in bytes is count x unit.
enum class SysVarType : std::uint32_t {
  bytes = 0,          // 1 byte per count
  word = 1,           // 16-bit little-endian value (2)
  address = 2,        // 16-bit little-endian address (2)
  counter3 = 3,       // three-byte little-endian counter (3)
  counter4 = 4,       // four-byte little-endian counter (4)
  number5 = 5,        // five-byte floating-point number (5)
  address_byte = 6,   // shown as an address, but counted in single bytes (1)
};

struct SysVar {
  std::string_view name;
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  SysVarType kind = SysVarType::bytes;
  std::string_view description;
};

// Bytes per unit of a kind (1 for a kind out of range).
std::uint32_t GetSysVarUnitSize(SysVarType kind);
// count x unit.
std::uint32_t GetSysVarSize(const SysVar& variable);

// Up to three tables, each an array of rows ended by a row whose address is 0;
// null where a table does not apply. Readers walk the three in order and each
// table up to its end row.
using SysVarTables = std::array<const SysVar*, 3>;

// The tables of a model, with the Interface 1 extension when bit 4 (zx_if1) of
// the attached mask is set and the model can carry that interface:
//   16K, 48K        48K, Interface 1, -
//   128K, +2        128K, 48K, Interface 1
//   +2A, +3         +2A/+3, 48K, -
//   ZX80 / ZX81 / Jupiter Ace: their own table only; anything else: none.
SysVarTables GetSysVarTables(Model model, std::uint32_t attachedMask);

// The first row named exactly `name` (case matters) in the tables, walked in
// order; null when none matches.
const SysVar* FindSysVar(const SysVarTables& tables, std::string_view name);
