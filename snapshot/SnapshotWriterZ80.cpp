#include "snapshot/SnapshotWriterZ80.h"

#include <algorithm>

#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/AYRegisterState.h"
#include "machine/MachinePeripheral.h"
#include "machine/ROMImage.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

void PutWord(std::vector<std::uint8_t>& chunk, std::size_t offset, std::uint16_t value) {
  chunk[offset] = static_cast<std::uint8_t>(value);
  chunk[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool Has(const Machine& machine, PeripheralType type) { return machine.GetPeripheral(type) != nullptr; }

}  // namespace

bool EncodeZ80RLE(std::span<const std::uint8_t> page, std::vector<std::uint8_t>& out, std::size_t capacity) {
  out.clear();
  std::uint8_t previous = 0;  // the last single literal; 0 after a group or a short run
  std::size_t i = 0;
  while (i < page.size()) {
    const std::uint8_t byte = page[i];
    std::size_t count = 1;
    // After a single 0xED a run may not start: ED followed by ED ED n v would
    // read back as a group starting one byte early.
    if (previous != 0xED) {
      while (i + count < page.size() && count < 255 && page[i + count] == byte) ++count;
    }
    if (count > 1) {
      previous = 0;
      if (count >= 5 || byte == 0xED) {
        out.insert(out.end(), {0xED, 0xED, static_cast<std::uint8_t>(count), byte});
      } else {
        out.insert(out.end(), count, byte);
      }
    } else {
      out.push_back(byte);
      previous = byte;
    }
    if (out.size() > capacity) return false;
    i += count;
  }
  return true;
}

SnapshotWriterZ80::SnapshotWriterZ80(SnapshotHost& host) : SnapshotWriter(host, FileFormat::z80) {}

Status SnapshotWriterZ80::Write() {
  const Machine* host = GetHost().GetMachine();
  const SpectrumState* state = host ? host->GetSpectrumState() : nullptr;
  if (state == nullptr) return Status::unsupported;
  const Machine& machine = *host;
  const SpectrumState& speccy = *state;
  const glimz80::Z80& cpu = machine.GetZ80();
  const Model model = machine.GetModel();

  std::vector<std::uint8_t>& h = AddChunk(86);
  h[0] = static_cast<std::uint8_t>(cpu.af >> 8);
  h[1] = static_cast<std::uint8_t>(cpu.af);
  PutWord(h, 2, cpu.bc);
  PutWord(h, 4, cpu.hl);
  PutWord(h, 6, 0);  // version 2 and later keep PC at offset 32
  PutWord(h, 8, cpu.sp);
  h[10] = cpu.i;
  h[11] = static_cast<std::uint8_t>((cpu.r & 0x7F) | cpu.r7);
  h[12] = static_cast<std::uint8_t>(((speccy.GetLastPortFE() & 7) << 1) | (cpu.r7 >> 7));
  PutWord(h, 13, cpu.de);
  PutWord(h, 15, cpu.bcAlt);
  PutWord(h, 17, cpu.deAlt);
  PutWord(h, 19, cpu.hlAlt);
  h[21] = static_cast<std::uint8_t>(cpu.afAlt >> 8);
  h[22] = static_cast<std::uint8_t>(cpu.afAlt);
  PutWord(h, 23, cpu.iy);
  PutWord(h, 25, cpu.ix);
  h[27] = cpu.iff1 ? 1 : 0;
  h[28] = cpu.iff2 ? 1 : 0;
  h[29] = static_cast<std::uint8_t>((cpu.im & 3) | (speccy.IsIssue2() ? 4 : 0) | 0x10 |
                                    (Has(machine, PeripheralType::kempston_joystick) ? 0x40 : 0));
  const bool plus3Class = speccy.IsPlus3Class();
  PutWord(h, 30, plus3Class ? 55 : 54);
  if (plus3Class) AddChunk(1)[0] = speccy.GetLastPort1FFD();
  PutWord(h, 32, cpu.pc);

  std::uint8_t hardwareFlags = Has(machine, PeripheralType::fuller_box)         ? 0x47
                               : Has(machine, PeripheralType::didaktic_melodik) ? 7
                                                                                : 3;
  if (Has(machine, PeripheralType::uspeech)) hardwareFlags |= 8;
  const bool interface1 = Has(machine, PeripheralType::zx_if1);
  switch (model) {
    case Model::spectrum_16k:
      h[34] = interface1 ? 1 : 0;
      hardwareFlags |= 0x80;
      break;
    case Model::spectrum_48k:
      h[34] = interface1 ? 1 : 0;
      break;
    case Model::spectrum_128k:
      h[34] = interface1 ? 5 : 4;
      h[35] = speccy.GetLastPort7FFD();
      break;
    case Model::spectrum_plus2:
      h[34] = 12;
      h[35] = speccy.GetLastPort7FFD();
      break;
    case Model::spectrum_plus2A:
      h[34] = 7;
      h[35] = speccy.GetLastPort7FFD();
      hardwareFlags |= 0x80;
      break;
    case Model::spectrum_plus3:
      h[34] = 7;
      h[35] = speccy.GetLastPort7FFD();
      break;
    default:
      break;
  }
  h[37] = hardwareFlags;
  if (interface1 && machine.GetPeripheral(PeripheralType::zx_if1)->GetPagingState() != 0) h[36] = 0xFF;

  // The built-in AY, else a Fuller Box's; a Didaktik Melodik's is not saved.
  const AYRegisterState* ay = speccy.GetBuiltInAYRegisters();
  if (ay == nullptr) {
    if (MachinePeripheral* fuller = machine.GetPeripheral(PeripheralType::fuller_box)) ay = fuller->GetAYRegisters();
  }
  if (ay != nullptr) {
    h[38] = ay->GetSelectedRegister();
    for (std::uint8_t reg = 0; reg < 16; ++reg) h[39 + reg] = ay->GetRegister(reg);
  }

  // The frame position as the T-states left in the current quarter frame
  // less one (a counter running down to 0) and the quarter's number less one
  // (modulo 4); SnapshotZ80 turns them back.
  const std::uint32_t frame = machine.GetTiming().frameTStates;
  const std::uint32_t quarter = frame / 4;
  if (quarter != 0) {
    const std::uint32_t t = machine.GetFrameTStates();
    PutWord(h, 55, static_cast<std::uint16_t>(quarter - 1 - t % quarter));
    h[57] = static_cast<std::uint8_t>((t / quarter - 1) & 3);
  }
  // 1 KiB blocks 0 and 8 hold 0x0000 and 0x2000.
  h[61] = machine.GetBlockROM(0) != ROMPage::any ? 0xFF : 0;
  h[62] = machine.GetBlockROM(8) != ROMPage::any ? 0xFF : 0;

  WriteMemoryPages(machine, speccy);
  return Status::ok;
}

void SnapshotWriterZ80::WriteMemoryPages(const Machine& machine, const SpectrumState& speccy) {
  const std::vector<ROMImage>& roms = machine.GetROMs();
  auto rom = [&roms](std::size_t slot) {
    std::vector<std::uint8_t> image = slot < roms.size() ? roms[slot].image : std::vector<std::uint8_t>();
    image.resize(kPageSize, 0xFF);
    return image;
  };
  auto ram = [&speccy](std::uint8_t page) {
    const std::uint8_t* start = speccy.GetRAMPagePointer(page);
    return start ? std::span<const std::uint8_t>(start, kPageSize) : std::span<const std::uint8_t>();
  };
  auto custom = [&roms](std::size_t slot) { return slot < roms.size() && roms[slot].custom; };

  switch (machine.GetModel()) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
      if (custom(0)) WritePageBlock(0, rom(0));
      if (machine.GetModel() == Model::spectrum_48k) {
        WritePageBlock(4, ram(2));
        WritePageBlock(5, ram(0));
      }
      WritePageBlock(8, ram(5));
      break;
    case Model::spectrum_128k:
    case Model::spectrum_plus2:
      if (custom(0) || custom(1)) {
        WritePageBlock(0, rom(1));
        WritePageBlock(2, rom(0));
      }
      for (std::uint8_t page = 0; page < 8; ++page) WritePageBlock(static_cast<std::uint8_t>(page + 3), ram(page));
      break;
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3:
      for (std::uint8_t page = 0; page < 8; ++page) WritePageBlock(static_cast<std::uint8_t>(page + 3), ram(page));
      break;
    default:
      break;
  }
  // An attached Multiface keeps its ROM in page 11, zero-filled to a page
  // (its 8 KiB ROM fills half); its RAM is not saved.
  if (const MachinePeripheral* multiface = machine.GetPeripheral(PeripheralType::multiface)) {
    if (const ROMImage* image = multiface->GetROMImage()) {
      std::vector<std::uint8_t> page(image->image.begin(),
                                     image->image.begin() + std::min(image->image.size(), kPageSize));
      page.resize(kPageSize, 0);
      WritePageBlock(11, page);
    }
  }
}

void SnapshotWriterZ80::WritePageBlock(std::uint8_t page, std::span<const std::uint8_t> source) {
  if (source.size() != kPageSize) return;  // a page the model does not hold
  std::vector<std::uint8_t>& header = AddChunk(3);
  header[2] = page;
  if (GetHost().GetSettings().CompressZ80Snapshot && EncodeZ80RLE(source, scratch_, kScratchSize) &&
      !scratch_.empty() && scratch_.size() < kPageSize) {
    PutWord(header, 0, static_cast<std::uint16_t>(scratch_.size()));
    AppendData(scratch_);
    return;
  }
  PutWord(header, 0, 0xFFFF);
  AppendData(source);
}
