#pragma once
// A line of text for the render device: the glyphs of the printable ASCII
// characters (32 to 126) of one face in an A4R4G4B4 texture, white with the
// coverage in alpha, drawn as screen-space quads with alpha blending.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

class FontFace;
class RenderDevice;
class Texture;

class GlyphSheet {
 public:
  explicit GlyphSheet(const FontFace& face);
  ~GlyphSheet();
  GlyphSheet(const GlyphSheet&) = delete;
  GlyphSheet& operator=(const GlyphSheet&) = delete;

  // The width of `text` in pixels (characters outside 32..126 count nothing)
  // and the line height.
  int TextWidth(std::string_view text) const;
  int LineHeight() const { return lineHeight_; }

  // Draws `text` with its top-left corner at (x, y) in device pixels, in
  // `colour` (0xAARRGGBB, modulating the white glyphs). Leaves alpha blending
  // and the alpha test on and the glyph texture set. A line feed starts a new
  // line at x, one line height down; other characters outside 32..126 (the
  // bytes of UTF-8 sequences among them) are left out without a gap.
  void Draw(RenderDevice& device, float x, float y, std::uint32_t colour, std::string_view text) const;

 private:
  struct Cell {
    float left, top, right, bottom;
    int width, height;
  };
  std::unique_ptr<Texture> texture_;
  std::vector<Cell> cells_;  // index ch - 32
  int lineHeight_ = 0;
};

}  // namespace platform
