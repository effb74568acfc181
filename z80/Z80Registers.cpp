#include "z80/Z80Registers.h"

#include "z80/Z80.h"

namespace glimz80 {

namespace {

// The sixteen-bit registers: the pairs and WZ.
std::uint16_t* WordRegister(Z80& cpu, std::int32_t index) {
  switch (index) {
    case kRegPC: return &cpu.pc;
    case kRegSP: return &cpu.sp;
    case kRegAF: return &cpu.af;
    case kRegBC: return &cpu.bc;
    case kRegDE: return &cpu.de;
    case kRegHL: return &cpu.hl;
    case kRegAFAlt: return &cpu.afAlt;
    case kRegBCAlt: return &cpu.bcAlt;
    case kRegDEAlt: return &cpu.deAlt;
    case kRegHLAlt: return &cpu.hlAlt;
    case kRegIX: return &cpu.ix;
    case kRegIY: return &cpu.iy;
    case kRegWZ: return &cpu.wz;
    default: return nullptr;
  }
}

}  // namespace

std::uint16_t GetRegister(Z80& cpu, std::int32_t index) {
  if (std::uint16_t* word = WordRegister(cpu, index)) return *word;
  switch (index) {
    case kRegI: return cpu.i;
    case kRegR: return cpu.GetR();
    case kRegIM: return cpu.im;
    case kRegIntVec:
      // Where the next maskable interrupt goes: mode 2 reads its vector from
      // I and the byte on the data bus; modes 0 and 1 end up at 0x0038 (the
      // bus floats at 0xFF, which mode 0 runs as RST 38h).
      if (cpu.im == 2) return static_cast<std::uint16_t>(cpu.i * 256 + cpu.dataBus);
      return cpu.im <= 1 ? 0x0038 : 0;
    case kRegAffectedFlags: return cpu.affectedflags;
    case kRegIFF1: return cpu.iff1;
    case kRegIFF2: return cpu.iff2;
    case kRegHalted: return cpu.halted;
    case kRegPostEI: return cpu.postei;
    case kRegWait: return cpu.waitLine == 0 ? 1 : 0;
    default: return 0;
  }
}

void SetRegister(Z80& cpu, std::int32_t index, std::uint16_t value) {
  if (std::uint16_t* word = WordRegister(cpu, index)) {
    *word = value;
    return;
  }
  const auto low = static_cast<std::uint8_t>(value);
  switch (index) {
    case kRegI: cpu.i = low; break;
    case kRegR:
      cpu.r = low;
      cpu.r7 = low & 0x80;
      break;
    case kRegIM:
      if (low <= 2) cpu.im = low;
      break;
    case kRegAffectedFlags: cpu.affectedflags = value != 0 ? 1 : 0; break;
    case kRegIFF1:
      if (low <= 1) cpu.iff1 = low;
      break;
    case kRegIFF2:
      if (low <= 1) cpu.iff2 = low;
      break;
    case kRegHalted: cpu.halted = value != 0 ? 1 : 0; break;
    case kRegPostEI: cpu.postei = value != 0 ? 1 : 0; break;
    case kRegWait: cpu.waitLine = value != 0 ? 0 : 1; break;
    default: break;
  }
}

}  // namespace glimz80
