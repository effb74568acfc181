#pragma once
// The addresses at which the paging interfaces on the Spectrum's memory bus
// page their memory in or out, watched through the machine's ROM-area hooks
// (BeforeROMAreaRead pages in so that the cycle reads the device's byte,
// AfterROMAreaRead pages out once the byte has been read):
//   Interface 1  in before the opcode fetches at 0x0008 (RST 8, the error
//                and hook-code restart) and 0x1708 (in the ROM's stream code),
//                out after the opcode fetch at 0x0700 (its own ROM's exit)
//   Multiface    in before the opcode fetch at 0x0066 (the NMI its button
//                raises)
//   Spec-Mate    in before any read of 0x0066, out after a read of 0x006D
#include <cstdint>
#include <optional>
#include <span>

struct PagingTrigger {
  enum class Phase : std::uint8_t { before_read, after_read };
  std::uint16_t address;
  Phase phase;
  bool opcodeFetchOnly;
  std::uint8_t pagingState;  // 1 in, 0 out
};

inline constexpr PagingTrigger kInterface1Triggers[]{
    {0x0008, PagingTrigger::Phase::before_read, true, 1},
    {0x1708, PagingTrigger::Phase::before_read, true, 1},
    {0x0700, PagingTrigger::Phase::after_read, true, 0},
};
inline constexpr PagingTrigger kMultifaceTriggers[]{
    {0x0066, PagingTrigger::Phase::before_read, true, 1},
};
inline constexpr PagingTrigger kSpecMateTriggers[]{
    {0x0066, PagingTrigger::Phase::before_read, false, 1},
    {0x006D, PagingTrigger::Phase::after_read, false, 0},
};

// Whether every trigger of `triggers` fires on opcode fetches only.
constexpr bool FiresOnOpcodeFetchesOnly(std::span<const PagingTrigger> triggers) {
  for (const PagingTrigger& trigger : triggers) {
    if (!trigger.opcodeFetchOnly) return false;
  }
  return true;
}

// The paging state that a read of `address` in `phase` sets, if a trigger
// of `triggers` fires on it.
constexpr std::optional<std::uint8_t> FindPagingTrigger(std::span<const PagingTrigger> triggers,
                                                        PagingTrigger::Phase phase, std::uint16_t address,
                                                        bool opcodeFetch) {
  for (const PagingTrigger& trigger : triggers) {
    if (trigger.address == address && trigger.phase == phase && (opcodeFetch || !trigger.opcodeFetchOnly)) {
      return trigger.pagingState;
    }
  }
  return std::nullopt;
}
