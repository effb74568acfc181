#include "snapshot/SnapshotSP.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ByteCursor.h"
#include "machine/SpectrumState.h"
#include "z80/Z80.h"

namespace {

constexpr std::uint32_t kRAMStart = 0x4000;
constexpr std::uint32_t k16KTop = 0x8000;
constexpr std::uint32_t kAddressSpace = 0x10000;

}  // namespace

SnapshotSP::SnapshotSP(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::sp, std::move(image)) {}

Status SnapshotSP::Parse() {
  const std::span<const std::uint8_t> h = Bytes();
  if (h.size() < kHeaderSize) {
    Report(kTag, 2,
           "The size of the .sp file is less than the expected " + std::to_string(kHeaderSize) + " bytes minimum");
    return Status::bad_size;
  }
  if (h[0] != 'S' || h[1] != 'P') {
    Report(kTag, 2, "The .sp file signature is not valid");
    return Status::malformed;
  }
  ByteCursor range(h);
  range.Seek(2);
  std::uint16_t length = 0;
  std::uint16_t start = 0;
  range.ReadU16LE(length);
  range.ReadU16LE(start);
  // 32-bit: a range that would pass 0xFFFF is seen, not wrapped.
  const std::uint32_t end = std::uint32_t{start} + length;
  if (start < kRAMStart || end > kAddressSpace) {
    Report(kTag, 2,
           "Invalid memory start/length values. Start = " + std::to_string(start) +
               ", length = " + std::to_string(length));
    return Status::malformed;
  }
  if (h.size() - kHeaderSize < length) {
    Report(kTag, 2,
           "The .sp file holds " + std::to_string(h.size() - kHeaderSize) +
               " bytes of memory data, fewer than its length of " + std::to_string(length));
    return Status::bad_size;
  }
  if (!CreateMachine(end > k16KTop ? Model::spectrum_48k : Model::spectrum_16k))
    return Status::unsupported_hardware;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;

  glimz80::Z80& cpu = GetZ80();
  ByteCursor in(h.first(kHeaderSize));
  in.Seek(6);
  std::uint8_t r = 0;
  std::uint8_t border = 0;
  std::uint8_t status = 0;
  // The header is all there (checked above).
  in.ReadU16LE(cpu.bc);
  in.ReadU16LE(cpu.de);
  in.ReadU16LE(cpu.hl);
  in.ReadU16LE(cpu.af);
  in.ReadU16LE(cpu.ix);
  in.ReadU16LE(cpu.iy);
  in.ReadU16LE(cpu.bcAlt);
  in.ReadU16LE(cpu.deAlt);
  in.ReadU16LE(cpu.hlAlt);
  in.ReadU16LE(cpu.afAlt);
  in.ReadU8(r);
  in.ReadU8(cpu.i);
  in.ReadU16LE(cpu.sp);
  in.ReadU16LE(cpu.pc);
  in.Skip(2);
  in.ReadU8(border);
  in.Skip(1);
  in.ReadU8(status);
  cpu.r = r;
  cpu.r7 = static_cast<std::uint8_t>(r & 0x80);
  speccy->SetBorderColour(border & 7);
  cpu.iff1 = status & 1;
  cpu.iff2 = (status >> 2) & 1;
  cpu.im = (status & 8) != 0 ? 0 : (status & 2) != 0 ? 2 : 1;

  std::vector<std::uint8_t> image(kAddressSpace - kRAMStart, 0);
  const std::span<const std::uint8_t> data = h.subspan(kHeaderSize, length);
  std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(start - kRAMStart));
  speccy->LoadRAMImage(memview(image));
  return Status::ok;
}
