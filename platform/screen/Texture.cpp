#include "platform/screen/Texture.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

std::unique_ptr<Texture> Texture::Create(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                         TexturePool pool) {
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return nullptr;
  std::optional<TextureFormatInfo> info = FindTextureFormat(format);
  if (!info) return nullptr;
  if (info->format == TextureFormat::R3G3B2 || info->format == TextureFormat::A8R3G3B2) {
    info = FindTextureFormat(static_cast<std::uint32_t>(TextureFormat::X8R8G8B8));
  }
  return std::unique_ptr<Texture>(new Texture(width, height, *info, pool));
}

Texture::Texture(std::uint32_t width, std::uint32_t height, const TextureFormatInfo& format, TexturePool pool)
    : width_(width),
      height_(height),
      format_(format),
      pool_(pool),
      bytesPerTexel_(format.bitsPerTexel / 8),
      byteCount_(static_cast<std::size_t>(width) * height * bytesPerTexel_),
      texels_(static_cast<std::uint8_t*>(std::calloc(byteCount_, 1))) {
  if (!texels_) throw std::bad_alloc();
}

void Texture::FreeTexels::operator()(std::uint8_t* texels) const { std::free(texels); }

LockedRect Texture::Lock(std::uint32_t left, std::uint32_t top) {
  if (left >= width_ || top >= height_) return {};
  const std::size_t pitch = width_ * bytesPerTexel_;
  return {texels_.get() + top * pitch + left * bytesPerTexel_, pitch};
}

std::uint32_t Texture::SampleARGB(std::int64_t x, std::int64_t y) const {
  const std::int64_t w = width_;
  const std::int64_t h = height_;
  const std::size_t column = static_cast<std::size_t>(((x % w) + w) % w);
  const std::size_t row = static_cast<std::size_t>(((y % h) + h) % h);
  const std::uint8_t* p = texels_.get() + (row * width_ + column) * bytesPerTexel_;
  std::uint32_t texel = 0;
  for (std::size_t i = bytesPerTexel_; i-- > 0;) texel = texel << 8 | p[i];  // little-endian texels
  return TexelToARGB(format_, texel);
}

bool Texture::CopyFrom(const Texture& source) {
  if (source.width_ != width_ || source.height_ != height_ || source.format_.format != format_.format) return false;
  std::memcpy(texels_.get(), source.texels_.get(), byteCount_);
  return true;
}

}  // namespace platform
