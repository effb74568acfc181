#include "screensaver/SpectrumDisplay.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/Enums.h"
#include "foundation/GlimmyLog.h"
#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "platform/screen/Texture.h"
#include "screensaver/SaverErrorReport.h"

using platform::LockedRect;
using platform::Texture;
using platform::TexturePool;

namespace {

constexpr std::uint32_t kEntries = 512;  // pixel bit * 256 + attribute
constexpr std::uint32_t kNormalLevel = 75;
constexpr std::uint32_t kBrightLevel = 90;

void LogLine(const std::string& text) { GlimmyLog::Instance().Log(0, "[SpDs] " + text); }

std::uint32_t Channel(std::uint32_t mask, std::uint32_t level) { return mask & (mask * level / 100); }

}  // namespace

SpectrumDisplay::SpectrumDisplay(SaverErrorReport& report) : report_(report) {}

SpectrumDisplay::~SpectrumDisplay() = default;

void SpectrumDisplay::RestoreScreenTexture(std::uint32_t format) {
  rebuildColourTable_ = true;
  shown_.clear();
  LogLine("Creating (restoring) Speccy screen texture");
  system_ = Texture::Create(kTextureSize, kTextureSize, format, TexturePool::systemMemory);
  if (!system_) {
    report_.ReportErrorCode("Couldn't\tcreate the Speccy screen texture", 0x8876086C);
    LogLine("Speccy screen texture created OK");
    return;
  }
  const platform::TextureFormatInfo& info = system_->Format();
  LogLine("Texture width " + std::to_string(system_->Width()) + ", height " + std::to_string(system_->Height()) +
          ", format " + std::to_string(static_cast<std::uint32_t>(info.format)) + " in pool " +
          std::to_string(static_cast<std::uint32_t>(system_->Pool())) + " created OK");
  // A texel as wide as the format's colour bits: 8-bit R3G3B2 texels are one
  // byte, A8R3G3B2 two.
  switch (info.format) {
    case platform::TextureFormat::A8R8G8B8:
    case platform::TextureFormat::X8R8G8B8: bitsPerPixel_ = 32; break;
    case platform::TextureFormat::R3G3B2: bitsPerPixel_ = 8; break;
    default: bitsPerPixel_ = 16; break;
  }
  redMask_ = info.redMask;
  greenMask_ = info.greenMask;
  blueMask_ = info.blueMask;
  drawn_ = Texture::Create(kTextureSize, kTextureSize, format, TexturePool::defaultPool);
  if (!drawn_) {
    report_.ReportErrorCode("SpectrumDisplay::RestoreScreenTexture couldn't create texture from file: ", 0x8876017C);
  }
  LogLine("Created texture OK");
  LogLine("Speccy screen texture created OK");
}

void SpectrumDisplay::ReleaseTextures() {
  system_.reset();
  drawn_.reset();
  shown_.clear();
}

void SpectrumDisplay::FreeColourTable() {
  colourTable_.clear();
  colourTable_.shrink_to_fit();
  rebuildColourTable_ = true;
  shown_.clear();
}

bool SpectrumDisplay::EnsureColourTable() {
  if (rebuildColourTable_) {
    colourTable_.clear();
    shown_.clear();
    switch (bitsPerPixel_) {
      case 8: BuildColourTable<std::uint8_t>(); break;
      case 16: BuildColourTable<std::uint16_t>(); break;
      case 32: BuildColourTable<std::uint32_t>(); break;
      default: break;
    }
    rebuildColourTable_ = false;
  }
  return !colourTable_.empty();
}

template <typename Texel>
void SpectrumDisplay::BuildColourTable() {
  colourTable_.assign(2 * kEntries * sizeof(Texel), 0);
  auto* out = reinterpret_cast<Texel*>(colourTable_.data());
  for (std::uint32_t phase = 0; phase < 2; ++phase) {
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      const std::uint32_t level = (i & 0x40) != 0 ? kBrightLevel : kNormalLevel;
      const bool pixel = (i & 0x100) != 0;
      const bool flash = (i & 0x80) != 0;
      // FLASH swaps ink and paper in phase 1.
      const bool ink = phase == 0 ? pixel : pixel != flash;
      const std::uint32_t colour = ink ? (i & 7) : ((i >> 3) & 7);
      std::uint32_t texel = 0;
      if (colour & 1) texel |= Channel(blueMask_, level);
      if (colour & 2) texel |= Channel(redMask_, level);
      if (colour & 4) texel |= Channel(greenMask_, level);
      out[phase * kEntries + i] = static_cast<Texel>(texel);
    }
  }
}

