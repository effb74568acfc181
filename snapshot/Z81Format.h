#pragma once
// The names of the Z81 snapshot text, shared by its reader and its writer.
//
// A Z81 file is plain text: whitespace-separated tokens (space, tab, LF, CR)
// grouped into sections that each start with a bracketed tag. Keys are
// followed by their values; numbers are hexadecimal without prefix. Memory
// data ([MEMORY], [COLOUR], [CHR$_GENERATOR]) is a run of two-character byte
// tokens, a run of four or more equal bytes written as "*" + count (4 hex
// digits) followed by the byte:
//
//   [MACHINE]
//   MODEL ZX81
//
//   [CPU]
//   PC 0207    SP  7FFC
//   ...
//   [MEMORY]
//   RAM_PACK 16K
//   MEMRANGE 4000 7FFF
//   *0005 00 3E 3E 76 ...
//   ...
//   [EOF]
#include <array>
#include <cstdint>
#include <string_view>

#include "z80/Z80Registers.h"

// Section numbers, in the order of their tags; the reader also uses two
// numbers of its own: before the first tag and after an unknown one.
enum class Z81Section : std::uint8_t {
  machine = 0,
  cpu = 1,
  zx81 = 2,
  memory = 3,
  advanced = 4,
  sound = 5,
  colour = 6,
  chr_generator = 7,
  high_resolution = 8,
  rom_cartridge = 9,
  interfaces = 10,
  drives = 11,
  eof = 12,
  about = 13,
  before_first_tag = 14,
  unknown_tag = 15,
};

inline constexpr std::array<std::string_view, 14> kZ81SectionTags{
    "[MACHINE]", "[CPU]",     "[ZX81]",           "[MEMORY]",          "[ADVANCED]",
    "[SOUND]",   "[COLOUR]",  "[CHR$_GENERATOR]", "[HIGH_RESOLUTION]", "[ROM_CARTRIDGE]",
    "[INTERFACES]", "[DRIVES]", "[EOF]",          "[ABOUT]"};

inline constexpr std::string_view Z81SectionTag(Z81Section section) {
  const auto index = static_cast<std::size_t>(section);
  return index < kZ81SectionTags.size() ? kZ81SectionTags[index] : std::string_view{};
}

// The keys of [CPU] and the register index each sets (the host's register
// numbering); IR sets I under 12 and R under 13.
struct Z81CPUKey {
  std::string_view name;
  glimz80::RegisterIndex index;
};
inline constexpr std::array kZ81CPUKeys{
    Z81CPUKey{"PC", glimz80::kRegPC},        Z81CPUKey{"SP", glimz80::kRegSP},
    Z81CPUKey{"AF", glimz80::kRegAF},        Z81CPUKey{"BC", glimz80::kRegBC},
    Z81CPUKey{"DE", glimz80::kRegDE},        Z81CPUKey{"HL", glimz80::kRegHL},
    Z81CPUKey{"AF_", glimz80::kRegAFAlt},    Z81CPUKey{"BC_", glimz80::kRegBCAlt},
    Z81CPUKey{"DE_", glimz80::kRegDEAlt},    Z81CPUKey{"HL_", glimz80::kRegHLAlt},
    Z81CPUKey{"IX", glimz80::kRegIX},        Z81CPUKey{"IY", glimz80::kRegIY},
    Z81CPUKey{"IR", glimz80::kRegR},         Z81CPUKey{"IM", glimz80::kRegIM},
    Z81CPUKey{"WZ", glimz80::kRegWZ},        Z81CPUKey{"AFF", glimz80::kRegAffectedFlags},
    Z81CPUKey{"IF1", glimz80::kRegIFF1},     Z81CPUKey{"IF2", glimz80::kRegIFF2},
    Z81CPUKey{"HT", glimz80::kRegHalted},    Z81CPUKey{"PEI", glimz80::kRegPostEI},
    Z81CPUKey{"WT", glimz80::kRegWait}};

// The board names of [SOUND], [COLOUR] and [CHR$_GENERATOR] as the reader
// compares them (underscores of the file read as blanks).
inline constexpr std::string_view kZ81NoBoard = "None";
inline constexpr std::string_view kZ81QuicksilvaSound = "Quicksilva";
inline constexpr std::string_view kZ81ZonXSound = "Zon X";
inline constexpr std::string_view kZ81ChromaColour = "Chroma";
inline constexpr std::string_view kZ81QuicksilvaCharacters = "Quicksilva";
