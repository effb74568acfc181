#include "models/spectrum/Speccy48.h"

#include <algorithm>

namespace {

constexpr std::uint16_t kPageSize = 0x4000;
// The 1 KiB blocks of the display file at 0x4000-0x5AFF.
constexpr std::uint64_t kDisplayFileBlocks = std::uint64_t{0x7F} << 16;
// The 48K's ULA has not drawn a bitmap byte in the beam's own column yet.
constexpr bool kOwnColumnDrawn = false;

// Where each RAM page lies in the block, by page number; -1: not fitted.
constexpr int BlockSlot(std::uint8_t page) { return page == 5 ? 0 : page == 2 ? 1 : page == 0 ? 2 : -1; }

}  // namespace

// The display file never moves, so the CPU follows the beam for it.
Speccy48::Speccy48(Model model, MachineHostServices& host) : Speccy(model, host) {
  FollowDisplayWritesInCPU(kDisplayFileBlocks, kOwnColumnDrawn);
}

Status Speccy48::Initialise() {
  StartUp();
  FillRAMWithNoise();
  return Status::ok;
}

void Speccy48::UpdateMemoryMap() {
  std::vector<MemoryMapEntry>& map = OwnMemoryMap();
  map.clear();
  const ROMImage& rom = GetROMs().front();
  const auto romSize = static_cast<std::uint16_t>(std::min<std::size_t>(rom.image.size(), kPageSize));
  map.push_back(MemoryMapEntry::ROMWindow(0x0000, romSize, rom.image.data(), rom.id));
  std::uint8_t* block = RAMBytes().data();
  const std::uint16_t top = GetRAMTop();
  if (top > 0x4000) map.push_back(MemoryMapEntry::RAMWindow(0x4000, kPageSize, block, RAMPage::page_5));
  if (top > 0x8000) map.push_back(MemoryMapEntry::RAMWindow(0x8000, kPageSize, block + 0x4000, RAMPage::page_2));
  if (top > 0xC000) map.push_back(MemoryMapEntry::RAMWindow(0xC000, kPageSize, block + 0x8000, RAMPage::page_0));
  ApplyMemoryMaps();
}

void Speccy48::GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const {
  if (GetModel() == Model::spectrum_16k) {
    pages.push_back(5);
  } else {
    pages.insert(pages.end(), {0, 2, 5});
  }
}

bool Speccy48::PeekPaged(const PageDescriptor& where, std::uint8_t& value) const {
  // The descriptor is the caller's to update with the page actually read
  // (Machine::ReadPagedByte does so from the page table for these cases).
  if (where.ramPage != RAMPage::any && where.address >= 0x4000) {
    const std::size_t block = where.address >> 10;
    const int slot = BlockSlot(static_cast<std::uint8_t>(GetBlockRAM(block)));
    if (slot < 0) return false;
    value = GetRAM()[static_cast<std::size_t>(slot) * kPageSize + (where.address & 0x3FFF)];
    return true;
  }
  if (where.romPage != ROMPage::any && where.address < 0x4000 && where.romPage == GetROMs().front().id) {
    value = GetROMs().front().image[where.address];
    return true;
  }
  return false;
}

void Speccy48::LoadRAMImage(const memview& image) {
  std::span<std::uint8_t> ram = RAMBytes();
  std::copy_n(image.data(), std::min(image.size(), ram.size()), ram.begin());
}

const std::uint8_t* Speccy48::GetRAMPagePointer(std::uint8_t page) const {
  const int slot = BlockSlot(page);
  return slot < 0 ? nullptr : GetRAM().data() + static_cast<std::size_t>(slot) * kPageSize;
}

// The display file is page 5 at 0x4000; the byte in the beam's own column is
// still to be drawn.
void Speccy48::HasBeamPassedAddress(std::uint16_t address, std::uint8_t value) {
  if (address < 0x4000 || address >= 0x5B00) return;
  FollowDisplayWrite(address - 0x4000u, value, kOwnColumnDrawn);
}
