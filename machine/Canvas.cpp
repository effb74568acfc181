#include "machine/Canvas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <utility>

#include "foundation/GlimmyLog.h"

namespace {

// Border-list entries kept without reallocation; a program that changes the
// border more often than this in one frame grows the list once.
constexpr std::size_t kBorderListReserve = 2048;

constexpr std::size_t kPaperWidth = 256;
constexpr std::size_t kBitmapBytesPerRow = 32;
// The beam draws 2 pixels a T-state: one 8-pixel border group takes 4, the
// 256 paper pixels 128 and the 352 visible pixels of a line 176.
constexpr std::int64_t kGroupTStates = 4;
constexpr std::int64_t kPaperTStates = 128;
constexpr std::int64_t kVisibleLineTStates = 176;
// A border change at T-state t shows from the first group that starts at
// t - 3 or later: the ULA latches the colour a little ahead of the beam.
constexpr std::int64_t kBorderLatchLead = 3;

// Palette index of a pixel by (bit * 256 + attribute), one table per FLASH
// phase: ink for a set bit, paper for a clear one, swapped in a FLASH cell
// during phase 1, plus 8 for BRIGHT.
using PixelIndexTable = std::array<std::uint8_t, 512>;
constexpr std::array<PixelIndexTable, 2> kPixelIndex = [] {
  std::array<PixelIndexTable, 2> tables{};
  for (int phase = 0; phase < 2; ++phase) {
    for (int attribute = 0; attribute < 256; ++attribute) {
      int ink = attribute & 7;
      int paper = (attribute >> 3) & 7;
      if ((attribute & 0x80) != 0 && phase == 1) std::swap(ink, paper);
      const int bright = (attribute & 0x40) != 0 ? 8 : 0;
      tables[phase][attribute] = static_cast<std::uint8_t>(paper + bright);
      tables[phase][256 + attribute] = static_cast<std::uint8_t>(ink + bright);
    }
  }
  return tables;
}();

// One canvas row (32 bitmap bytes, then their 32 attributes) as 256 indices.
void WritePaperRow(const std::uint8_t* row, const PixelIndexTable& table, std::uint8_t* out) {
  for (std::size_t column = 0; column < kBitmapBytesPerRow; ++column) {
    const unsigned bitmap = row[column];
    const unsigned attribute = row[Canvas::kAttributeOffset + column];
    for (unsigned bit = 0; bit < 8; ++bit) {
      *out++ = table[((bitmap >> (7 - bit)) & 1u) * 256 + attribute];
    }
  }
}

}  // namespace

Canvas::Canvas() : pixels(kPixelBytes, 0) { borderChanges.reserve(kBorderListReserve); }

std::uint8_t Canvas::GetDominantColour() const {
  if (pixels.size() != kPixelBytes) return 0;
  std::array<std::uint32_t, 8> counts{};
  for (std::size_t row = 0; row < kRows; ++row) {
    for (std::size_t column = 0; column < 32; ++column) {
      const std::uint8_t attribute = Attribute(row, column);
      const auto ink = static_cast<std::uint32_t>(std::popcount(Bitmap(row, column)));
      counts[attribute & 7] += ink;
      counts[(attribute >> 3) & 7] += 8 - ink;
    }
  }
  std::uint8_t winner = 0;
  for (std::uint8_t colour = 1; colour < 8; ++colour) {
    if (counts[colour] > counts[winner]) winner = colour;
  }
  GlimmyLog& log = GlimmyLog::Instance();
  for (std::uint8_t colour = 0; colour < 8; ++colour) {
    log.Log(0, "[CANV] Colour " + std::to_string(colour) + " " + (colour == winner ? "*" : " ") + " has " +
                   std::to_string(counts[colour]) + " pixels");
  }
  return winner;
}

void Canvas::ToIndexedPixels(std::vector<std::uint8_t>& out) const {
  out.resize(kPaperWidth * kRows);
  if (pixels.size() != kPixelBytes) return;
  const PixelIndexTable& table = kPixelIndex[flashPhase != 0 ? 1 : 0];
  for (std::size_t row = 0; row < kRows; ++row) {
    WritePaperRow(&pixels[row * kRowBytes], table, &out[row * kPaperWidth]);
  }
}

void Canvas::ToIndexedPixelsWithBorder(std::vector<std::uint8_t>& out, std::uint8_t* colourSeen) {
  const std::size_t fullWidth = geometry.totalWidth;
  const std::size_t fullHeight = geometry.visibleHeight;
  const std::size_t left = geometry.leftBorder;
  const std::size_t top = geometry.topBorderLines;
  out.resize(fullWidth * fullHeight);
  if (pixels.size() != kPixelBytes || left + kPaperWidth > fullWidth || top + kRows > fullHeight) return;
  const std::size_t right = fullWidth - left - kPaperWidth;
  const std::size_t bottom = fullHeight - top - kRows;
  const PixelIndexTable& table = kPixelIndex[flashPhase != 0 ? 1 : 0];

  bool redraw = borderChanged;
  if (colourSeen) {
    redraw = redraw || *colourSeen != lastBorderColour;
    *colourSeen = lastBorderColour;
  }
  if (!redraw) {
    for (std::size_t row = 0; row < kRows; ++row) {
      WritePaperRow(&pixels[row * kRowBytes], table, &out[(top + row) * fullWidth + left]);
    }
    return;
  }

  // The border follows the beam. A line counts from the T-state at which its
  // paper would start; its left border is drawn before that, at 2 pixels a
  // T-state, so the picture begins left / 2 T-states ahead of the first
  // visible line.
  if (!borderChanges.empty()) {
    borderRenderIndex = 0;
    borderRenderColour = borderChanges.front().colour;
  }
  std::uint64_t cursor = borderRenderIndex;
  std::uint8_t colour = borderRenderColour;
  std::int64_t position = std::int64_t{geometry.linesBeforeTopBorder} * geometry.lineTStates -
                          static_cast<std::int64_t>(left / 2);
  const std::int64_t lineRest = std::int64_t{geometry.lineTStates} - kVisibleLineTStates;
  const auto applyDueChanges = [&] {
    while (cursor < borderChanges.size() && borderChanges[cursor].tState <= position + kBorderLatchLead) {
      colour = static_cast<std::uint8_t>(borderChanges[cursor].colour & 7);
      ++cursor;
    }
  };
  const auto drawGroups = [&](std::uint8_t* at, std::size_t count) {
    for (std::size_t x = 0; x < count; x += 8) {
      std::fill_n(at + x, std::min<std::size_t>(8, count - x), colour);
      position += kGroupTStates;
      applyDueChanges();
    }
  };
  const auto endLine = [&] {
    position += lineRest;
    applyDueChanges();
  };
  const auto drawBorderLines = [&](std::size_t firstLine, std::size_t count) {
    for (std::size_t line = firstLine; line < firstLine + count; ++line) {
      drawGroups(&out[line * fullWidth], fullWidth);
      endLine();
    }
  };

  applyDueChanges();
  drawBorderLines(0, top);
  for (std::size_t row = 0; row < kRows; ++row) {
    std::uint8_t* line = &out[(top + row) * fullWidth];
    drawGroups(line, left);
    WritePaperRow(&pixels[row * kRowBytes], table, line + left);
    position += kPaperTStates;
    applyDueChanges();
    drawGroups(line + left + kPaperWidth, right);
    endLine();
  }
  drawBorderLines(top + kRows, bottom);

  borderRenderIndex = cursor;
  borderRenderTState = static_cast<std::int32_t>(position);
  borderRenderColour = colour;
}
