#pragma once
// The sliver of CP/M the instruction exercisers need, for any CPU that runs
// them: the program sits at 0x0100, the BDOS entry at 0x0005 is a RET whose
// call is trapped before it runs (function 2 prints E, function 9 prints the
// text at DE up to '$'), and a jump to 0x0000 (warm boot) ends the run. Used
// by the bare-core harness and by the machine framework's exerciser runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace glimtest {

class CpmBdos {
 public:
  // Top of the program's memory, also its first stack pointer.
  static constexpr std::uint16_t kMemoryTop = 0xF000;
  static constexpr std::uint16_t kProgramStart = 0x0100;

  // Lays page zero and the program out in a 64 KiB image; false when the
  // image is not 64 KiB or the program does not fit below the top.
  static bool LayOut(std::span<std::uint8_t> memory, std::span<const std::uint8_t> program) {
    if (memory.size() != 0x10000 || program.size() > kMemoryTop - kProgramStart) return false;
    std::fill(memory.begin(), memory.end(), std::uint8_t{0});
    memory[0x0000] = 0x76;  // warm boot: never runs, the trap stops first
    memory[0x0005] = 0xC9;  // BDOS: RET after the trap has done the work
    memory[0x0006] = kMemoryTop & 0xFF;
    memory[0x0007] = kMemoryTop >> 8;
    std::copy(program.begin(), program.end(), memory.begin() + kProgramStart);
    return true;
  }

  // Call at every instruction start. Returns true at the warm boot, when the
  // CPU should stop; `read` gives the byte at an address.
  template <class ReadByte>
  bool Trap(std::uint16_t address, std::uint16_t bc, std::uint16_t de, ReadByte read) {
    if (address == 0x0000) return true;
    if (address != 0x0005) return false;
    const std::uint8_t function = static_cast<std::uint8_t>(bc);
    if (function == 2) {
      Print(static_cast<char>(de & 0xFF));
    } else if (function == 9) {
      std::uint16_t at = de;
      for (std::size_t n = 0; n < 0x10000 && read(at) != '$'; ++n, ++at) Print(static_cast<char>(read(at)));
    }
    return false;
  }

  std::string output;
  bool echo = false;  // also print the output as it comes

 private:
  void Print(char c) {
    output += c;
    if (echo) {
      std::putchar(c);
      if (c == '\n') std::fflush(stdout);
    }
  }
};

}  // namespace glimtest
