#include "snapshot/SnapshotWriterACE.h"

#include <algorithm>

#include "machine/JupiterState.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotACE.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::uint8_t kMarker = 0xED;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

SnapshotWriterACE::SnapshotWriterACE(SnapshotHost& host) : SnapshotWriter(host, FileFormat::ace) {}

Status SnapshotWriterACE::Write() {
  const Machine* machine = GetHost().GetMachine();
  const JupiterState* ace = machine ? machine->GetJupiterState() : nullptr;
  if (ace == nullptr) return Status::cancelled;
  std::vector<std::uint8_t> image;
  ace->GetMemoryImage(image);
  WriteSystemBlock(image, ace->GetRAMTop());
  std::vector<std::uint8_t> coded;
  EncodeImage(std::span(image).subspan(SnapshotACE::kImageStart), coded);
  coded.push_back(kMarker);
  coded.push_back(0x00);
  AppendData(coded);
  return Status::ok;
}

void SnapshotWriterACE::WriteSystemBlock(std::vector<std::uint8_t>& image, std::uint16_t ramTop) const {
  const glimz80::Z80& cpu = GetHost().GetMachine()->GetZ80();
  PutWord(image, SnapshotACE::kRAMTOPAddress, static_cast<std::uint16_t>(ramTop + 1));
  const auto block = image.begin() + SnapshotACE::kRegisterBlock;
  std::fill_n(block, SnapshotACE::kRegisterBlockSize, std::uint8_t{0});
  const std::uint16_t words[] = {cpu.af,    cpu.bc,    cpu.de,    cpu.hl,   cpu.ix, cpu.iy,
                                 cpu.sp,    cpu.pc,    cpu.afAlt, cpu.bcAlt, cpu.deAlt, cpu.hlAlt};
  std::size_t slot = SnapshotACE::kRegisterBlock;
  for (const std::uint16_t word : words) {
    PutWord(image, slot, word);
    slot += 4;
  }
  for (const std::uint8_t byte : {cpu.im, static_cast<std::uint8_t>(cpu.iff1 ? 1 : 0),
                                  static_cast<std::uint8_t>(cpu.iff2 ? 1 : 0), cpu.i, cpu.GetR()}) {
    image[slot] = byte;
    slot += 4;
  }
}

void SnapshotWriterACE::EncodeImage(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t value = data[i];
    std::size_t run = 1;
    while (run < kMaxRun && i + run < data.size() && data[i + run] == value) ++run;
    if (run >= 3 || value == kMarker) {
      out.insert(out.end(), {kMarker, static_cast<std::uint8_t>(run), value});
    } else {
      out.insert(out.end(), run, value);
    }
    i += run;
  }
}
