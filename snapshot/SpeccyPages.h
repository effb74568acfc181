#pragma once
// Writable views of a Spectrum's RAM for the snapshot readers. The model
// hands out its pages and display memory read-only; a reader restoring them
// finds the same bytes in the RAM block it may fill.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "machine/SpectrumState.h"

namespace snapshotpages {

inline constexpr std::size_t kPageSize = 0x4000;

// The bytes from `start` (a pointer into the machine's RAM block) to the end
// of its 16 KiB page; empty when `start` lies in no page of the block.
inline std::span<std::uint8_t> WritableFrom(SpectrumState& speccy, const std::uint8_t* start) {
  if (start == nullptr) return {};
  const std::less<const std::uint8_t*> before;
  for (std::size_t block = 0; speccy.HasRAMBlockPage(block); ++block) {
    std::uint8_t* page = speccy.GetRAMBlockPage(block);
    if (!before(start, page) && before(start, page + kPageSize)) {
      const auto offset = static_cast<std::size_t>(start - page);
      return {page + offset, kPageSize - offset};
    }
  }
  return {};
}

// RAM page `page` in the model's numbering; empty when the model has none.
inline std::span<std::uint8_t> WritableRAMPage(SpectrumState& speccy, std::uint8_t page) {
  return WritableFrom(speccy, speccy.GetRAMPagePointer(page));
}

// The display memory the ULA shows (on the 128K class the screen page that
// port 0x7FFD selects); empty when it is not in the RAM block.
inline std::span<std::uint8_t> WritableDisplayMemory(SpectrumState& speccy) {
  return WritableFrom(speccy, speccy.GetDisplayMemory());
}

}  // namespace snapshotpages
