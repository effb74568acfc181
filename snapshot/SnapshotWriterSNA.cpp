#include "snapshot/SnapshotWriterSNA.h"

#include <algorithm>
#include <string>

#include "foundation/GlimmyLog.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::size_t kHeaderSize = 27;
constexpr std::uint32_t kRAMStart = 0x4000;

void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string Hex4(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

}  // namespace

void BuildSNARegisterHeader(std::span<std::uint8_t> h, const Machine& machine, const SpectrumState& speccy,
                            int spOffset) {
  const glimz80::Z80& cpu = machine.GetZ80();
  h[0] = cpu.i;
  PutWord(h, 1, cpu.hlAlt);
  PutWord(h, 3, cpu.deAlt);
  PutWord(h, 5, cpu.bcAlt);
  PutWord(h, 7, cpu.afAlt);
  PutWord(h, 9, cpu.hl);
  PutWord(h, 11, cpu.de);
  PutWord(h, 13, cpu.bc);
  PutWord(h, 15, cpu.iy);
  PutWord(h, 17, cpu.ix);
  h[19] = cpu.iff2 ? 4 : 0;
  h[20] = static_cast<std::uint8_t>((cpu.r & 0x7F) | cpu.r7);
  PutWord(h, 21, cpu.af);
  PutWord(h, 23, static_cast<std::uint16_t>(cpu.sp + spOffset));
  h[25] = cpu.im;
  h[26] = static_cast<std::uint8_t>(speccy.GetLastPortFE() & 7);
}

Status BuildSNARAMImage(const Machine& machine, const SpectrumState& speccy, std::vector<std::uint8_t>& image) {
  image.clear();
  const glimz80::Z80& cpu = machine.GetZ80();
  const std::uint32_t top = speccy.GetRAMTop();
  const auto low = static_cast<std::uint16_t>(cpu.sp - 2);
  const auto high = static_cast<std::uint16_t>(cpu.sp - 1);
  auto inRAM = [top](std::uint16_t address) { return address >= kRAMStart && address <= top; };
  if (!inRAM(low) || !inRAM(high)) {
    GlimmyLog::Instance().Log(2, std::string(SnapshotWriter::kTag) + "Unable to push the program counter: SP " +
                                     Hex4(cpu.sp) + " puts it outside RAM");
    return Status::error_generating_snapshot;
  }
  image.assign(3 * SnapshotWriterSNA::kPageSize, 0xFF);
  // RAM pages 5, 2 and 0 lie at 0x4000, 0x8000 and 0xC000.
  static constexpr std::uint8_t kPages[] = {5, 2, 0};
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::uint32_t start = kRAMStart + static_cast<std::uint32_t>(slot * SnapshotWriterSNA::kPageSize);
    const std::uint8_t* page = speccy.GetRAMPagePointer(kPages[slot]);
    if (page == nullptr || start > top) continue;
    std::copy_n(page, SnapshotWriterSNA::kPageSize, image.begin() + static_cast<std::ptrdiff_t>(start - kRAMStart));
  }
  image[low - kRAMStart] = static_cast<std::uint8_t>(cpu.pc);
  image[high - kRAMStart] = static_cast<std::uint8_t>(cpu.pc >> 8);
  return Status::ok;
}

SnapshotWriterSNA::SnapshotWriterSNA(SnapshotHost& host) : SnapshotWriter(host, FileFormat::sna) {}

Status SnapshotWriterSNA::Write() {
  const Machine* machine = GetHost().GetMachine();
  const SpectrumState* speccy = machine ? machine->GetSpectrumState() : nullptr;
  if (speccy == nullptr || speccy->IsPlus3Class()) return Status::unsupported;
  const Model model = machine->GetModel();
  if (model == Model::spectrum_16k || model == Model::spectrum_48k) {
    std::vector<std::uint8_t> image;
    const Status pushed = BuildSNARAMImage(*machine, *speccy, image);
    if (pushed != Status::ok) return pushed;
    BuildSNARegisterHeader(AddChunk(kHeaderSize), *machine, *speccy, -2);
    AppendData(image);
    return Status::ok;
  }
  BuildSNARegisterHeader(AddChunk(kHeaderSize), *machine, *speccy, 0);
  const std::uint8_t paged = speccy->GetLastPort7FFD() & 7;
  WritePage(*speccy, 5);
  WritePage(*speccy, 2);
  WritePage(*speccy, paged);
  const std::uint16_t pc = machine->GetZ80().pc;
  std::vector<std::uint8_t>& extra = AddChunk(4);
  extra[0] = static_cast<std::uint8_t>(pc);
  extra[1] = static_cast<std::uint8_t>(pc >> 8);
  extra[2] = speccy->GetLastPort7FFD();
  for (std::uint8_t page = 0; page < 8; ++page) {
    if (page != 5 && page != 2 && page != paged) WritePage(*speccy, page);
  }
  return Status::ok;
}

void SnapshotWriterSNA::WritePage(const SpectrumState& speccy, std::uint8_t page) {
  if (const std::uint8_t* start = speccy.GetRAMPagePointer(page)) AppendData({start, kPageSize});
}
