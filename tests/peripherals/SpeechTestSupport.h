#pragma once
// Allophone packs for the speech tests, built byte by byte: allophone i holds
// `length(i)` samples of the value `level(i)`, so a test can tell from the
// output which allophone played and for how many samples.
#include <cstdint>
#include <functional>
#include <vector>

namespace speechtest {

inline void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t n = 0; n < 4; ++n) out[at + n] = static_cast<std::uint8_t>(value >> (8 * n));
}

struct PackShape {
  std::uint32_t count = 64;
  std::uint32_t rate = 44100;  // one pack sample per output sample
  std::function<std::uint32_t(std::uint32_t)> length = [](std::uint32_t i) { return 100 + i; };
  std::function<std::uint8_t(std::uint32_t)> level = [](std::uint32_t i) { return static_cast<std::uint8_t>(i + 1); };
};

// Header, directory (offset and blocking time per allophone, then the end
// offset) and samples, as the pack file lays them out.
inline std::vector<std::uint8_t> MakePack(const PackShape& shape = {}) {
  std::vector<std::uint8_t> pack(12 + 8 * shape.count + 4, 0);
  pack[0] = 'A';
  pack[1] = 'P';
  pack[2] = 'C';
  pack[3] = '2';
  Put16(pack, 4, shape.count);
  Put16(pack, 6, shape.rate);
  for (std::uint32_t i = 0; i < shape.count; ++i) {
    Put32(pack, 12 + 8 * i, static_cast<std::uint32_t>(pack.size()));
    Put32(pack, 16 + 8 * i, 1000 + i);
    pack.insert(pack.end(), shape.length(i), shape.level(i));
  }
  Put32(pack, 12 + 8 * shape.count, static_cast<std::uint32_t>(pack.size()));
  return pack;
}

// A pack whose file ends inside its directory after `entries` entries, each
// pointing at one byte (0x55) of the header and directory: the reader keeps
// those entries and no more.
inline std::vector<std::uint8_t> MakeCutShortPack(std::uint32_t entries, std::uint32_t rate) {
  std::vector<std::uint8_t> bytes(12 + 8 * entries + 4, 0x55);
  bytes[0] = 'A';
  bytes[1] = 'P';
  bytes[2] = 'C';
  bytes[3] = '2';
  Put16(bytes, 4, 64);
  Put16(bytes, 6, rate);
  for (std::uint32_t i = 0; i <= entries; ++i) Put32(bytes, 12 + 8 * i, 4 + i);
  return bytes;
}

}  // namespace speechtest
