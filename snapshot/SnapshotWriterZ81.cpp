#include "snapshot/SnapshotWriterZ81.h"

#include <algorithm>
#include <fmt/format.h>

#include "foundation/ProductInfo.h"
#include "machine/Machine.h"
#include "machine/ChromaState.h"
#include "machine/MachinePeripheral.h"
#include "machine/ZX81State.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::uint16_t kRAMStart = 0x4000;

int Flag(bool on) { return on ? 1 : 0; }

std::string Underscored(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

// The Chroma 81's switches count when the board supports them.
bool HasColourBoard(const ChromaState* chroma) { return chroma != nullptr && chroma->HasColourBoard(); }
bool HasCharacterGenerator(const ChromaState* chroma) { return chroma != nullptr && chroma->HasCharacterGenerator(); }

}  // namespace

SnapshotWriterZ81::SnapshotWriterZ81(SnapshotHost& host) : SnapshotWriter(host, FileFormat::z81) {}

std::string SnapshotWriterZ81::FormatRAMPackSize(std::size_t bytes) {
  if (bytes == 1024) return "None";
  return std::to_string(bytes / 1024) + "K";
}

std::string SnapshotWriterZ81::FormatMemoryData(std::span<const std::uint8_t> bytes) {
  std::string line;
  line.reserve(bytes.size() * 3 + 1);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t byte = bytes[at];
    std::size_t run = 1;
    while (at + run < bytes.size() && bytes[at + run] == byte) ++run;
    if (run >= 4) {
      // A run token counts at most 0xFFFF bytes; a longer run takes several.
      run = std::min<std::size_t>(run, 0xFFFF);
      line += fmt::format("*{:04X} {:02X} ", run, byte);
    } else {
      for (std::size_t i = 0; i < run; ++i) line += fmt::format("{:02X} ", byte);
    }
    at += run;
  }
  line += '\n';
  return line;
}

