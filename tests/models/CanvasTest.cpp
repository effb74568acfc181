// The screen image: its display-file row order and the dominant colour.
#include <gtest/gtest.h>

#include "models/Canvas.h"

namespace {

TEST(Canvas, DisplayRowsInterleaveByCharacterLineAndThird) {
  const struct {
    std::uint32_t row;
    std::size_t offset;
  } cases[] = {{0, 0x0000}, {1, 0x0100}, {7, 0x0700}, {8, 0x0020}, {63, 0x07E0}, {64, 0x0800}, {191, 0x17E0}};
  for (const auto& c : cases) EXPECT_EQ(Canvas::DisplayRowOffset(c.row), c.offset) << "row " << c.row;
}

// A set pixel counts for its cell's ink, a clear one for its paper; BRIGHT
// and FLASH do not matter; the lower colour wins a tie.
TEST(Canvas, DominantColourCountsInkAndPaperPixels) {
  Canvas canvas;
  EXPECT_EQ(canvas.GetDominantColour(), 0);  // all black paper
  for (std::size_t row = 0; row < 192; ++row) {
    for (std::size_t column = 0; column < 32; ++column)
      canvas.Attribute(row, column) = 0xF9;  // FLASH BRIGHT, paper 7, ink 1
  }
  EXPECT_EQ(canvas.GetDominantColour(), 7);
  // Half the pixels set: ink 1 and paper 7 tie.
  for (std::size_t row = 0; row < 192; ++row) {
    for (std::size_t column = 0; column < 32; ++column) canvas.Bitmap(row, column) = 0xF0;
  }
  EXPECT_EQ(canvas.GetDominantColour(), 1);
  canvas.Bitmap(0, 0) = 0xE0;
  EXPECT_EQ(canvas.GetDominantColour(), 7);
  canvas.pixels.resize(100);
  EXPECT_EQ(canvas.GetDominantColour(), 0);
}

}  // namespace
