#pragma once
// The fields of a breakpoint that scripts read back as a table, as the machine's
// breakpoint record holds them.
#include <cstdint>
#include <string>

#include "foundation/Enums.h"

struct ScriptBreakpoint {
  std::uint32_t id = 0;
  std::uint32_t type = 16;  // Machine::BreakpointType bits; op_read
  PageDescriptor address;   // any page: RAM page and ROM 255
  std::uint16_t addressMask = 0xFFFF;
  std::string condition;
  std::string comment;
  std::int64_t snippet = 0;       // 0: none
  std::uint32_t hitMode = 0;      // Machine::BreakpointHitMode; always
  std::int64_t hitModeCount = 1;  // the count the hit mode compares with
  bool oneShot = false;
  bool notify = true;
  bool pause = true;
  bool enabled = true;
  std::int64_t hitCount = 0;
  std::string expandedCommand;  // the command text with its symbols expanded
  std::uint8_t internal = 0;    // 1: made by the system, not by the user
  std::uint16_t pc = 0xFFFF;    // program counter at the last hit
};
