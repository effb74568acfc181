#pragma once
// One debugger breakpoint of a machine (Machine::Breakpoint) and its two
// enumerations (Machine::BreakpointType, Machine::BreakpointHitMode).
//
// A breakpoint watches one kind of event, chosen by the bits of `type`; the
// machine's CPU hooks report the events and Machine::CheckBreakpoints matches
// them against the list. The record is plain data: copyable, every string owned.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "foundation/Enums.h"

// What a breakpoint watches; combinations of the access bits are allowed.
enum class MachineBreakpointType : std::uint32_t {
  none = 0,
  mem_read = 1,
  mem_write = 2,
  mem_readwrite = 3,
  port_read = 4,
  port_write = 8,
  port_readwrite = 12,
  op_read = 16,          // the fetch of an instruction that starts at the address
  r_countdown = 32,      // marks the CPU's active R countdown; never matched
  int_taken = 64,
  di_halt = 128,         // HALT executed with interrupts disabled
  condition = 256,       // tested before every instruction, at any address
  int_retriggered = 512,  // an interrupt accepted again before the next request
  nmi_taken = 1024,
};

// The rule applied to the hit count.
enum class MachineBreakpointHitMode : std::uint32_t {
  always = 0,
  equal_to = 1,
  equal_or_greater = 2,
  multiple_of = 3,  // a parameter of 0 counts every match
  never = 4,        // every match counts, but the CPU never stops
};

constexpr std::uint32_t ToBits(MachineBreakpointType type) { return static_cast<std::uint32_t>(type); }
constexpr std::uint32_t ToBits(MachineBreakpointHitMode mode) { return static_cast<std::uint32_t>(mode); }

struct MachineBreakpoint {
  // Every bit a breakpoint type may carry.
  static constexpr std::uint32_t kTypeBits = 2047;
  // The types whose address a page qualifies: the memory kinds and op_read.
  static constexpr std::uint32_t kPagedTypes = 19;
  // The types that carry an address or port at all.
  static constexpr std::uint32_t kAddressTypes = 31;
  static constexpr std::uint64_t kNeverHit = std::numeric_limits<std::uint64_t>::max();

  std::uint32_t type = ToBits(MachineBreakpointType::op_read);
  std::uint32_t id = 0;  // given by the machine when the breakpoint is added
  std::uint32_t hit_count_mode = ToBits(MachineBreakpointHitMode::always);
  std::uint32_t hit_count = 0;  // matches so far, counted before the hit rule is applied
  std::uint32_t break_when_count = 1;  // the hit rule's parameter
  PageDescriptor address;  // memory address or port; 255 pages mean any
  std::uint64_t last_hit_instruction = kNeverHit;  // CPU instruction counter at the last stop
  std::string condition;                           // debugger expression; empty: none
  // At each hit: "name=value" for every name the condition looked up, in
  // ascending order of name, joined by ",".
  std::string condition_values;
  std::string comment;
  std::filesystem::path locus_path;  // the source file the breakpoint comes from
  std::uint64_t locus_line = 0;
  std::uint64_t snippet = 0;  // settings snippet 1..9 to run at each hit; 0 none
  std::int32_t notify_event = 16;  // observer event the host sends when this breakpoint stops the CPU
  std::uint16_t address_mask = 0xFFFF;  // 0 matches every address
  std::uint16_t last_hit_pc = 0xFFFF;
  bool enabled = true;
  bool one_shot = false;
  bool internal = false;  // the system's own: hidden from the id list, never amended or deleted
  bool snippet_active = true;  // cleared when the snippet fails
  bool notify = true;
  bool pause = true;

  // Checks the fields a loaded record could carry out of range; logs a
  // "[BRKP] " warning for each failure and returns true only when none failed.
  bool Validate() const;

  // "Breakpoint #7 [comment] hit (one-shot). a==3 (a=3). Snippet #2"
  std::string DescribeHit() const;
};
