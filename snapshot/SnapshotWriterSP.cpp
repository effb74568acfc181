#include "snapshot/SnapshotWriterSP.h"

#include <algorithm>

#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

SnapshotWriterSP::SnapshotWriterSP(SnapshotHost& host) : SnapshotWriter(host, FileFormat::sp) {}

Status SnapshotWriterSP::Write() {
  const Machine* machine = GetHost().GetMachine();
  const SpectrumState* speccy = machine ? machine->GetSpectrumState() : nullptr;
  if (speccy == nullptr) return Status::unsupported;
  if (speccy->Is128Class()) return Status::unsupported_hardware;
  const glimz80::Z80& cpu = machine->GetZ80();
  const std::uint16_t length = machine->GetModel() == Model::spectrum_16k ? 0x4000 : 0xC000;

  std::vector<std::uint8_t>& h = AddChunk(kHeaderSize);
  h[0] = 'S';
  h[1] = 'P';
  PutWord(h, 2, length);
  PutWord(h, 4, 0x4000);
  PutWord(h, 6, cpu.bc);
  PutWord(h, 8, cpu.de);
  PutWord(h, 10, cpu.hl);
  PutWord(h, 12, cpu.af);
  PutWord(h, 14, cpu.ix);
  PutWord(h, 16, cpu.iy);
  PutWord(h, 18, cpu.bcAlt);
  PutWord(h, 20, cpu.deAlt);
  PutWord(h, 22, cpu.hlAlt);
  PutWord(h, 24, cpu.afAlt);
  h[26] = static_cast<std::uint8_t>((cpu.r & 0x7F) | cpu.r7);
  h[27] = cpu.i;
  PutWord(h, 28, cpu.sp);
  PutWord(h, 30, cpu.pc);
  h[34] = static_cast<std::uint8_t>(speccy->GetLastPortFE() & 7);
  h[36] = static_cast<std::uint8_t>((cpu.iff1 ? 1 : 0) | (cpu.iff2 ? 4 : 0) | (cpu.im == 0 ? 8 : 0) |
                                    (cpu.im == 2 ? 2 : 0) | 0x20);

  const std::vector<std::uint8_t>& ram = machine->GetRAM();
  if (!ram.empty()) AppendData(std::span(ram).first(std::min<std::size_t>(length, ram.size())));
  return Status::ok;
}
