#include "peripherals/ColourBoards.h"

#include <algorithm>
#include <array>
#include <string>

#include "foundation/TextFormat.h"
#include "machine/Canvas.h"
#include "machine/Machine.h"

namespace {

// Bit 5 of the mode port switches colour on; bit 4 then picks the colour
// source.
ChromaColourMode DecodeColourMode(std::uint8_t value) {
  if ((value & 0x20) == 0) return ChromaColourMode::disabled;
  return (value & 0x10) != 0 ? ChromaColourMode::attribute_file : ChromaColourMode::character_code;
}

std::string_view ColourModeText(ChromaColourMode mode) {
  switch (mode) {
    case ChromaColourMode::character_code:
      return "character code";
    case ChromaColourMode::attribute_file:
      return "attribute file";
    default:
      return "disabled";
  }
}

// Resizes a board's RAM to `size`, new bytes 0xFF, the existing ones kept.
void SizeRAM(std::vector<std::uint8_t>& ram, std::size_t size) { ram.resize(size, 0xFF); }

struct ChromaWindow {
  std::uint16_t start;
  std::uint16_t size;
  std::uint16_t offset;
};
constexpr std::array kChroma81Windows{
    ChromaWindow{0xC000, 0x0400, 0x0000}, ChromaWindow{0x8400, 0x0400, 0x0400}, ChromaWindow{0xC400, 0x0400, 0x0400},
    ChromaWindow{0x2000, 0x2000, 0x2000}, ChromaWindow{0xA000, 0x2000, 0x2000}, ChromaWindow{0xE000, 0x2000, 0x2000},
};

constexpr std::uint16_t kETILatchAddress = 0x2700;
constexpr std::uint16_t kETIDisplayStart = 0x2400;
constexpr std::uint8_t kETIInitialLatch = 0x04;
constexpr std::uint8_t kWhiteOnBlack = 0x07;

}  // namespace

// ---- Chroma 81 ----

Chroma81::Chroma81(Machine& owner) : Peripheral(owner, PeripheralType::chroma_81) {}

// The windows are laid over the machine's map once the device sits in its
// slot (attaching a paged-in device applies the maps).
bool Chroma81::Install() {
  SizeRAM(colour_ram, kRAMSize);
  memory_map.clear();
  for (const ChromaWindow& window : kChroma81Windows) {
    memory_map.push_back(
        MemoryMapEntry::RAMWindow(window.start, window.size, colour_ram.data() + window.offset, RAMPage::page_chroma));
  }
  paging_state = 1;
  installed = true;
  return true;
}

bool Chroma81::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address != kModePort) return false;
  value = 0xDF;
  return true;
}

bool Chroma81::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address != kModePort) return false;
  mode_register = value;
  border_colour = value & 0x0F;
  colour_mode = DecodeColourMode(value);
  return true;
}

void Chroma81::DumpDeviceState(std::vector<std::string>& lines) const {
  lines.push_back("  Colour mode: " + std::string(ColourModeText(colour_mode)));
  lines.push_back("  Border colour: " + utils::Hex8(border_colour));
}

// Copied in place: the windows point into the buffer, which keeps its size.
Status Chroma81::SetColourRAM(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kRAMSize || colour_ram.size() != kRAMSize) return Status::bad_size;
  std::copy(bytes.begin(), bytes.end(), colour_ram.begin());
  return Status::ok;
}

Status Chroma81::SetCharacterGeneratorRAM(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kCharacterSetSize || colour_ram.size() != kRAMSize) return Status::bad_size;
  std::copy(bytes.begin(), bytes.end(), colour_ram.begin() + 0x400);
  return Status::ok;
}

// ---- Chroma 80 ----

Chroma80::Chroma80(Machine& owner) : Peripheral(owner, PeripheralType::chroma_80) {}

bool Chroma80::Install() {
  SizeRAM(upper_ram, 0x4000);
  SizeRAM(lower_ram, 0x4000);
  memory_map.clear();
  memory_map.push_back(MemoryMapEntry::RAMWindow(0xC000, 0x4000, upper_ram.data(), RAMPage::page_chroma));
  memory_map.push_back(MemoryMapEntry::RAMWindow(0x4000, 0x4000, lower_ram.data(), RAMPage::page_chroma));
  paging_state = 1;
  installed = true;
  return true;
}

bool Chroma80::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address != Chroma81::kModePort) return false;
  value = 0xBF;
  return true;
}

bool Chroma80::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address != Chroma81::kModePort) return false;
  border_colour = value & 0x0F;
  colour_mode = DecodeColourMode(value);
  return true;
}

// ---- ETI Colour Video ----

ETIColourVideo::ETIColourVideo(Machine& owner)
    : Peripheral(owner, PeripheralType::eti_colorvideo), latch(kETIInitialLatch) {
  PaintAll(latch);
}

void ETIColourVideo::PaintAll(std::uint8_t attribute) {
  Canvas& canvas = machine->GetScreen();
  if (canvas.pixels.size() < Canvas::kPixelBytes) return;
  for (std::size_t row = 0; row < Canvas::kRows; ++row) {
    for (std::size_t column = 0; column < 32; ++column) canvas.Attribute(row, column) = attribute;
  }
}

// Bits 4-6 of a latch write give the paper, bits 0-2 the ink; only writes
// with bit 7 set latch.
bool ETIColourVideo::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address == kETILatchAddress) {
    if (value >= 0x80) latch = static_cast<std::uint8_t>(((value >> 1) & 0x38) | (value & 0x07));
    return true;
  }
  if (address < kETIDisplayStart || address >= kETILatchAddress) return false;
  const std::size_t offset = address - kETIDisplayStart;
  const std::size_t row = offset >> 5;
  const std::size_t column = address & 0x1F;
  Canvas& canvas = machine->GetScreen();
  if (canvas.pixels.size() < Canvas::kPixelBytes || row >= Canvas::kRows / 8) return true;
  for (std::size_t line = 0; line < 8; ++line) canvas.Attribute(row * 8 + line, column) = latch;
  return true;
}

void ETIColourVideo::Detach() { PaintAll(kWhiteOnBlack); }

void ETIColourVideo::DumpDeviceState(std::vector<std::string>& lines) const {
  lines.push_back("  Colour latched value: " + utils::Hex8(latch));
}

std::unique_ptr<Peripheral> MakeColourBoard(Machine& machine, PeripheralType type, const std::optional<int>&) {
  switch (type) {
    case PeripheralType::chroma_81:
      return std::make_unique<Chroma81>(machine);
    case PeripheralType::chroma_80:
      return std::make_unique<Chroma80>(machine);
    case PeripheralType::eti_colorvideo:
      return std::make_unique<ETIColourVideo>(machine);
    default:
      return nullptr;
  }
}
