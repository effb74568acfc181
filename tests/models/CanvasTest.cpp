// The screen image: its display-file row order and the dominant colour.
#include <gtest/gtest.h>

#include "machine/Canvas.h"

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

namespace {

// The 48K's picture: 48 + 256 + 48 pixels wide, 56 + 192 + 48 lines, 224
// T-states a line, the first visible line 8.
Canvas MakeBorderedCanvas() {
  Canvas canvas;
  canvas.hasBorder = true;
  canvas.geometry.totalWidth = 352;
  canvas.geometry.visibleHeight = 296;
  canvas.geometry.leftBorder = 48;
  canvas.geometry.rightBorder = 48;
  canvas.geometry.topBorderLines = 56;
  canvas.geometry.bottomBorderLines = 48;
  canvas.geometry.lineTStates = 224;
  canvas.geometry.linesBeforeTopBorder = 8;
  return canvas;
}

std::uint8_t At(const std::vector<std::uint8_t>& image, std::size_t width, std::size_t x, std::size_t y) {
  return image[y * width + x];
}

TEST(Canvas, IndexedPixelsTakeInkPaperBrightAndFlashPhase) {
  Canvas canvas;
  canvas.Bitmap(5, 3) = 0xA5;       // 1010 0101
  canvas.Attribute(5, 3) = 0xC7;    // FLASH, BRIGHT, paper 0, ink 7
  canvas.Bitmap(191, 31) = 0x80;
  canvas.Attribute(191, 31) = 0x0A; // paper 1, ink 2
  std::vector<std::uint8_t> out(7, 99);
  const std::uint8_t steady[8] = {15, 8, 15, 8, 8, 15, 8, 15};
  const std::uint8_t swapped[8] = {8, 15, 8, 15, 15, 8, 15, 8};
  for (const std::uint8_t phase : {0, 1}) {
    canvas.flashPhase = phase;
    canvas.ToIndexedPixels(out);
    ASSERT_EQ(out.size(), 256u * 192u);
    for (std::size_t bit = 0; bit < 8; ++bit) {
      EXPECT_EQ(At(out, 256, 24 + bit, 5), phase == 0 ? steady[bit] : swapped[bit]) << "phase " << int{phase};
    }
    // A cell without FLASH ignores the phase.
    EXPECT_EQ(At(out, 256, 248, 191), 2);
    EXPECT_EQ(At(out, 256, 249, 191), 1);
    EXPECT_EQ(At(out, 256, 0, 0), 0);
  }
}

// A border change at T-state t shows from the first 8-pixel group that starts
// at t - 3 or later. Visible line L starts its left border at 8 x 224 - 24 +
// L x 224 = 1768 + 224 L, a group every 4 T-states; in a paper line the right
// border's first group starts 24 + 128 T-states into the line.
TEST(Canvas, BorderChangesShowFromTheGroupTheBeamReaches) {
  const struct {
    std::int32_t tState;
    std::size_t lastOldX, lastOldLine;
    std::size_t firstNewX, firstNewLine;
  } cases[] = {
      {1768 + 10 * 224 + 80 + 3, 159, 10, 160, 10},     // group 20 starts 3 T-states before the change
      {1768 + 10 * 224 + 80 + 4, 167, 10, 168, 10},     // one T-state later: the next group
      {1768 + 56 * 224 + 152 + 3, 47, 56, 304, 56},     // first paper line: the right border
      {1768 + 56 * 224 + 60, 47, 56, 304, 56},          // changed while the paper was drawn
      {1768 + 295 * 224 + 100 + 3, 199, 295, 200, 295},  // last line
      {1768 + 295 * 224 + 3, 351, 294, 0, 295},          // the last line's first group
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tState);
    Canvas canvas = MakeBorderedCanvas();
    canvas.borderChanges = {{0, 1}, {c.tState, 2}};
    canvas.borderChanged = true;
    std::vector<std::uint8_t> out;
    canvas.ToIndexedPixelsWithBorder(out, nullptr);
    ASSERT_EQ(out.size(), 352u * 296u);
    EXPECT_EQ(At(out, 352, c.lastOldX, c.lastOldLine), 1);
    EXPECT_EQ(At(out, 352, c.firstNewX, c.firstNewLine), 2);
    EXPECT_EQ(At(out, 352, 0, 0), 1);
    EXPECT_EQ(At(out, 352, 351, c.firstNewLine - 1), 1);
    EXPECT_EQ(At(out, 352, 351, 295), 2);
    // The whole list was used; the beam ends after the last line.
    EXPECT_EQ(canvas.borderRenderIndex, 2u);
    EXPECT_EQ(canvas.borderRenderColour, 2);
    EXPECT_EQ(canvas.borderRenderTState, 1768 + 296 * 224);
  }
}

