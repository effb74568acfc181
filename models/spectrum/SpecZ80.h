#pragma once
// The Z80 of the Spectrum family: the core applies the ULA's contention from
// the machine's table and reads and writes unwatched memory through the page
// tables itself; the rest of the bus (watched memory, devices, breakpoints,
// the ports) goes to the machine.
#include <array>
#include <cstdint>
#include <span>

#include "machine/MachineBreakpoint.h"
#include "z80/Z80.h"

class Speccy;

class SpecZ80 final : public glimz80::Z80 {
 public:
  // Breakpoint kinds checked at the start of each instruction.
  static constexpr std::uint32_t kInstructionKinds =
      ToBits(MachineBreakpointType::op_read) | ToBits(MachineBreakpointType::condition);

  // The instruction hook runs only while breakpoints of those kinds exist.
  explicit SpecZ80(Speccy& machine);
  void WatchBreakpointKinds(std::uint32_t mask) {
    instructionHook = (mask & kInstructionKinds) != 0 ? 1 : 0;
    breakpointKinds_ = mask;
    UpdateDirectPaths();
  }
  // Chooses the bus cycles that skip the hooks below (the core's direct
  // paths): reads and writes of RAM and ROM that no device or breakpoint
  // watches, and the timing of every memory and internal cycle. Called
  // whenever what it depends on changes: the contended blocks, the
  // breakpoint kinds and the devices.
  void UpdateDirectPaths();

  // True on the 16K to +2, whose ULA also stretches internal and I/O cycles
  // that put a contended address on the bus; false on the +2A and +3, where
  // only memory cycles are contended and port cycles never are.
  bool contendsInternalCycles = true;

  // The machine's contention: its table of delays by frame T-state (owned by
  // the machine) and the 8 KiB blocks of the address space it applies to.
  // The core applies them to memory and internal cycles itself (its
  // contention table and masks); the port cycles below use them too.
  void SetContentionTable(std::span<const std::uint8_t> table) {
    contentionTable = table.data();
    contentionTableSize = static_cast<std::uint32_t>(table.size());
  }
  void SetContendedBlocks(const std::array<bool, 8>& blocks) {
    contendedBlocks_ = blocks;
    UpdateDirectPaths();
  }
  bool IsContendedBlock(std::uint16_t address) const { return contendedBlocks_[address >> 13]; }
  // The delay of a cycle at `tState` on a contended address; 0 past the table.
  std::uint32_t GetContentionAt(std::uint32_t tState) const {
    return tState < contentionTableSize ? contentionTable[tState] : 0;
  }
  // The delay of a cycle on `address` now.
  std::uint32_t GetContention(std::uint16_t address) const {
    return contendedBlocks_[address >> 13] ? GetContentionAt(tStates) : 0;
  }

 private:
  // The debugger's breakpoints: each hook tests the machine's kind mask
  // first, so without an enabled breakpoint of its kind it costs one test.
  void OnInstructionStart(std::uint16_t address) override;
  void OnInterruptAccepted() override;
  void OnNMIAccepted() override;
  void OnHaltWithInterruptsDisabled(std::uint16_t address) override;
  void OnUnknownEDOpcode(std::uint16_t address, std::uint8_t opcode) override;
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  [[gnu::noinline]] std::uint8_t ReadMemoryWatched(std::uint16_t address);
  [[gnu::noinline]] void WriteMemoryWatched(std::uint16_t address, std::uint8_t value);

  Speccy& machine_;
  std::array<bool, 8> contendedBlocks_{};
  std::uint32_t breakpointKinds_ = 0;
};
