#include "snapshot/SnapshotWriterSCR.h"

#include <algorithm>

#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotSCR.h"

SnapshotWriterSCR::SnapshotWriterSCR(SnapshotHost& host, FileFormat format) : SnapshotWriter(host, format) {}

Status SnapshotWriterSCR::Write() {
  const Machine* machine = GetHost().GetMachine();
  const SpectrumState* speccy = machine ? machine->GetSpectrumState() : nullptr;
  if (speccy == nullptr) return Status::unsupported;
  if (GetFormat() == FileFormat::scr) {
    AppendData({speccy->GetDisplayMemory(), SnapshotSCR::kSCRSize});
    return Status::ok;
  }
  std::vector<std::uint8_t>& image = AddChunk(SnapshotSCR::kMLTSize);
  const Canvas& screen = machine->GetScreen();
  for (std::uint32_t y = 0; y < Canvas::kRows; ++y) {
    for (std::size_t column = 0; column < 32; ++column) {
      image[Canvas::DisplayRowOffset(y) + column] = screen.Bitmap(y, column);
      image[SnapshotSCR::kBitmapSize + y * 32 + column] = screen.Attribute(y, column);
    }
  }
  return Status::ok;
}
