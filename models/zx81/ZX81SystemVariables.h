#pragma once
// The addresses of the system variables that the emulator reads in the ZX80
// and ZX81 ROMs' RAM. Both ROMs keep IY at 0x4000 while they run BASIC.
#include <cstdint>

namespace zx81::sysvars {
constexpr std::uint16_t kSystemVariables = 0x4000;
constexpr std::uint16_t kERR_NR = 0x4000;
constexpr std::uint16_t kFLAGS = 0x4001;
constexpr std::uint16_t kPPC = 0x4007;
constexpr std::uint16_t kVERSN = 0x4009;
constexpr std::uint16_t kD_FILE = 0x400C;
constexpr std::uint16_t kVARS = 0x4010;
constexpr std::uint16_t kE_LINE = 0x4014;
constexpr std::uint16_t kSTKEND = 0x401C;
constexpr std::uint16_t kDEBOUNCE = 0x4027;
constexpr std::uint16_t kPROG = 0x407D;
}  // namespace zx81::sysvars

namespace zx80::sysvars {
constexpr std::uint16_t kPPC = 0x4002;
constexpr std::uint16_t kVARS = 0x4008;
constexpr std::uint16_t kE_LINE = 0x400A;
constexpr std::uint16_t kX_PTR = 0x4015;
constexpr std::uint16_t kFRAMES = 0x401E;
constexpr std::uint16_t kPROG = 0x4028;
}  // namespace zx80::sysvars
