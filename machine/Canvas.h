#pragma once
// The screen image of a machine as the recorders and displays read it between
// frames: the 256 x 192 paper as the display hardware stores it (a bitmap
// byte holds 8 pixels, bit 7 leftmost; an attribute byte colours each 8-pixel
// cell: bits 0-2 ink, 3-5 paper, 6 BRIGHT, 7 FLASH) plus, on the Spectrum, the
// border colour changes of the frame stamped with their T-states.
//
// Colours are 0-7 (black, blue, red, magenta, green, cyan, yellow, white); a
// BRIGHT cell's colours read as 8-15. The palette is the readers' business.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/Machine.h"

// From `tState` of the frame the border shows `colour` until the next change.
struct BorderChange {
  std::int32_t tState = 0;
  std::uint8_t colour = 0;
  friend bool operator==(const BorderChange&, const BorderChange&) = default;
};

class Canvas {
 public:
  static constexpr std::size_t kRowBytes = 64;  // 32 bitmap bytes, then 32 attributes
  static constexpr std::size_t kRows = 192;
  static constexpr std::size_t kPixelBytes = kRowBytes * kRows;  // 0x3000
  static constexpr std::size_t kAttributeOffset = 32;

  Canvas();

  // Offset of pixel row y (0-191) in a Spectrum display file: the rows of a
  // character line are 256 bytes apart, the thirds of the screen 2 KiB.
  static constexpr std::size_t DisplayRowOffset(std::uint32_t y) {
    return ((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2);
  }

  std::uint8_t& Bitmap(std::size_t row, std::size_t column) { return pixels[row * kRowBytes + column]; }
  std::uint8_t& Attribute(std::size_t row, std::size_t column) {
    return pixels[row * kRowBytes + kAttributeOffset + column];
  }
  std::uint8_t Bitmap(std::size_t row, std::size_t column) const { return pixels[row * kRowBytes + column]; }
  std::uint8_t Attribute(std::size_t row, std::size_t column) const {
    return pixels[row * kRowBytes + kAttributeOffset + column];
  }

  // The colour (0-7, BRIGHT and FLASH ignored) that most pixels show: a set
  // pixel counts for its cell's ink, a clear one for its paper; the lower
  // colour wins a tie. Logs the count of every colour. 0 when the pixel
  // buffer does not have its proper size.
  std::uint8_t GetDominantColour() const;

  // The paper as one palette index (0-15) per pixel, 256 x 192, rows top to
  // bottom: a set bit shows the cell's ink, a clear one its paper, swapped in
  // FLASH cells while flashPhase is 1; BRIGHT adds 8. `out` is resized to
  // fit. Nothing but the resize happens when the pixel buffer lacks its size.
  void ToIndexedPixels(std::vector<std::uint8_t>& out) const;
  // The whole visible picture, border included, geometry.totalWidth x
  // geometry.visibleHeight. The border is redrawn from the border-change list
  // only when it may differ from what `out` holds (borderChanged, or
  // *colourSeen differs from lastBorderColour; *colourSeen then takes it);
  // otherwise only the paper is written and the border pixels keep their
  // values. Uses the border cursor fields below as its working state. `out`
  // is only resized when the geometry has no room for the paper.
  void ToIndexedPixelsWithBorder(std::vector<std::uint8_t>& out, std::uint8_t* colourSeen);

  // The machine's clock and geometry, copied at initialisation.
  MachineTiming geometry;
  std::vector<BorderChange> borderChanges;
  // Cursor, T-state and colour of the readers that draw the border.
  std::uint64_t borderRenderIndex = 0;
  std::uint64_t largestBorderListLength = 0;
  std::int32_t borderRenderTState = 0;
  std::uint8_t borderRenderColour = 0;
  // The one border colour of the last completed frame; 255 when it changed
  // within that frame.
  std::uint8_t lastBorderColour = 255;
  // The last completed frame's border differs from the one before.
  bool borderChanged = false;
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 256;
  std::uint32_t height = 192;
  // In phase 1 readers swap ink and paper of cells with FLASH set.
  std::uint8_t flashPhase = 0;
  // Set on the Spectrum models, whose border list is meaningful.
  bool hasBorder = false;
};