void SpectrumDisplay::Draw(Machine& machine) {
  if (colourTable_.empty() || !system_) return;
  Canvas& canvas = machine.GetScreen();
  // The ZX80, ZX81 and Jupiter Ace draw no border and never flash.
  const bool paperOnly = static_cast<std::uint32_t>(machine.GetModel()) > static_cast<std::uint32_t>(Model::spectrum_plus3);
  if (paperOnly) shown_.clear();
  switch (bitsPerPixel_) {
    case 8: paperOnly ? DrawPaper<std::uint8_t>(canvas) : DrawScreenWithBorder<std::uint8_t>(canvas); break;
    case 16: paperOnly ? DrawPaper<std::uint16_t>(canvas) : DrawScreenWithBorder<std::uint16_t>(canvas); break;
    case 32: paperOnly ? DrawPaper<std::uint32_t>(canvas) : DrawScreenWithBorder<std::uint32_t>(canvas); break;
    default: return;
  }
  Upload();
}

// The canvas follows the beam through the frame's border changes (a change
// shows from the first 8-pixel group that starts at most 3 T-states before
// it) and gives one palette index a pixel: 0-7, plus 8 for BRIGHT, FLASH
// already applied. Index p is the ink of attribute (p & 7) | BRIGHT in phase 0.
template <typename Texel>
void SpectrumDisplay::DrawScreenWithBorder(Canvas& canvas) {
  const auto* table = reinterpret_cast<const Texel*>(colourTable_.data());
  std::array<Texel, 16> palette{};
  for (std::uint32_t p = 0; p < 16; ++p) palette[p] = table[256 + (p & 7) + (p >= 8 ? 0x40 : 0)];

  canvas.ToIndexedPixelsWithBorder(indexed_, &borderColourSeen_);
  const std::uint32_t width = std::min(canvas.geometry.totalWidth, kPictureWidth);
  const std::uint32_t height = std::min(canvas.geometry.visibleHeight, kPictureHeight);
  const std::size_t stride = canvas.geometry.totalWidth;
  if (indexed_.size() < std::size_t{width} * height) return;
  const LockedRect rect = system_->Lock();
  if (!rect.bits) return;
  // Most of a picture is what the last one was: the rows whose indices did
  // not change already have their texels in both textures.
  const bool compare = !shown_.empty() && shown_.size() == indexed_.size() && shownStride_ == stride;
  if (!compare) {
    shown_.assign(indexed_.size(), 0);
    shownStride_ = stride;
  }
  std::fill(rowWritten_.begin(), rowWritten_.end(), compare ? 0 : 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = &indexed_[y * stride];
    std::uint8_t* seen = &shown_[y * stride];
    if (compare && std::memcmp(in, seen, width) == 0) continue;
    auto* out = reinterpret_cast<Texel*>(rect.bits + y * rect.pitch);
    for (std::uint32_t x = 0; x < width; ++x) out[x] = palette[in[x] & 15];
    std::memcpy(seen, in, width);
    rowWritten_[y] = 1;
  }
}

template <typename Texel>
void SpectrumDisplay::DrawPaper(const Canvas& canvas) {
  if (canvas.pixels.size() != Canvas::kPixelBytes) return;
  const auto* table = reinterpret_cast<const Texel*>(colourTable_.data());  // phase 0 only
  const LockedRect rect = system_->Lock(kPaperLeft, kPaperOnlyTop);
  if (!rect.bits) return;
  for (std::uint32_t row = 0; row < Canvas::kRows; ++row) {
    auto* out = reinterpret_cast<Texel*>(rect.bits + row * rect.pitch);
    for (std::uint32_t column = 0; column < 32; ++column) {
      const std::uint32_t bitmap = canvas.Bitmap(row, column);
      const std::uint32_t attribute = canvas.Attribute(row, column);
      for (std::uint32_t bit = 0; bit < 8; ++bit) *out++ = table[((bitmap >> (7 - bit)) & 1u) * 256 + attribute];
    }
  }
}

void SpectrumDisplay::Upload() {
  // Rows that could not be copied are not shown by the drawn texture: the
  // next picture is written whole.
  if (!drawn_ || drawn_->Format().format != system_->Format().format) {
    shown_.clear();
    return;
  }
  // Only the picture's corner of the texture is ever written, so only it is
  // copied: a third of the texture at most, and only the rows that changed.
  const LockedRect from = system_->Lock();
  const LockedRect to = drawn_->Lock();
  if (!from.bits || !to.bits) {
    shown_.clear();
    return;
  }
  const std::size_t rowBytes = std::size_t{kPictureWidth} * (from.pitch / kTextureSize);
  const bool everyRow = shown_.empty();
  for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
    if (everyRow || rowWritten_[y]) std::memcpy(to.bits + y * to.pitch, from.bits + y * from.pitch, rowBytes);
  }
}
