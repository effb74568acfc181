#pragma once
// Addresses of the 48K ROM's system variables and of the 128K editor's state
// in RAM page 7 that the Spectrum code reads or watches. Words are
// little-endian.
#include <cstdint>

namespace spectrum::sysvars {

inline constexpr std::uint16_t kKSTATE0 = 0x5C00;  // first key-state set; 0xFF: free
inline constexpr std::uint16_t kKSTATE4 = 0x5C04;  // second key-state set
inline constexpr std::uint16_t kCHARS = 0x5C36;    // font address - 256
inline constexpr std::uint16_t kERR_NR = 0x5C3A;   // report code - 1; 0xFF: no report; IY points here in BASIC
inline constexpr std::uint16_t kFLAGS = 0x5C3B;    // bit 5: a key was pressed that the ROM has not read yet
inline constexpr std::uint16_t kVARS = 0x5C4B;     // start of the variables area
inline constexpr std::uint16_t kPROG = 0x5C53;     // start of the program area
inline constexpr std::uint16_t kE_LINE = 0x5C59;   // start of the edit line
inline constexpr std::uint16_t kSTKEND = 0x5C65;   // end of the calculator stack
inline constexpr std::uint16_t kPR_CC = 0x5C80;    // printer buffer position; IY points here in the 128K editor

// RAM page 7, 128K editor.
// Word, 0 while it waits for a line; not 0 while a command runs and while
// its report waits for the key that clears it.
inline constexpr std::uint16_t kEditorBusy128 = 0xEC06;
inline constexpr std::uint16_t kMenuPosition128 = 0xEC0C;  // highlighted menu item
inline constexpr std::uint16_t kEditorFlags128 = 0xEC0D;   // bit 1 menu shown, bit 7 waiting for keys
inline constexpr std::uint16_t kEditorMode128 = 0xEC0E;    // 0 BASIC, 4 calculator; others: a loader
inline constexpr std::uint16_t kCursorRow128 = 0xF6EE;
inline constexpr std::uint16_t kCursorColumn128 = 0xF6EF;

}  // namespace spectrum::sysvars
