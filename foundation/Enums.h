#pragma once
// The small enumerations that every subsystem passes around. Their texts,
// lookups and the format detection live in foundation/EnumTexts.h.
#include <cstdint>

enum class Model : std::uint32_t {
  spectrum_16k = 0,
  spectrum_48k = 1,
  spectrum_128k = 2,
  spectrum_plus2 = 3,
  spectrum_plus2A = 4,
  spectrum_plus3 = 5,
  zx80 = 6,
  zx81 = 7,
  ace = 8,
  none = 9,
};

// ROM images known to the system; 255 means any ROM, or not paged.
enum class ROMPage : std::uint8_t {
  zx_48k = 0,
  zx_128k_0 = 1,
  zx_128k_1 = 2,
  zx_plus2_0 = 3,
  zx_plus2_1 = 4,
  zx_if1 = 5,
  zx_if2 = 6,
  zx80 = 7,
  zx81 = 8,
  zx_plus3_0 = 9,
  zx_plus3_1 = 10,
  zx_plus3_2 = 11,
  zx_plus3_3 = 12,
  ace = 13,
  uspeech = 14,
  usource = 15,
  mf1 = 16,
  mf128 = 17,
  mf3 = 18,
  specmate = 19,
  snapshot = 20,
  any = 255,
};

// 16 KiB RAM pages of the 128K machines plus two add-ons' RAM; 255 means any, or not paged.
enum class RAMPage : std::uint8_t {
  page_0 = 0,
  page_1 = 1,
  page_2 = 2,
  page_3 = 3,
  page_4 = 4,
  page_5 = 5,
  page_6 = 6,
  page_7 = 7,
  page_mf = 8,
  page_chroma = 9,
  any = 255,
};

enum class FileFormat : std::uint32_t {
  sna = 0,
  snx = 1,
  z80 = 2,
  slt = 3,
  rzx = 4,
  scr = 5,
  mlt = 6,
  szx = 7,
  rom = 8,
  sp = 9,
  tap = 10,
  csw = 11,
  tzx = 12,
  pzx = 13,
  wav = 14,
  dsk = 15,
  e80 = 16,
  o = 17,
  e81 = 18,
  p = 19,
  p81 = 20,
  ace = 21,
  mdr = 22,
  pok = 23,
  lua = 24,
  s = 25,
  asm_ = 26,  // "asm" is a keyword; the scripting name stays "asm"
  zxs = 27,
  z81 = 28,
  none = 0xFFFFFFFFu,
};

enum class FileClass : std::uint32_t {
  unknown = 0,
  snapshot = 1,
  tape = 2,
  mdrv = 3,
  disk = 4,
  poke = 5,
  script = 6,
  assembly = 7,
  screenshot = 8,
};

// A paged address: the RAM page and ROM that must be paged in for it to match
// (255 = any, or not paged).
struct PageDescriptor {
  std::uint16_t address = 0;
  RAMPage ramPage = RAMPage::any;
  ROMPage romPage = ROMPage::any;
  friend bool operator==(const PageDescriptor&, const PageDescriptor&) = default;
};
