// The screen image: copied whole from display memory, FLASH, the beam
// position, and reading the screen back as text.
#include <algorithm>
#include <array>

#include "machine/MachineHostServices.h"
#include "models/spectrum/Speccy.h"
#include "models/spectrum/SpeccySystemVariables.h"

namespace {

using spectrum::sysvars::kCHARS;
constexpr std::uint32_t kFlashCycle = 32;  // frames; the second half inverts
constexpr int kFirstGlyph = 32;
constexpr int kGlyphCount = 96;

}  // namespace

void Speccy::UpdateScreen() {
  const bool enabled = GetHost().IsCanvasEnabled();
  if (enabled != canvasEnabled_) {
    canvasEnabled_ = enabled;
    // The CPU follows the beam for the display file only while it is drawn.
    cpu_.UpdateDirectPaths();
  }
  if (!enabled) return;
  const std::uint8_t* display = GetDisplayMemory();
  for (std::uint32_t y = 0; y < Canvas::kRows; ++y) {
    const std::uint8_t* bitmap = display + Canvas::DisplayRowOffset(y);
    const std::uint8_t* attributes = display + 0x1800 + (y / 8) * 32;
    std::copy_n(bitmap, 32, &screen_.Bitmap(y, 0));
    std::copy_n(attributes, 32, &screen_.Attribute(y, 0));
  }
  SetScreenUpdated(true);
}

// The ULA draws paper line L from T-state first pixel + L x line length, one
// byte column every 4 T-states. A byte the beam has not reached yet changes
// what this frame shows; one it has passed shows from the next frame on.
//
// Byte column c of paper row y counts as drawn from T-state (first paper
// line + y) x line length + 4 x (c + 1) on, or + 4 x c where the beam's own
// column counts as drawn, and from the next line's start at the latest.
// Busy programs write display memory thousands of times a frame, so the test
// is a multiply and a compare rather than the beam's line and column.
void Speccy::FollowDisplayWrite(std::uint32_t offset, std::uint8_t value, bool ownColumnDrawn) {
  if (!canvasEnabled_) return;
  const MachineTiming& timing = GetTiming();
  const std::uint64_t now = cpu_.tStates;
  const std::uint32_t x = offset & 31;
  // The T-state from which column x of paper row `row` counts as drawn; never
  // without a line length (the beam then stands before the paper).
  const auto drawnFrom = [&timing, x](std::uint32_t row, std::uint32_t lead) {
    if (timing.lineTStates == 0) return ~std::uint64_t{0};
    return std::uint64_t{timing.firstPaperLine + row} * timing.lineTStates +
           std::min<std::uint32_t>(4 * x + lead, timing.lineTStates);
  };
  if (offset < 0x1800) {
    const std::uint32_t y = ((offset >> 8) & 7) + 8 * (((offset >> 5) & 7) + 8 * (offset >> 11));
    if (now < drawnFrom(y, ownColumnDrawn ? 0 : 4)) screen_.Bitmap(y, x) = value;
    return;
  }
  // An attribute colours the eight rows of its cell: only the rows (and, in
  // the beam's row, the columns) still to come take the new value; an
  // attribute's own column counts as still to come.
  const std::uint32_t firstRow = (offset - 0x1800) / 32 * 8;
  for (std::uint32_t row = firstRow + 8; row-- > firstRow;) {
    if (now >= drawnFrom(row, 4)) break;
    screen_.Attribute(row, x) = value;
  }
}

void Speccy::GetBeamPosition(int& column, int& line) const {
  const MachineTiming& timing = GetTiming();
  if (timing.lineTStates == 0) {
    column = line = -1;
    return;
  }
  const std::uint32_t t = cpu_.tStates;
  column = static_cast<int>((t % timing.lineTStates) / 4);
  line = static_cast<int>(t / timing.lineTStates) - static_cast<int>(timing.firstPaperLine);
}

void Speccy::CountFlash() {
  screen_.flashPhase = flashCounter_ >= kFlashCycle / 2 ? 1 : 0;
  if (++flashCounter_ >= kFlashCycle) flashCounter_ = 0;
}

void Speccy::AdvanceFlash() {
  const std::uint8_t before = screen_.flashPhase;
  CountFlash();
  if (screen_.flashPhase != before) SetScreenUpdated(true);
}

void Speccy::GetScreenAsText(std::vector<std::string>& lines) {
  lines.clear();
  // The glyphs of the current font, each read from the memory paged where it
  // lies: the 48K BASIC ROM for a font in the ROM area. The page found for a
  // glyph's first byte serves for the rest of it.
  const std::uint16_t fontBase = PeekWord(kCHARS);
  std::array<std::array<std::uint8_t, 8>, kGlyphCount> glyphs{};
  for (int code = kFirstGlyph; code < kFirstGlyph + kGlyphCount; ++code) {
    PageDescriptor where;
    where.address = static_cast<std::uint16_t>(fontBase + 8 * code);
    if (where.address < 0x4000) where.romPage = GetBASIC48ROMIndex();
    std::array<std::uint8_t, 8>& glyph = glyphs[code - kFirstGlyph];
    const std::uint16_t start = where.address;
    for (std::uint16_t row = 0; row < 8; ++row) {
      where.address = static_cast<std::uint16_t>(start + row);
      glyph[row] = ReadPagedByte(where);
    }
  }

  for (std::uint32_t textRow = 0; textRow < 24; ++textRow) {
    std::string line;
    for (std::uint32_t column = 0; column < 32; ++column) {
      char shown = ' ';
      for (int index = 0; index < kGlyphCount; ++index) {
        bool plain = true;
        bool inverse = true;
        for (std::uint32_t row = 0; row < 8; ++row) {
          const std::uint8_t cell = screen_.Bitmap(textRow * 8 + row, column);
          plain = plain && cell == glyphs[index][row];
          inverse = inverse && cell == static_cast<std::uint8_t>(~glyphs[index][row]);
        }
        if (plain || inverse) {
          const int code = kFirstGlyph + index;
          shown = code == 96 ? '$' : code == 127 ? 'C' : static_cast<char>(code);
          break;
        }
      }
      line += shown;
    }
    lines.push_back(std::move(line));
  }
}