TEST(Canvas, BorderedConversionPlacesThePaperInsideTheBorder) {
  Canvas canvas = MakeBorderedCanvas();
  canvas.borderChanges = {{0, 6}};
  canvas.borderChanged = true;
  canvas.Bitmap(0, 0) = 0x80;
  canvas.Attribute(0, 0) = 0x0A;   // paper 1, ink 2
  canvas.Attribute(191, 31) = 0x50;  // BRIGHT paper 2
  std::vector<std::uint8_t> out;
  canvas.ToIndexedPixelsWithBorder(out, nullptr);
  EXPECT_EQ(At(out, 352, 47, 56), 6);
  EXPECT_EQ(At(out, 352, 48, 56), 2);
  EXPECT_EQ(At(out, 352, 49, 56), 1);
  EXPECT_EQ(At(out, 352, 48, 55), 6);
  EXPECT_EQ(At(out, 352, 303, 247), 10);
  EXPECT_EQ(At(out, 352, 304, 247), 6);
  EXPECT_EQ(At(out, 352, 303, 248), 6);
}

// The border is redrawn only when it may differ from the last picture: the
// frame changed it, or the colour the caller saw last is not the canvas's.
TEST(Canvas, BorderRedrawnOnlyWhenItMayHaveChanged) {
  const struct {
    bool changed;
    std::uint8_t seen;
    bool withSeen;
    bool redrawn;
  } cases[] = {
      {false, 3, true, false},
      {true, 3, true, true},
      {false, 4, true, true},
      {false, 255, true, true},
      {false, 0, false, false},
      {true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.changed << " " << int{c.seen} << " " << c.withSeen);
    Canvas canvas = MakeBorderedCanvas();
    canvas.borderChanges = {{0, 3}};
    canvas.lastBorderColour = 3;
    canvas.borderChanged = c.changed;
    canvas.Attribute(0, 0) = 0x20;  // paper 4
    std::vector<std::uint8_t> out(352 * 296, 9);
    std::uint8_t seen = c.seen;
    canvas.ToIndexedPixelsWithBorder(out, c.withSeen ? &seen : nullptr);
    EXPECT_EQ(At(out, 352, 0, 0), c.redrawn ? 3 : 9);
    EXPECT_EQ(At(out, 352, 351, 295), c.redrawn ? 3 : 9);
    EXPECT_EQ(At(out, 352, 48, 56), 4);  // the paper is always written
    if (c.withSeen) {
      EXPECT_EQ(seen, 3);
    }
  }
}

TEST(Canvas, BorderedConversionWithoutRoomForThePaperOnlySizesTheOutput) {
  Canvas canvas = MakeBorderedCanvas();
  canvas.geometry.totalWidth = 200;
  canvas.borderChanged = true;
  std::vector<std::uint8_t> out;
  canvas.ToIndexedPixelsWithBorder(out, nullptr);
  EXPECT_EQ(out.size(), 200u * 296u);
  canvas = MakeBorderedCanvas();
  canvas.pixels.resize(10);
  canvas.ToIndexedPixelsWithBorder(out, nullptr);
  EXPECT_EQ(out.size(), 352u * 296u);
}

}  // namespace
