#include "snapshot/SnapshotSCR.h"

#include <algorithm>
#include <string>

#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SpeccyPages.h"

namespace {

constexpr std::size_t kRowBytes = 32;

// Shows the border in `colour` alone from the frame's start, as the border
// list of a frame without changes would.
void ShowBorder(Canvas& screen, std::uint8_t colour) {
  screen.largestBorderListLength = std::max<std::uint64_t>(screen.largestBorderListLength, screen.borderChanges.size());
  screen.borderChanges.clear();
  screen.borderChanges.push_back({0, colour});
  screen.borderChanged = colour != screen.lastBorderColour;
  screen.lastBorderColour = colour;
}

}  // namespace

SnapshotSCR::SnapshotSCR(SnapshotHost& host, FileFormat format, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, format, std::move(image)) {}

Status SnapshotSCR::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  const std::size_t n = bytes.size();
  if (n != kSCRSize && n != kMLTSize) {
    Report(kTag, 2,
           "The snapshot is " + std::to_string(n) + " bytes in size. Expected " + std::to_string(kSCRSize) + " or " +
               std::to_string(kMLTSize));
    return Status::bad_size;
  }
  if (GetSpectrumState() == nullptr && !CreateMachine(Model::spectrum_48k)) return Status::error_creating_machine;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;
  Machine& machine = *GetHost().GetMachine();
  const std::span<std::uint8_t> display = snapshotpages::WritableDisplayMemory(*speccy);
  if (display.size() < kSCRSize) return Status::error_creating_machine;

  std::copy_n(bytes.begin(), kBitmapSize, display.begin());
  Canvas& screen = machine.GetScreen();
  if (n == kSCRSize) {
    std::copy(bytes.begin() + kBitmapSize, bytes.end(), display.begin() + kBitmapSize);
    machine.UpdateScreen();
  } else {
    const std::span<const std::uint8_t> attributes = bytes.subspan(kBitmapSize);
    for (std::size_t row = 0; row < Canvas::kRows / 8; ++row) {
      const std::span<const std::uint8_t> last = attributes.subspan((row * 8 + 7) * kRowBytes, kRowBytes);
      std::copy(last.begin(), last.end(), display.begin() + kBitmapSize + row * kRowBytes);
    }
    for (std::uint32_t y = 0; y < Canvas::kRows; ++y) {
      std::copy_n(bytes.begin() + Canvas::DisplayRowOffset(y), kRowBytes, &screen.Bitmap(y, 0));
      std::copy_n(attributes.begin() + y * kRowBytes, kRowBytes, &screen.Attribute(y, 0));
    }
    machine.SetScreenUpdated(true);
  }
  keepDisplay_ = true;
  ShowBorder(screen, screen.GetDominantColour());
  pauseRequest_ = true;
  pauseValue_ = true;
  return Status::ok;
}
