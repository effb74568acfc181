#include "platform/screen/GlyphSheet.h"

#include <algorithm>

#include "platform/screen/FontFace.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/Texture.h"

namespace platform {

namespace {
constexpr int kSheetSize = 256;
constexpr char32_t kFirst = 32;
constexpr char32_t kLast = 126;
}  // namespace

GlyphSheet::GlyphSheet(const FontFace& face) {
  std::vector<std::uint32_t> surface(kSheetSize * kSheetSize, 0);
  int x = 0, y = 0;
  for (char32_t ch = kFirst; ch <= kLast; ++ch) {
    const FontFace::Extent extent = face.Measure(ch);
    if (x + extent.width > kSheetSize) {
      x = 0;
      y += extent.height + 1;
    }
    face.Paint(ch, x, y, surface, kSheetSize, kSheetSize);
    cells_.push_back({float(x) / kSheetSize, float(y) / kSheetSize, float(x + extent.width) / kSheetSize,
                      float(y + extent.height) / kSheetSize, extent.width, extent.height});
    lineHeight_ = std::max(lineHeight_, extent.height);
    x += extent.width + 1;
  }
  texture_ = Texture::Create(kSheetSize, kSheetSize, static_cast<std::uint32_t>(TextureFormat::A4R4G4B4),
                             TexturePool::managed);
  const LockedRect rect = texture_->Lock();
  for (int row = 0; row < kSheetSize; ++row) {
    auto* texels = reinterpret_cast<std::uint16_t*>(rect.bits + row * rect.pitch);
    for (int column = 0; column < kSheetSize; ++column) {
      const std::uint32_t level = (surface[row * kSheetSize + column] & 0xFF) >> 4;
      texels[column] = static_cast<std::uint16_t>(level ? level << 12 | 0x0FFF : 0);
    }
  }
}

GlyphSheet::~GlyphSheet() = default;

int GlyphSheet::TextWidth(std::string_view text) const {
  int width = 0;
  for (char c : text) {
    if (c >= static_cast<char>(kFirst) && c <= static_cast<char>(kLast)) width += cells_[c - kFirst].width;
  }
  return width;
}

void GlyphSheet::Draw(RenderDevice& device, float x, float y, std::uint32_t colour, std::string_view text) const {
  std::vector<TransformedVertex> vertices;
  vertices.reserve(text.size() * 6);
  const float lineStart = x;
  for (char c : text) {
    if (c == '\n') {
      // A line feed starts the next line at the x the text was given.
      x = lineStart;
      y += static_cast<float>(lineHeight_);
      continue;
    }
    if (c < static_cast<char>(kFirst) || c > static_cast<char>(kLast)) continue;
    const Cell& cell = cells_[c - kFirst];
    // Texel centres sit on whole pixels: shifting by half a pixel maps one
    // texel to one pixel.
    const float l = x - 0.5f, t = y - 0.5f, r = l + cell.width, b = t + cell.height;
    const TransformedVertex corners[4] = {{l, b, 0.9f, 1, colour, cell.left, cell.bottom},
                                          {l, t, 0.9f, 1, colour, cell.left, cell.top},
                                          {r, b, 0.9f, 1, colour, cell.right, cell.bottom},
                                          {r, t, 0.9f, 1, colour, cell.right, cell.top}};
    for (int index : {0, 1, 2, 3, 2, 1}) vertices.push_back(corners[index]);
    x += cell.width;
  }
  device.SetTexture(texture_.get());
  device.SetRenderState(RenderState::alphaBlendEnable, 1);
  device.SetRenderState(RenderState::alphaTestEnable, 1);
  device.SetRenderState(RenderState::alphaRef, 8);
  device.DrawTriangleList(vertices);
}

}  // namespace platform
