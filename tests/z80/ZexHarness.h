#pragma once
// A flat 64 KiB CP/M machine just big enough for the instruction exercisers
// (the CP/M side is CpmBdos). Shared by the long exerciser test and the CPU
// benchmark.
#include <array>
#include <cstdint>
#include <span>

#include "CpmBdos.h"
#include "z80/Z80.h"

namespace glimtest {

class ZexHarness final : public glimz80::Z80, public CpmBdos {
 public:
  // The memory is flat and its cycles plain, so by default every block takes
  // the core's direct paths; `directBlocks` names the 1 KiB blocks that do
  // (kHooksOnly: no page is offered and every cycle goes through the hooks
  // below, as a program embedding the core through its interface drives it).
  // Opcode fetches from the first block always come to ReadMemory, which
  // traps the CP/M entry points there, so that no other instruction costs a
  // hook call.
  static constexpr std::uint64_t kHooksOnly = 0;
  explicit ZexHarness(std::uint64_t directBlocks = ~std::uint64_t{0}) {
    instructionHook = 0;
    directBlocks_ = directBlocks;
    if (directBlocks == kHooksOnly) return;
    for (std::size_t block = 0; block < pages_.size(); ++block) pages_[block] = memory.data() + block * 0x400;
    directReadPages = pages_.data();
    directWritePages = pages_.data();
    directReadBlocks = directBlocks;
    directFetchBlocks = directBlocks & ~std::uint64_t{1};
    directWriteBlocks = directBlocks;
    plainMemoryBlocks = directBlocks;
    plainInternalBlocks = directBlocks;
  }

  // Returns false when the program does not fit between 0x0100 and the top.
  bool Load(std::span<const std::uint8_t> program) {
    if (!LayOut(memory, program)) return false;
    pc = kProgramStart;
    sp = kMemoryTop;
    finished = false;
    output.clear();
    return true;
  }

  // Runs until the program ends or `maxTStates` have passed; returns the
  // T-states run.
  std::uint64_t Run(std::uint64_t maxTStates) {
    std::uint64_t total = 0;
    while (!finished && total < maxTStates) {
      const std::uint64_t left = maxTStates - total;
      total += Execute(static_cast<std::uint32_t>(left < kSlice ? left : kSlice));
    }
    return total;
  }

  std::array<std::uint8_t, 0x10000> memory{};
  bool finished = false;
  // Memory accesses that went through ReadMemory or WriteMemory.
  std::uint64_t hookedCycles = 0;

 private:
  static constexpr std::uint64_t kSlice = 1'000'000;

  std::array<std::uint8_t*, 64> pages_{};
  std::uint64_t directBlocks_ = 0;

  // The fetch of an instruction's first byte (notM1 low) at 0x0000 or
  // 0x0005 is where CP/M would take over.
  std::uint8_t ReadMemory(std::uint16_t address) override {
    if (notM1 == 0 && address <= 0x0005) [[unlikely]] return ReadTrapped(address);
    return ReadCounted(address);
  }
  // Out of line, so that the reads that pass the entry points save no
  // registers for them.
  [[gnu::noinline]] std::uint8_t ReadTrapped(std::uint16_t address) {
    if (Trap(address, bc, de, [this](std::uint16_t at) { return memory[at]; })) {
      // The warm boot ends the run before its instruction: its fetch cycle
      // and step are taken back so that the totals are the program's own.
      tStates -= 4;
      --instructionCount;
      finished = true;
      exitRequested = 1;
    }
    return ReadCounted(address);
  }
  std::uint8_t ReadCounted(std::uint16_t address) {
    // Fetches from the first block come here on purpose; any other access
    // came because its block has no direct path.
    if (notM1 != 0 || address >= 0x0400 || (directBlocks_ & 1) == 0) ++hookedCycles;
    return memory[address];
  }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override {
    ++hookedCycles;
    memory[address] = value;
  }
  std::uint8_t ReadPort(std::uint16_t) override {
    tStates += 4;
    return 0xFF;
  }
  void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }
};

}  // namespace glimtest
