#pragma once
// The CPU's registers by number, as the debugger, scripts and snapshot
// readers name them: 0-11 the register pairs, then I, R, the interrupt mode,
// WZ, the interrupt vector and the flags of the CPU's inner state.
#include <cstdint>

namespace glimz80 {

class Z80;

enum RegisterIndex : std::int32_t {
  kRegPC = 0, kRegSP, kRegAF, kRegBC, kRegDE, kRegHL, kRegAFAlt, kRegBCAlt, kRegDEAlt, kRegHLAlt, kRegIX, kRegIY,
  kRegI, kRegR, kRegIM, kRegWZ, kRegIntVec, kRegAffectedFlags, kRegIFF1, kRegIFF2, kRegHalted, kRegPostEI, kRegWait,
};

// The register's value; R with its bit 7, WAIT 1 while the line is low, the
// interrupt vector as the CPU would take it. 0 for an unknown index.
std::uint16_t GetRegister(Z80& cpu, std::int32_t index);
// Sets a register: the low byte for I and R (R's bit 7 included); IM only
// 0-2 and IFF1/IFF2 only 0 or 1, other values leave them unchanged; the
// state flags are set for any non-zero value; WAIT non-zero drives the line
// low. The interrupt vector and unknown indices are read-only.
void SetRegister(Z80& cpu, std::int32_t index, std::uint16_t value);

}  // namespace glimz80
