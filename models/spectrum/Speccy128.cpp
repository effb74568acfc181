#include "models/spectrum/Speccy128.h"

#include <algorithm>

#include "foundation/EnumTexts.h"
#include "foundation/TextFormat.h"
#include "machine/MachineHostServices.h"
#include "peripherals/AYBoards.h"

namespace {

constexpr std::size_t kPageSize = 0x4000;
constexpr std::size_t kPageCount = 8;
constexpr std::uint8_t kNoPage = 255;

// Bits of port 0x7FFD.
constexpr std::uint8_t kPageBits = 0x07;
constexpr std::uint8_t kScreenBit = 0x08;
constexpr std::uint8_t kROMBit = 0x10;
constexpr std::uint8_t kLockBit = 0x20;

constexpr std::uint32_t kPaperRows = 192;
constexpr std::uint32_t kBitmapBytes = 0x1800;
constexpr std::uint32_t kDisplayBytes = 0x1B00;  // bitmap and attributes

bool IsPagingPort(std::uint16_t port) { return (port & 0x8002) == 0; }

}  // namespace

// The paging port (and the +3's disk and paging ports) need A1 low.
Speccy128::Speccy128(Model model, MachineHostServices& host) : Speccy(model, host) {
  SetOwnPortLowLines(0x0002);
  FillRAMWithNoise();
}

Status Speccy128::Initialise() {
  // Record 0 the 128K editor, record 1 48K BASIC: the paging port's ROM bit
  // chooses between them.
  if (GetDescriptor().roms.size() != 2 || GetRAM().size() != kPageSize * kPageCount) return Status::bad_param;
  StartUp();
  return Status::ok;
}

void Speccy128::Reset() {
  lastPort7FFD_ = 0;
  pending_ = false;
  pendingColumn_ = 0;
  pendingLine_ = -100;
  WritePort7FFD(0);
  Speccy::Reset();
}

const ROMImage& Speccy128::GetPagedROMImage() const {
  static const ROMImage kNone;
  const std::vector<ROMImage>& roms = GetROMs();
  if (roms.empty()) return kNone;
  return roms[(lastPort7FFD_ & kROMBit) && roms.size() > 1 ? 1 : 0];
}

void Speccy128::UpdateMemoryMap() { MapBanks({kNoPage, 5, 2, static_cast<std::uint8_t>(lastPort7FFD_ & kPageBits)}); }

void Speccy128::MapBanks(const std::array<std::uint8_t, 4>& pages) {
  std::vector<MemoryMapEntry>& map = OwnMemoryMap();
  map.clear();
  bankPages_ = pages;
  ramPageAtC000_ = pages[3];
  std::array<bool, 8> contended{};
  for (std::size_t bank = 0; bank < bankPages_.size(); ++bank) {
    const std::uint8_t page = bankPages_[bank];
    if (page == kNoPage) {
      // Before Initialise the machine has no ROMs: the ROM area stays unmapped.
      if (const ROMImage& rom = GetPagedROMImage(); !rom.image.empty()) {
        const auto romSize = static_cast<std::uint16_t>(std::min(rom.image.size(), kPageSize));
        map.push_back(MemoryMapEntry::ROMWindow(static_cast<std::uint16_t>(bank * kPageSize), romSize,
                                                rom.image.data(), rom.id));
      }
      continue;
    }
    contended[bank * 2] = contended[bank * 2 + 1] = IsRAMPageContended(page);
    map.push_back(MemoryMapEntry::RAMWindow(static_cast<std::uint16_t>(bank * kPageSize), kPageSize,
                                            RAMBytes().data() + page * kPageSize, static_cast<RAMPage>(page)));
  }
  SetContendedBlocks(contended);
  ApplyMemoryMaps();
}

void Speccy128::WritePort7FFD(std::uint8_t value) {
  if (lastPort7FFD_ & kLockBit) return;
  SetPort7FFD(value);
}

void Speccy128::SetPort7FFD(std::uint8_t value) {
  lastPort7FFD_ = value;
  UpdateMemoryMap();

  const std::uint8_t bit = (value & kScreenBit) ? 1 : 0;
  displayPage_ = bit ? 7 : 5;
  if (bit == displayBit_) return;
  displayBit_ = bit;
  int column = 0;
  int line = 0;
  GetBeamPosition(column, line);
  CopyDisplayUpToBeam(column, line);
  if (line <= static_cast<int>(kPaperRows) - 1) {
    pendingLine_ = line;
    pendingColumn_ = column;
    pendingPageBit_ = bit;
    pending_ = true;
  }
}

