#pragma once
// One image of assembled memory: page 255 is the flat 64 KiB address space,
// pages 0 to 254 are 16 KiB RAM banks seen at 0xC000. Both ends of the
// written extent are addresses of bytes written (the extent is
// lowest..highest inclusive), so an image that ends at 0xFFFF has highest
// 0xFFFF and its length is highest - lowest + 1.
#include <bitset>
#include <cstdint>
#include <vector>

namespace glimz80 {

struct AssembledPage {
  static constexpr std::uint8_t kFlatPage = 255;

  explicit AssembledPage(std::uint8_t page)
      : data(page == kFlatPage ? 0x10000 : 0x4000, 0), base(page == kFlatPage ? 0 : 0xC000), page(page) {}

  bool IsEmpty() const { return lowest > highest; }
  // The lowest address written, 0 when nothing was.
  std::uint32_t GetExtentStart() const { return IsEmpty() ? 0 : lowest; }

  std::vector<std::uint8_t> data;
  std::uint32_t base = 0;               // address of data[0]
  std::uint32_t lowest = 0xFFFFFFFF;    // lowest address written
  std::uint32_t highest = 0;            // highest address written (the last byte, not one past)
  std::uint8_t page = kFlatPage;
  std::bitset<0x10000> written;         // bit i: data[i] was written
};

}  // namespace glimz80
