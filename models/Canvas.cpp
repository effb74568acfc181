#include "models/Canvas.h"

#include <array>
#include <bit>
#include <string>

#include "foundation/GlimmyLog.h"

namespace {

// Border-list entries kept without reallocation; a program that changes the
// border more often than this in one frame grows the list once.
constexpr std::size_t kBorderListReserve = 2048;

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
