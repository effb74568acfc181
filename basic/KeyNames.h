#pragma once
// Every emulated keyboard has 40 keys wired as 8 half-rows of 5. A key is
// named by one number per family:
//   Spectrum and Jupiter Ace: (4 - bit) x 8 + (7 - half-row);
//   ZX80 and ZX81: half-row x 5 + bit;
// where half-row r is the one the keyboard port returns when address line
// A(8+r) is low. 127 names no key. The name tables below are the one place
// the names live; input profiles look keys up through them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using KeyboardKey = std::uint8_t;
inline constexpr KeyboardKey kNoKey = 127;

namespace keynames {

using KeyNameTable = std::array<std::string_view, 40>;
struct NamedKey {
  std::string_view name;
  KeyboardKey key;
};

// A one-character name matches the first one-character entry of the table
// (case-sensitive); a longer name matches one of the named keys, in order.
constexpr KeyboardKey Lookup(const KeyNameTable& table, std::span<const NamedKey> named, std::string_view name) {
  if (name.size() == 1) {
    for (std::size_t key = 0; key < table.size(); ++key) {
      if (table[key] == name) return static_cast<KeyboardKey>(key);
    }
  }
  for (const NamedKey& entry : named) {
    if (entry.name == name) return entry.key;
  }
  return kNoKey;
}

// Eight keys a line: on the Spectrum and the Jupiter Ace one line is one bit
// (4 down to 0) across the half-rows A15 down to A8; on the ZX80 and ZX81 one
// line holds the five keys of a half-row and three of the next.
// clang-format off
inline constexpr KeyNameTable kSpectrumKeys{
    "B", "H", "Y", "6", "5", "T", "G", "V",
    "N", "J", "U", "7", "4", "R", "F", "C",
    "M", "K", "I", "8", "3", "E", "D", "X",
    "Symbol Shift", "L", "O", "9", "2", "W", "S", "Z",
    "Space", "Enter", "P", "0", "1", "Q", "A", "Caps Shift"};
inline constexpr KeyNameTable kZX80Keys{
    "Shift", "Z", "X", "C", "V", "A", "S", "D",
    "F", "G", "Q", "W", "E", "R", "T", "1",
    "2", "3", "4", "5", "0", "9", "8", "7",
    "6", "P", "O", "I", "U", "Y", "Enter", "L",
    "K", "J", "H", "Space", ".", "M", "N", "B"};
inline constexpr KeyNameTable kJupiterKeys{
    "V", "H", "Y", "6", "5", "T", "G", "C",
    "B", "J", "U", "7", "4", "R", "F", "X",
    "N", "K", "I", "8", "3", "E", "D", "Z",
    "M", "L", "O", "9", "2", "W", "S", "Symbol Shift",
    "Space", "Enter", "P", "0", "1", "Q", "A", "Caps Shift"};
// clang-format on

inline constexpr std::array kSpectrumNamedKeys{NamedKey{"Space", 32}, NamedKey{"Enter", 33},
                                               NamedKey{"Symbol Shift", 24}, NamedKey{"Caps Shift", 39}};
// The ZX80 and ZX81 have one shift key; profiles name it "Symbol Shift".
inline constexpr std::array kZX80NamedKeys{NamedKey{"Space", 35}, NamedKey{"Enter", 30}, NamedKey{"Symbol Shift", 0}};
inline constexpr std::array kJupiterNamedKeys{NamedKey{"Space", 32}, NamedKey{"Enter", 33},
                                              NamedKey{"Symbol Shift", 31}, NamedKey{"Caps Shift", 39}};

}  // namespace keynames

namespace spectrum {
// Models 16K to +3. "B" gives 0, "Caps Shift" 39; a lower-case "b" gives 127.
constexpr KeyboardKey KeyFromName(std::string_view name) {
  return keynames::Lookup(keynames::kSpectrumKeys, keynames::kSpectrumNamedKeys, name);
}
}  // namespace spectrum

namespace zx80 {
// The ZX80 and ZX81.
constexpr KeyboardKey KeyFromName(std::string_view name) {
  return keynames::Lookup(keynames::kZX80Keys, keynames::kZX80NamedKeys, name);
}
}  // namespace zx80

namespace jupiter {
constexpr KeyboardKey KeyFromName(std::string_view name) {
  return keynames::Lookup(keynames::kJupiterKeys, keynames::kJupiterNamedKeys, name);
}
}  // namespace jupiter
