#pragma once
// Typing text on the Spectrum keyboard. A keystroke is a 16-bit value naming
// up to two keys held together: the high byte the first key, the low byte the
// second, each a Spectrum key number (basic/KeyNames.h), 0xFF for none;
// 0xFFFF is no keystroke at all.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Status.h"

namespace spectrum {

// Keystrokes named by the typing code.
inline constexpr std::uint16_t kKeyExtendedMode = 0x2718;  // Caps Shift + Symbol Shift
inline constexpr std::uint16_t kKeyGraphicsMode = 0x271B;  // Caps Shift + 9
inline constexpr std::uint16_t kKeyCursorRight = 0x2713;   // Caps Shift + 8
inline constexpr std::uint16_t kKeyCursorDown = 0x2703;    // Caps Shift + 6
inline constexpr std::uint16_t kKeyEnter = 0xFF21;

inline constexpr std::uint16_t kNoKeystroke = 0xFFFF;

// How the 48K keyboard legend types each character code 32-127 and keyword
// token 165-255 (kNoKeystroke for the other codes): the low byte is the key, the high
// byte the shift held with it (0x27 Caps Shift, 0x18 Symbol Shift) or 0 for
// the key alone; bit 15 set means extended mode is selected first. Keyword
// tokens are typed as the 48K editor takes them, one key in the mode the
// token needs.
const std::array<std::uint16_t, 256>& KeystrokeTable();

// Turns 48K character codes and tokens into keystrokes, replacing `keys`.
// Escapes: a backslash and three digits types 001 as cursor right, 010 as
// cursor down and 013 as Enter, any other three digits as the four characters
// they are; two backslashes type one; a backslash and a letter a-u types that
// user-defined graphic in graphics mode (consecutive graphics share one
// graphics-mode block). Enter (13) is typed as Enter. bad_param for a code
// with no keystroke (control codes, block graphics, the 128K tokens 163 and
// 164), with `keys` holding what came before it.
Status TextToKeystrokes(std::span<const std::uint8_t> text, std::vector<std::uint16_t>& keys, bool appendEnter);

}  // namespace spectrum
