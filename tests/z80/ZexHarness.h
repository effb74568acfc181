#pragma once
// A flat 64 KiB CP/M machine just big enough for the instruction exercisers:
// the program sits at 0x0100, the BDOS entry at 0x0005 is a RET whose call is
// trapped before it runs (function 2 prints E, function 9 prints the text at
// DE up to '$'), and a jump to 0x0000 (warm boot) ends the run. Shared by the
// long exerciser test and the CPU benchmark.
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "z80/Z80.h"

namespace glimtest {

class ZexHarness final : public glimz80::Z80 {
 public:
  // Top of the program's memory, also its first stack pointer.
  static constexpr std::uint16_t kMemoryTop = 0xF000;

  // Returns false when the program does not fit between 0x0100 and the top.
  bool Load(std::span<const std::uint8_t> program) {
    if (program.size() > kMemoryTop - 0x0100u) return false;
    memory.fill(0);
    memory[0x0000] = 0x76;  // warm boot: never runs, the trap stops first
    memory[0x0005] = 0xC9;  // BDOS: RET after the trap has done the work
    memory[0x0006] = kMemoryTop & 0xFF;
    memory[0x0007] = kMemoryTop >> 8;
    for (std::size_t n = 0; n < program.size(); ++n) memory[0x0100 + n] = program[n];
    pc = 0x0100;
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
  std::string output;
  bool finished = false;
  bool echo = false;  // also print the output as it comes

 private:
  static constexpr std::uint64_t kSlice = 1'000'000;

  void OnInstructionStart(std::uint16_t address) override {
    if (address > 0x0005) return;
    if (address == 0x0000) {
      finished = true;
      exitRequested = 1;
    } else if (address == 0x0005) {
      const std::uint8_t function = static_cast<std::uint8_t>(bc);
      if (function == 2) {
        Print(static_cast<char>(de & 0xFF));
      } else if (function == 9) {
        std::uint16_t at = de;
        for (std::size_t n = 0; n < memory.size() && memory[at] != '$'; ++n, ++at) {
          Print(static_cast<char>(memory[at]));
        }
      }
    }
  }
  void Print(char c) {
    output += c;
    if (echo) {
      std::putchar(c);
      if (c == '\n') std::fflush(stdout);
    }
  }
  std::uint8_t ReadMemory(std::uint16_t address) override { return memory[address]; }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override { memory[address] = value; }
  std::uint8_t ReadPort(std::uint16_t) override {
    tStates += 4;
    return 0xFF;
  }
  void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }
};

}  // namespace glimtest
