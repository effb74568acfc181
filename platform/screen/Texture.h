#pragma once
// A texture of the software render device: one level of texels in one of the
// device's formats, written by the program through Lock and read by the
// device when it draws.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/screen/TextureFormat.h"

namespace platform {

// Where a texture lives, numbered as the screensaver logs it. The software
// device keeps every pool in main memory; the pool only says which copy the
// program writes (system memory) and which one it draws (default, managed).
enum class TexturePool : std::uint32_t { defaultPool = 0, managed = 1, systemMemory = 2 };

struct LockedRect {
  std::uint8_t* bits = nullptr;  // the first texel of the locked rectangle
  std::size_t pitch = 0;         // bytes from one row to the next
};

class Texture {
 public:
  // The largest width and height the device accepts.
  static constexpr std::uint32_t kMaxSize = 4096;

  // A texture of `format`, or of the nearest format the device samples when
  // it lacks that one: the 8-bit R3G3B2 family becomes X8R8G8B8, as on
  // graphics cards that dropped the 8-bit formats. Null for a size of 0 or
  // above kMaxSize, or an unknown format number. The texels start at 0.
  static std::unique_ptr<Texture> Create(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                         TexturePool pool);

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  const TextureFormatInfo& Format() const { return format_; }
  TexturePool Pool() const { return pool_; }

  // The rectangle from (left, top) on; nothing (null bits) when that corner
  // lies outside the texture. The texels stay valid until the texture goes.
  LockedRect Lock(std::uint32_t left = 0, std::uint32_t top = 0);
  // The texel at (x, y) as 0xAARRGGBB; coordinates wrap around the texture.
  std::uint32_t SampleARGB(std::int64_t x, std::int64_t y) const;
  // The texels of row `row` (0 to Height() - 1), Format().bitsPerTexel / 8
  // bytes each, little-endian; for readers that sample whole rows.
  const std::uint8_t* Row(std::uint32_t row) const { return texels_.get() + std::size_t{row} * width_ * bytesPerTexel_; }
  // Copies every texel of `source`, which must have the same size and format
  // (the upload of a system-memory texture to the one that is drawn).
  bool CopyFrom(const Texture& source);

 private:
  Texture(std::uint32_t width, std::uint32_t height, const TextureFormatInfo& format, TexturePool pool);

  std::uint32_t width_;
  std::uint32_t height_;
  TextureFormatInfo format_;
  TexturePool pool_;
  std::size_t bytesPerTexel_;
  std::size_t byteCount_;
  // From calloc: a large block comes zeroed from the system, so pages the
  // program never writes (most of a 512 by 512 screen texture) are never
  // touched at all.
  struct FreeTexels {
    void operator()(std::uint8_t* texels) const;
  };
  std::unique_ptr<std::uint8_t[], FreeTexels> texels_;
};

}  // namespace platform
