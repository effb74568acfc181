#include "snapshot/SnapshotSNA.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ByteCursor.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SpeccyPages.h"
#include "z80/Z80.h"

namespace {

constexpr std::size_t kPCOffset = 49179;
constexpr std::size_t kPort7FFDOffset = 49181;
constexpr std::size_t kRemainingPagesOffset = 49183;
constexpr std::uint8_t kPageOf4000 = 5;
constexpr std::uint8_t kPageOf8000 = 2;

}  // namespace

void ApplySNARegisterHeader(SnapshotReader& reader, std::span<const std::uint8_t> header) {
  glimz80::Z80& cpu = reader.GetZ80();
  ByteCursor in(header.first(SnapshotSNA::kHeaderSize));
  std::uint8_t iff = 0;
  std::uint8_t r = 0;
  std::uint8_t mode = 0;
  std::uint8_t border = 0;
  // Every field is there: the caller hands over the whole header.
  in.ReadU8(cpu.i);
  in.ReadU16LE(cpu.hlAlt);
  in.ReadU16LE(cpu.deAlt);
  in.ReadU16LE(cpu.bcAlt);
  in.ReadU16LE(cpu.afAlt);
  in.ReadU16LE(cpu.hl);
  in.ReadU16LE(cpu.de);
  in.ReadU16LE(cpu.bc);
  in.ReadU16LE(cpu.iy);
  in.ReadU16LE(cpu.ix);
  in.ReadU8(iff);
  in.ReadU8(r);
  in.ReadU16LE(cpu.af);
  in.ReadU16LE(cpu.sp);
  in.ReadU8(mode);
  in.ReadU8(border);
  // Only IFF2 is stored; IFF1 takes its value.
  cpu.iff1 = cpu.iff2 = (iff & 0x04) != 0 ? 1 : 0;
  cpu.r = r;
  cpu.r7 = static_cast<std::uint8_t>(r & 0x80);
  reader.SetInterruptMode(mode);
  if (SpectrumState* speccy = reader.GetSpectrumState()) speccy->SetBorderColour(border & 7);
}

void PopSNAProgramCounter(Machine& machine) {
  glimz80::Z80& cpu = machine.GetZ80();
  const std::uint16_t low = cpu.sp;
  const auto high = static_cast<std::uint16_t>(cpu.sp + 1);
  // A RETN pops the address and leaves the two bytes where they were, so a
  // stack in screen memory keeps its pixels.
  cpu.pc = static_cast<std::uint16_t>(machine.ReadByte(low) | (machine.ReadByte(high) << 8));
  cpu.sp = static_cast<std::uint16_t>(cpu.sp + 2);
}

SnapshotSNA::SnapshotSNA(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::sna, std::move(image)) {}

Status SnapshotSNA::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  const std::size_t n = bytes.size();
  if (n < kHeaderSize) {
    Report(kTag, 2,
           "The size of the .sna file is less than the expected " + std::to_string(kHeaderSize) + " bytes minimum");
    return Status::bad_size;
  }
  Model model = Model::none;
  if (n == k48KSize) {
    model = Model::spectrum_48k;
  } else if (n == k128KSize || n == k128KDuplicateSize) {
    model = Model::spectrum_128k;
  } else {
    Report(kTag, 2, "Cannot determine the .sna type (48k/128k) from its length of " + std::to_string(n) + " bytes");
    return Status::bad_size;
  }
  if (!CreateMachine(model)) return Status::unsupported_hardware;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;
  ApplySNARegisterHeader(*this, bytes.first(kHeaderSize));
  if (model == Model::spectrum_128k) return Load128K();
  speccy->LoadRAMImage(memview(bytes.subspan(kHeaderSize)));
  PopSNAProgramCounter(*GetHost().GetMachine());
  return Status::ok;
}

Status SnapshotSNA::Load128K() {
  const std::span<const std::uint8_t> bytes = Bytes();
  SpectrumState& speccy = *GetSpectrumState();
  const std::uint8_t paged = bytes[kPort7FFDOffset] & 7;
  struct Block {
    std::uint8_t page;
    std::size_t offset;
  };
  std::vector<Block> blocks = {{kPageOf4000, kHeaderSize}, {kPageOf8000, kHeaderSize + kPageSize},
                               {paged, kHeaderSize + 2 * kPageSize}};
  std::size_t next = kRemainingPagesOffset;
  for (std::uint8_t page = 0; page < 8; ++page) {
    if (page == kPageOf4000 || page == kPageOf8000 || page == paged) continue;
    if (bytes.size() - next < kPageSize) {
      // A 131103-byte file whose page at 0xC000 is 2 or 5 holds one page
      // fewer than the machine has: that page is cleared rather than left
      // with whatever the new machine held.
      if (const std::span<std::uint8_t> target = snapshotpages::WritableRAMPage(speccy, page); !target.empty()) {
        std::fill(target.begin(), target.end(), 0);
      }
      Report(kTag, 1, "The file holds no copy of RAM page " + std::to_string(page) + ": it is cleared");
      continue;
    }
    blocks.push_back({page, next});
    next += kPageSize;
  }
  for (const Block& block : blocks) {
    const std::span<std::uint8_t> target = snapshotpages::WritableRAMPage(speccy, block.page);
    if (target.size() < kPageSize) continue;
    const std::span<const std::uint8_t> source = bytes.subspan(block.offset, kPageSize);
    std::copy(source.begin(), source.end(), target.begin());
  }
  ByteCursor pc(bytes);
  pc.Seek(kPCOffset);
  pc.ReadU16LE(GetZ80().pc);
  speccy.WritePort7FFD(bytes[kPort7FFDOffset]);
  return Status::ok;
}
