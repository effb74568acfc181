#pragma once
// One window of the 64 KiB address space: which bytes the CPU reads and writes
// there and which ROM or RAM page it shows. Plain data: the entry does not own
// the memory it points to. A machine keeps a list of them for its own paging
// and every paging add-on keeps one for the memory it can lay over the map.
#include <cstdint>

#include "foundation/Enums.h"

struct MemoryMapEntry {
  std::uint16_t start = 0;
  // Only whole 1 KiB blocks are applied (length / 1024 of them).
  std::uint16_t length = 0;
  // Bytes available at the read and write pointers (used for digests).
  std::uint16_t readSize = 0;
  std::uint16_t writeSize = 0;
  // Null read: the window reads 0xFF. Null write: writes are discarded (ROM,
  // unmapped space).
  const std::uint8_t* read = nullptr;
  std::uint8_t* write = nullptr;
  ROMPage rom = ROMPage::any;  // any (255): no ROM in this window
  RAMPage ram = RAMPage::any;  // any (255): no RAM page in this window

  // A ROM window: readable, write-protected.
  static MemoryMapEntry ROMWindow(std::uint16_t start, std::uint16_t length, const std::uint8_t* bytes, ROMPage rom) {
    return {start, length, length, 0, bytes, nullptr, rom, RAMPage::any};
  }
  // A RAM window: the same bytes for reading and writing.
  static MemoryMapEntry RAMWindow(std::uint16_t start, std::uint16_t length, std::uint8_t* bytes, RAMPage ram) {
    return {start, length, length, length, bytes, bytes, ROMPage::any, ram};
  }
};