void Speccy128::CopyDisplayUpToBeam(int column, int line) {
  if (!pending_ || !GetHost().IsCanvasEnabled()) return;
  pending_ = false;
  if (line < 0) return;
  int fromLine = pendingLine_;
  int fromColumn = pendingColumn_;
  if (fromLine < 0) {
    fromLine = 0;
    fromColumn = 0;
  }
  const int lastRow = static_cast<int>(kPaperRows) - 1;
  const int toLine = std::min(line, lastRow);
  const std::uint8_t* page = GetRAM().data() + (pendingPageBit_ ? 7 : 5) * kPageSize;
  Canvas& screen = GetScreen();
  for (int y = fromLine; y <= toLine; ++y) {
    // A switch point beyond the row's last column leaves nothing of that row.
    const int first = y == fromLine ? std::min(fromColumn, 32) : 0;
    // The beam's own row up to (not including) its column; the whole row once
    // the beam is below the paper.
    const int end = (y == toLine && line <= lastRow) ? std::min(column, 32) : 32;
    const auto row = static_cast<std::uint32_t>(y);
    for (int x = first; x < end; ++x) {
      screen.Bitmap(row, static_cast<std::size_t>(x)) = page[Canvas::DisplayRowOffset(row) + x];
      screen.Attribute(row, static_cast<std::size_t>(x)) = page[kBitmapBytes + (row / 8) * 32 + x];
    }
  }
}

void Speccy128::RefreshScreen() {
  UpdateScreen();
  pendingLine_ = -100;
}

// Writes reach the picture through whichever bank holds the displayed page:
// page 5 at 0x4000 (or 0xC000), page 7 at 0xC000.
void Speccy128::HasBeamPassedAddress(std::uint16_t address, std::uint8_t value) {
  if (bankPages_[address >> 14] != displayPage_) return;
  const std::uint32_t offset = address & 0x3FFF;
  if (offset < kDisplayBytes) FollowDisplayWrite(offset, value, true);
}

std::uint8_t Speccy128::ReadPort(std::uint16_t port) {
  const std::uint8_t value = Speccy::ReadPort(port);
  // The paging latch is enabled by the address alone: it takes whatever is on
  // the data bus during the read.
  if (IsPagingPort(port)) WritePort(0x7FFD, value);
  return value;
}

void Speccy128::WritePort(std::uint16_t port, std::uint8_t value) {
  Speccy::WritePort(port, value);
  if (IsPagingPort(port)) WritePort7FFD(value);
}

Model Speccy128::GetEffectiveModel() const {
  return (lastPort7FFD_ & kLockBit) ? Model::spectrum_48k : GetModel();
}

const std::uint8_t* Speccy128::GetRAMPagePointer(std::uint8_t page) const {
  return page < GetRAM().size() / kPageSize ? GetRAM().data() + page * kPageSize : nullptr;
}

const std::uint8_t* Speccy128::GetDisplayMemory() const {
  return GetRAM().data() + ((lastPort7FFD_ & kScreenBit) ? 7 : 5) * kPageSize;
}

void Speccy128::GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const {
  for (std::uint8_t page = 0; page < kPageCount; ++page) pages.push_back(page);
}

bool Speccy128::PeekPaged(const PageDescriptor& where, std::uint8_t& value) const {
  const auto page = static_cast<std::uint32_t>(where.ramPage);
  if (page < kPageCount && where.address >= 0xC000) {
    value = GetRAM()[page * kPageSize + (where.address - 0xC000u)];
    return true;
  }
  if (where.address >= 0x4000 || where.romPage == ROMPage::any) return false;
  for (const ROMImage& rom : GetROMs()) {
    if (rom.id == where.romPage && where.address < rom.image.size()) {
      value = rom.image[where.address];
      return true;
    }
  }
  return false;
}

bool Speccy128::PokePaged(const PageDescriptor& where, std::uint8_t value) {
  const auto page = static_cast<std::uint32_t>(where.ramPage);
  if (page >= kPageCount || where.address < 0xC000) return false;
  RAMBytes()[page * kPageSize + (where.address - 0xC000u)] = value;
  return true;
}

MemoryLayout Speccy128::GetMemoryLayout() const {
  MemoryLayout layout = Speccy::GetMemoryLayout();
  layout.paged = MemoryLayout::PagedWindow{
      .start = 0xC000, .length = kPageSize, .currentPage = GetRAMPageAtC000(), .pageCount = kPageCount};
  return layout;
}

void Speccy128::DumpModelState(std::vector<std::string>& lines) const {
  Speccy::DumpModelState(lines);
  lines.emplace_back("Spectrum 128 State:");
  lines.push_back("  RAM page at $C000: " + utils::Hex8(ramPageAtC000_));
  lines.push_back("  Display RAM page: " + std::to_string(displayPage_));
  lines.push_back("  ROM paged in: " + utils::GetROMPageShortName(GetPagedROMImage().id));
  lines.push_back("  Last port $7FFD value: " + utils::Hex8(lastPort7FFD_));
  lines.push_back(std::string("  Port $7FFD disabled: ") + ((lastPort7FFD_ & kLockBit) ? "true" : "false"));
  if (const ZX128AY* ay = GetBuiltInAY()) ay->DumpState(lines);
}
