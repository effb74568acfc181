#include "models/spectrum/SpeccyULA.h"

#include <algorithm>


namespace {

// Paper lines; each has 128 contended T-states at its start.
constexpr std::uint32_t kPaperLines = 192;
constexpr std::uint32_t kContendedTStatesPerLine = 128;

}  // namespace

SpeccyULA::SpeccyULA(SpecZ80& cpu, Canvas& screen) : cpu_(cpu), screen_(screen) {}

SpeccyULA::~SpeccyULA() = default;

void SpeccyULA::BuildContentionTable(const MachineTiming& timing, const std::array<std::uint8_t, 8>& pattern) {
  contentionTable_.assign((timing.firstPaperLine + kPaperLines) * timing.lineTStates, 0);
  cpu_.SetContentionTable(contentionTable_);
  if (timing.lineTStates == 0) return;
  // Each paper line starts its contended stretch a line after the last; the
  // stretch repeats the 8-T-state pattern and is cut at the table's end.
  std::array<std::uint8_t, kContendedTStatesPerLine> row{};
  for (std::uint32_t i = 0; i < row.size(); ++i) row[i] = pattern[i & 7];
  const std::size_t size = contentionTable_.size();
  const std::size_t stretch = std::min<std::size_t>(row.size(), timing.lineTStates);
  for (std::size_t line = 0, start = timing.contentionStart; line < kPaperLines && start < size;
       ++line, start += timing.lineTStates) {
    std::copy_n(row.begin(), std::min(stretch, size - start), contentionTable_.begin() + start);
  }
}

// The same moments as FollowDisplayWrite's: column c of paper row y counts
// as drawn from (first paper line + y) x line length + 4 x c + lead, where
// lead is 0 when the beam's own column counts as drawn, else 4; an attribute
// run is followed until the last of its eight rows is drawn.
void SpeccyULA::BuildBeamRuns(const MachineTiming& timing, bool ownColumnDrawn) {
  using BeamRun = glimz80::Z80::BeamRun;
  constexpr std::uint32_t kColumns = 32;
  constexpr std::uint32_t kAttributeRuns = kPaperLines / 8;
  const std::uint32_t bitmapLead = ownColumnDrawn ? 0 : 4;
  beamRuns_.fill(BeamRun{});
  beamRunsBuilt_ = false;
  // The step of 4 per column holds while the last column's moment lies
  // within its line.
  if (timing.lineTStates < 4 * (kColumns - 1) + 4) return;
  const std::uint64_t lastRowStart = std::uint64_t{timing.firstPaperLine + kPaperLines - 1} * timing.lineTStates;
  if (lastRowStart + timing.lineTStates > 0xFFFF'0000u) return;
  const auto rowStart = [&timing](std::uint32_t y) {
    return static_cast<std::uint32_t>((timing.firstPaperLine + y) * timing.lineTStates);
  };
  for (std::uint32_t y = 0; y < kPaperLines; ++y) {
    BeamRun& run = beamRuns_[Canvas::DisplayRowOffset(y) / kColumns];
    run.drawnFrom = rowStart(y) + bitmapLead;
    run.copyOffset = static_cast<std::uint32_t>(y * Canvas::kRowBytes);
  }
  for (std::uint32_t cell = 0; cell < kAttributeRuns; ++cell) {
    beamRuns_[kPaperLines + cell].drawnFrom = rowStart(8 * cell + 7) + 4;
  }
  beamRunsBuilt_ = true;
}

Beeper& SpeccyULA::ReplaceBeeper(std::uint32_t frameTStates) {
  beeper_ = std::make_unique<Beeper>(AudioDeviceKind::beeper);
  beeper_->SetFrameLength(frameTStates);
  return *beeper_;
}

void SpeccyULA::RestartBorderList(std::int32_t tState) {
  screen_.largestBorderListLength =
      std::max<std::uint64_t>(screen_.largestBorderListLength, screen_.borderChanges.size());
  screen_.borderChanges.clear();
  screen_.borderChanges.push_back({tState, static_cast<std::uint8_t>(lastPortFE_ & 7)});
}

void SpeccyULA::FinishBorderList() {
  screen_.borderChanged = true;
  if (screen_.borderChanges.size() == 1) {
    const std::uint8_t colour = screen_.borderChanges.front().colour;
    if (colour == screen_.lastBorderColour) {
      screen_.borderChanged = false;
    } else {
      screen_.lastBorderColour = colour;
    }
  } else {
    screen_.lastBorderColour = 255;
  }
}

int SpeccyULA::GetFetch(const MachineTiming& timing, const std::uint8_t* display, std::uint32_t tState) {
  if (tState < timing.firstPixelTState || timing.lineTStates == 0) return -1;
  const std::uint32_t since = tState - timing.firstPixelTState;
  const std::uint32_t line = since / timing.lineTStates;
  const std::uint32_t inLine = since % timing.lineTStates;
  // In each group of 8 T-states the ULA reads bitmap, attribute, bitmap,
  // attribute of two cells, then idles for four.
  if (line >= 192 || inLine > 127 || (inLine & 4)) return -1;
  const std::uint32_t column = (inLine / 8) * 2 + ((inLine >> 1) & 1);
  const std::uint32_t offset =
      (inLine & 1) ? 0x1800 + (line / 8) * 32 + column : Canvas::DisplayRowOffset(line) + column;
  return display[offset];
}
