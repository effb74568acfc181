#pragma once
// The Z80 of the ZX80 and ZX81. The machine has no display hardware that reads
// memory: the CPU executes the display file through the RAM mirror above
// 0x7FFF while the ULA turns each fetched character into pixels and feeds the
// CPU a NOP. Bit 6 of R drives INT (the end of each display line); accepted
// interrupts and NMIs count the ULA's lines.
#include <cstdint>

#include "z80/Z80.h"

class ZX81;

class ZX81Z80 final : public glimz80::Z80 {
 public:
  explicit ZX81Z80(ZX81& machine);

  // Chooses the bus cycles that skip the hooks below (the core's direct
  // paths): every cycle's timing, and without a device on the memory bus or
  // a memory breakpoint, every data read and write and the opcode fetches
  // below 0x8000 (above it a fetch may be a display-file byte, answered
  // through FetchTrap). Turns the
  // instruction hook on only for instruction breakpoints. Called when the
  // breakpoint kinds or the devices change.
  void UpdateDirectPaths(std::uint32_t breakpointKinds);

 private:
  // Instruction breakpoints. INT follows bit 6 of R through the core's
  // intFollowsR, which needs no hook.
  void OnInstructionStart(std::uint16_t address) override;
  void OnInterruptAccepted() override;
  void OnNMIAccepted() override;
  void OnHaltWithInterruptsDisabled(std::uint16_t address) override;
  // Opcode fetches go through the display generation.
  std::uint8_t ReadMemory(std::uint16_t address) override;
  // The same for the opcode fetches above 0x7FFF while no device or
  // breakpoint watches the reads; a line's characters are drawn as one run.
  std::uint8_t FetchTrap(std::uint16_t address) override;
  std::uint32_t FetchTrapNops(std::uint16_t address, std::uint32_t limit) override;
  // The same with the memory-bus devices and the data-read breakpoints.
  [[gnu::noinline]] std::uint8_t ReadMemoryWatched(std::uint16_t address);
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  // A port cycle is four T-states.
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;

  ZX81& machine_;
  // A device on the memory bus or a data-read breakpoint: reads go through
  // ReadMemoryWatched.
  bool watchedReads_ = false;
};
