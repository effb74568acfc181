#pragma once
// The CPU's registers by the index the debugger and scripts use for them.
#include <cstdint>

namespace glimz80 {
class Z80;
}

// 0 pc, 1 sp, 2 af, 3 bc, 4 de, 5 hl, 6 af', 7 bc', 8 de', 9 hl', 10 ix,
// 11 iy, 12 i, 13 r (as software reads it), 14 interrupt mode, 15 wz,
// 16 interrupt vector, 17 flags affected by the last instruction, 18 iff1,
// 19 iff2, 20 halted, 21 just after EI, 22 the wait state (WAIT held low).
inline constexpr int kZ80RegisterCount = 23;

// The register's value; 0 for an index outside 0..22.
int GetZ80RegisterValue(const glimz80::Z80& cpu, int index);
