#include "snapshot/SnapshotWriterSNX.h"

#include <algorithm>

#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotWriterSNA.h"

namespace {

constexpr std::size_t kShortLimit = 16;
constexpr std::size_t kMinimumFill = 4;

void AddLiterals(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t n = bytes.size();
  if (n <= kShortLimit) {
    out.push_back(static_cast<std::uint8_t>(0xE0 + n - 1));
  } else {
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0x00});
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AddFill(std::vector<std::uint8_t>& out, std::size_t n, std::uint8_t value) {
  if (n <= kShortLimit) {
    out.insert(out.end(), {static_cast<std::uint8_t>(0xF0 + n - 1), value});
  } else {
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0xFF, value});
  }
}

}  // namespace

SnapshotWriterSNX::SnapshotWriterSNX(SnapshotHost& host) : SnapshotWriter(host, FileFormat::snx) {}

void SnapshotWriterSNX::EncodeRAM(std::span<const std::uint8_t> ram, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t literalStart = 0;
  std::size_t position = 0;
  while (position < ram.size()) {
    std::size_t end = position + 1;
    while (end < ram.size() && ram[end] == ram[position]) ++end;
    if (end - position < kMinimumFill) {
      ++position;
      continue;
    }
    AddLiterals(out, ram.subspan(literalStart, position - literalStart));
    AddFill(out, end - position, ram[position]);
    literalStart = position = end;
  }
  AddLiterals(out, ram.subspan(literalStart));
}

Status SnapshotWriterSNX::Write() {
  const Machine* machine = GetHost().GetMachine();
  const SpectrumState* speccy = machine ? machine->GetSpectrumState() : nullptr;
  if (speccy == nullptr) return Status::unsupported;
  if (machine->GetModel() != Model::spectrum_16k && machine->GetModel() != Model::spectrum_48k)
    return Status::unsupported;
  std::vector<std::uint8_t> image;
  const Status pushed = BuildSNARAMImage(*machine, *speccy, image);
  if (pushed != Status::ok) return pushed;

  std::vector<std::uint8_t>& h = AddChunk(43);
  std::copy_n("XSNA", 4, h.begin());
  h[4] = 0x00;
  h[5] = 0x25;
  BuildSNARegisterHeader(std::span(h).subspan(6, 27), *machine, *speccy, -2);
  h[33] = machine->GetPeripheral(PeripheralType::zx_if1) != nullptr ? 1 : 0;
  h[34] = 1;     // Flash
  h[35] = 1;     // Attributes
  h[36] = machine->GetPeripheral(PeripheralType::kempston_joystick) != nullptr ? 0x40 : 0x43;
  h[37] = 1;     // R Emulated
  h[40] = 1;     // Sound
  h[41] = 1;     // Border Emu.
  h[42] = 0xFF;  // IM2 Vector

  std::vector<std::uint8_t> coded;
  EncodeRAM(image, coded);
  AppendData(coded);
  return Status::ok;
}
