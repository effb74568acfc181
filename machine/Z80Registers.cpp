#include "machine/Z80Registers.h"

#include "z80/Z80.h"

int GetZ80RegisterValue(const glimz80::Z80& cpu, int index) {
  switch (index) {
    case 0: return cpu.pc;
    case 1: return cpu.sp;
    case 2: return cpu.af;
    case 3: return cpu.bc;
    case 4: return cpu.de;
    case 5: return cpu.hl;
    case 6: return cpu.afAlt;
    case 7: return cpu.bcAlt;
    case 8: return cpu.deAlt;
    case 9: return cpu.hlAlt;
    case 10: return cpu.ix;
    case 11: return cpu.iy;
    case 12: return cpu.i;
    case 13: return cpu.GetR();
    case 14: return cpu.im;
    case 15: return cpu.wz;
    case 16:
      // Where the next maskable interrupt goes: mode 2 reads its vector from
      // I and the byte on the data bus; modes 0 and 1 end up at 0x0038 (the
      // bus floats at 0xFF, which mode 0 runs as RST 38h).
      if (cpu.im == 2) return cpu.i * 256 + cpu.dataBus;
      return cpu.im <= 1 ? 0x0038 : 0;
    case 17: return cpu.affectedflags;
    case 18: return cpu.iff1;
    case 19: return cpu.iff2;
    case 20: return cpu.halted;
    case 21: return cpu.postei;
    case 22: return cpu.waitLine == 0 ? 1 : 0;
    default: return 0;
  }
}
