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