void SnapshotWriterZ81::AppendText(const std::string& text) {
  AppendData(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SnapshotWriterZ81::WriteSectionHeader(Z81Section section) {
  AppendText(std::string(Z81SectionTag(section)) + "\n");
}

// The body, then the empty line that closes the section.
void SnapshotWriterZ81::WriteSection(Z81Section section, const std::string& text) {
  WriteSectionHeader(section);
  AppendText(text + "\n");
}

void SnapshotWriterZ81::WriteCPU(const Machine& machine) {
  const glimz80::Z80& cpu = machine.GetZ80();
  std::string text;
  text += fmt::format("PC {:04X}    SP  {:04X}\n", cpu.pc, cpu.sp);
  text += fmt::format("HL {:04X}    HL_ {:04X}\n", cpu.hl, cpu.hlAlt);
  text += fmt::format("DE {:04X}    DE_ {:04X}\n", cpu.de, cpu.deAlt);
  text += fmt::format("BC {:04X}    BC_ {:04X}\n", cpu.bc, cpu.bcAlt);
  text += fmt::format("AF {:04X}    AF_ {:04X}\n", cpu.af, cpu.afAlt);
  text += fmt::format("IX {:04X}    IY  {:04X}\n", cpu.ix, cpu.iy);
  text += fmt::format("IR {:04X}\n", cpu.i * 256 + cpu.GetR());
  text += fmt::format("IM {:02X}      IF1 {:02X}\n", cpu.im, cpu.iff1);
  text += fmt::format("HT {:02X}      IF2 {:02X}\n", cpu.halted, cpu.iff2);
  text += fmt::format("WZ {:04X}    PEI {:02X}\n", cpu.wz, cpu.postei);
  text += fmt::format("WT {:02X}      AFF {:02X}\n", Flag(cpu.waitLine == 0), cpu.affectedflags);
  WriteSection(Z81Section::cpu, text);
}

void SnapshotWriterZ81::WriteZX81(const ZX81State& zx81) {
  std::string text =
      fmt::format("NMI {:02X}     SYNC {:02X}\n", Flag(zx81.IsNMIGeneratorEnabled()), Flag(zx81.IsVSyncActive()));
  text += fmt::format("LINE {:03X}\n", zx81.GetLineCounter());
  WriteSection(Z81Section::zx81, text);
}

void SnapshotWriterZ81::WriteMemory(const Machine& machine, std::uint16_t ramTop) {
  const std::uint16_t top = ramTop;
  const std::size_t size = static_cast<std::size_t>(top) - (kRAMStart - 1);
  std::string text = "RAM_PACK " + FormatRAMPackSize(size) + "\n";
  text += fmt::format("8K_RAM_ENABLED {:02X}\n", 0);
  text += fmt::format("8K_RAM_PROTECTED {:02X}\n", 0);
  text += fmt::format("MEMRANGE {:04X} {:04X}\n", kRAMStart, top);
  std::vector<std::uint8_t> ram(size);
  for (std::size_t i = 0; i < size; ++i) ram[i] = machine.ReadByte(static_cast<std::uint16_t>(kRAMStart + i));
  text += FormatMemoryData(ram);
  WriteSection(Z81Section::memory, text);
}

void SnapshotWriterZ81::WriteAdvanced() {
  std::string text = fmt::format("PROTECT_ROM {:02X}\n", 1);
  for (const char* key : {"M1NOT", "IMPROVED_WAIT", "FLOATING_POINT_FIX", "FRAME_RATE_60HZ"}) {
    text += fmt::format("{} {:02X}\n", key, 0);
  }
  WriteSection(Z81Section::advanced, text);
}

void SnapshotWriterZ81::WriteSound(const Machine& machine) {
  std::string_view name = kZ81NoBoard;
  if (machine.GetPeripheral(PeripheralType::qsboard) != nullptr) {
    name = kZ81QuicksilvaSound;
  } else if (machine.GetPeripheral(PeripheralType::zon_x81) != nullptr) {
    name = kZ81ZonXSound;
  }
  WriteSection(Z81Section::sound, "TYPE " + Underscored(std::string(name)) + "\n");
}

void SnapshotWriterZ81::WriteColour(const ChromaState* chroma) {
  const bool present = HasColourBoard(chroma);
  std::string text = "TYPE " + Underscored(std::string(present ? kZ81ChromaColour : kZ81NoBoard)) + "\n";
  if (present) {
    text += FormatMemoryData(chroma->GetColourRAM());
    text += fmt::format("CHROMA_MODE {:02X}\n", chroma->GetModeRegister());
    text += fmt::format("COLOUR_ENABLED {:02X}\n", Flag(chroma->IsColourEnabled()));
  }
  WriteSection(Z81Section::colour, text);
}

void SnapshotWriterZ81::WriteChrGenerator(const ChromaState* chroma) {
  const bool present = HasCharacterGenerator(chroma);
  std::string text = "TYPE " + std::string(present ? kZ81QuicksilvaCharacters : kZ81NoBoard) + "\n";
  if (present) {
    // Bytes 1024-2047 of the board's RAM are its character set.
    const std::vector<std::uint8_t>& ram = chroma->GetColourRAM();
    const std::size_t start = std::min(ram.size(), ChromaState::kCharacterSetSize);
    const std::size_t length = std::min(ram.size() - start, ChromaState::kCharacterSetSize);
    text += FormatMemoryData(std::span(ram).subspan(start, length));
    text += fmt::format("ENABLED {:02X}\n", Flag(chroma->IsCharacterGeneratorEnabled()));
  }
  WriteSection(Z81Section::chr_generator, text);
}

void SnapshotWriterZ81::WriteInterfaces(const Machine& machine) {
  WriteSection(Z81Section::interfaces,
               fmt::format("ZX_PRINTER {:02X}\n", Flag(machine.GetPeripheral(PeripheralType::zx_printer) != nullptr)));
}

void SnapshotWriterZ81::WriteAbout() {
  std::string text = "CREATOR " + std::string(ProductName) + "\n";
  text += "VERSION " + Underscored(std::string(ProductVersion) + " " + std::string(ProductCommit)) + "\n";
  WriteSection(Z81Section::about, text);
}

Status SnapshotWriterZ81::Write() {
  Machine* machine = GetHost().GetMachine();
  const ZX81State* zx81 = machine ? machine->GetZX81State() : nullptr;
  if (zx81 == nullptr) return Status::unsupported;
  MachinePeripheral* board = machine->GetPeripheral(PeripheralType::chroma_81);
  const ChromaState* chroma = board ? board->GetChromaState() : nullptr;
  WriteSection(Z81Section::machine,
               std::string("MODEL ") + (machine->GetModel() == Model::zx80 ? "ZX80" : "ZX81") + "\n");
  WriteCPU(*machine);
  WriteZX81(*zx81);
  WriteMemory(*machine, zx81->GetRAMTop());
  WriteAdvanced();
  WriteSound(*machine);
  WriteColour(chroma);
  WriteChrGenerator(chroma);
  WriteInterfaces(*machine);
  WriteAbout();
  AppendText(std::string(Z81SectionTag(Z81Section::eof)) + "\n");
  return Status::ok;
}
