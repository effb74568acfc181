// An instruction exerciser on Debian's z80ex through the same CP/M stub and
// with the same arguments as zexdoc-run: the yardstick for the bare core's
// speed.
#include <z80ex/z80ex.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "CpmBdos.h"

namespace {

// At file level because the callbacks are registered without user data. A 16-bit address covers
// exactly these 65,536 bytes, so no access needs a range check.
std::array<std::uint8_t, 0x10000> memory{};

Z80EX_BYTE ReadMemory(Z80EX_CONTEXT*, Z80EX_WORD address, int, void*) { return memory[address]; }
void WriteMemory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void*) { memory[address] = value; }
// No devices are attached: port reads give 0xFF and port writes are dropped.
Z80EX_BYTE ReadPort(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
void WritePort(Z80EX_CONTEXT*, Z80EX_WORD, Z80EX_BYTE, void*) {}
Z80EX_BYTE ReadInterruptVector(Z80EX_CONTEXT*, void*) { return 0xFF; }

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "zexdoc.com";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  glimtest::CpmBdos bdos;
  if (program.empty() || !glimtest::CpmBdos::LayOut(memory, program)) {
    std::fprintf(stderr, "cannot load %s\n", path);
    return 2;
  }
  bdos.echo = true;
  Z80EX_CONTEXT* cpu = z80ex_create(ReadMemory, nullptr, WriteMemory, nullptr, ReadPort, nullptr, WritePort, nullptr,
                                    ReadInterruptVector, nullptr);
  // There is no CP/M to start the program, so its entry point and stack are set by hand.
  z80ex_set_reg(cpu, regPC, glimtest::CpmBdos::kProgramStart);
  z80ex_set_reg(cpu, regSP, glimtest::CpmBdos::kMemoryTop);
  const std::uint64_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : UINT64_MAX;
  std::uint64_t tStates = 0;
  // z80ex_step runs a prefix byte as a step of its own. LD IX,nn takes one step for DD and another
  // for the rest, and between them the program counter is not at the start of an instruction, so
  // neither the limit nor the trap may be looked at there.
  bool atBoundary = true;
  for (;;) {
    if (atBoundary) {
      // Checked before an instruction starts, so the total can pass the limit by the length of the
      // last one.
      if (tStates >= limit) break;
      const Z80EX_WORD pc = z80ex_get_reg(cpu, regPC);
      // The address test spares nearly every instruction the call. A true result from the trap
      // ends the run; after a false one the instruction at that address is executed as usual.
      if (pc <= 0x0005 && bdos.Trap(pc, z80ex_get_reg(cpu, regBC), z80ex_get_reg(cpu, regDE),
                                    [](std::uint16_t at) { return memory[at]; })) {
        break;
      }
    }
    tStates += static_cast<std::uint64_t>(z80ex_step(cpu));
    // The type is 0 after a complete instruction and the prefix byte after a prefix.
    atBoundary = z80ex_last_op_type(cpu) == 0;
  }
  z80ex_destroy(cpu);
  std::printf("\nT-states: %llu\n", static_cast<unsigned long long>(tStates));
  // A run stopped by the limit also exits with 0 if no ERROR was printed up to then.
  return bdos.output.find("ERROR") == std::string::npos ? 0 : 1;
}
