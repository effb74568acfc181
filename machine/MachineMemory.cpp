// The 1 KiB page tables and the memory maps that fill them.
//
// The CPU reads byte a at readPages_[a / 1024][a % 1024] and writes through
// writePages_ the same way, so ROM is write-protected because its window has
// no write pointer (writes land in the discard page) and unmapped space reads
// 0xFF from the shared unmapped page: no per-access branch. The tables are
// never edited block by block; ApplyMemoryMaps rebuilds them whole from the
// model's own windows and those of the paged-in devices.
#include <algorithm>
#include <array>
#include <functional>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"

namespace {

constexpr std::size_t kBlockSize = 1024;

constexpr std::array<std::uint8_t, kBlockSize> kUnmappedReadPage = [] {
  std::array<std::uint8_t, kBlockSize> page{};
  page.fill(0xFF);
  return page;
}();

// Pointers into different buffers are compared through std::less, which
// orders all pointers.
bool PointsInto(const void* pointer, const std::uint8_t* begin, std::size_t size) {
  const std::less<const void*> before;
  return pointer && size != 0 && !before(pointer, begin) && before(pointer, begin + size);
}

}  // namespace

const std::uint8_t* Machine::UnmappedReadPage() { return kUnmappedReadPage.data(); }

void Machine::ApplyMemoryMaps() {
  if (Settings().HardwareLogLevel >= 1) GlimmyLog::Instance().Log(0, "[MACH] Applying memory maps");
  readPages_.fill(UnmappedReadPage());
  writePages_.fill(discardWritePage_.data());
  blockROM_.fill(ROMPage::any);
  blockRAM_.fill(RAMPage::any);
  pagedROM_ = ROMPage::any;
  ApplyMemoryMapEntries(memoryMap_);
  for (const std::uint32_t type : attachedList_) {
    if (type >= kPeripheralSlotCount) break;
    const MachinePeripheral* device = peripherals_[type].get();
    if (device && device->GetPagingState() != 0) ApplyMemoryMapEntries(device->GetMemoryMap());
  }
}

void Machine::ApplyMemoryMapEntries(const std::vector<MemoryMapEntry>& entries) {
  for (const MemoryMapEntry& entry : entries) {
    const std::size_t blocks = entry.length / kBlockSize;
    for (std::size_t i = 0; i < blocks; ++i) {
      // A start inside a block is taken down to that block; a window running
      // past 0xFFFF continues at block 0.
      const std::size_t block = ((entry.start + i * kBlockSize) & 0xFFFF) / kBlockSize;
      // A block beyond the bytes the entry says it has reads 0xFF and discards
      // writes rather than running off the end of its buffer.
      const std::size_t end = (i + 1) * kBlockSize;
      readPages_[block] = entry.read && end <= entry.readSize ? entry.read + i * kBlockSize : UnmappedReadPage();
      writePages_[block] =
          entry.write && end <= entry.writeSize ? entry.write + i * kBlockSize : discardWritePage_.data();
      blockROM_[block] = entry.rom;
      blockRAM_[block] = entry.ram;
      if (entry.rom != ROMPage::any) pagedROM_ = entry.rom;
    }
  }
}

const MemoryMapEntry* Machine::FindDeviceWindow(const PageDescriptor& where) const {
  for (const std::uint32_t type : attachedList_) {
    if (type >= kPeripheralSlotCount) break;
    const MachinePeripheral* device = peripherals_[type].get();
    if (!device) continue;
    for (const MemoryMapEntry& entry : device->GetMemoryMap()) {
      const std::uint32_t offset = std::uint32_t{where.address} - entry.start;
      if (where.address < entry.start || offset >= entry.length) continue;
      if ((where.romPage != ROMPage::any && where.romPage == entry.rom) ||
          (where.ramPage != RAMPage::any && where.ramPage == entry.ram))
        return &entry;
    }
  }
  return nullptr;
}

std::uint8_t Machine::ReadPagedByte(PageDescriptor& where) {
  if (where.romPage != ROMPage::any || where.ramPage != RAMPage::any) {
    std::uint8_t value = 0;
    if (PeekPaged(where, value)) return value;
    // The named page may belong to a device, paged in or not.
    if (const MemoryMapEntry* entry = FindDeviceWindow(where)) {
      const std::uint32_t offset = std::uint32_t{where.address} - entry->start;
      where.romPage = entry->rom;
      where.ramPage = entry->ram;
      return entry->read && offset < entry->readSize ? entry->read[offset] : 0xFF;
    }
  }
  const std::size_t block = where.address / kBlockSize;
  where.romPage = blockROM_[block];
  where.ramPage = blockRAM_[block];
  return ReadByte(where.address);
}

void Machine::WritePagedByte(PageDescriptor& where, std::uint8_t value) {
  if (where.ramPage != RAMPage::any && PokePaged(where, value)) return;
  if (where.romPage != ROMPage::any || where.ramPage != RAMPage::any) {
    if (const MemoryMapEntry* entry = FindDeviceWindow(where)) {
      const std::uint32_t offset = std::uint32_t{where.address} - entry->start;
      if (entry->write && offset < entry->writeSize) entry->write[offset] = value;
      return;
    }
  }
  const std::size_t block = where.address / kBlockSize;
  where.romPage = blockROM_[block];
  where.ramPage = blockRAM_[block];
  WriteByte(where.address, value);
}

void Machine::FillRAM(std::uint8_t value) { std::fill(ram_.begin(), ram_.end(), value); }

void Machine::FillRAMWithNoise(const std::function<std::uint16_t()>& next) {
  std::uint8_t* byte = ram_.data();
  std::uint8_t* const end = byte + (ram_.size() & ~std::size_t{1});
  if (next) {
    for (; byte != end; byte += 2) {
      const std::uint16_t word = next();
      byte[0] = static_cast<std::uint8_t>(word);
      byte[1] = static_cast<std::uint8_t>(word >> 8);
    }
    return;
  }
  // The machine's own generator, four words a step: every machine is created
  // through here, so its cost is part of every snapshot load.
  std::uint32_t seed = ramSeed_;
  auto put = [&seed](std::uint8_t* at) {
    seed = seed * 214013u + 2531011u;
    at[0] = static_cast<std::uint8_t>(seed >> 16);
    at[1] = static_cast<std::uint8_t>(seed >> 24);
  };
  for (; end - byte >= 8; byte += 8) {
    put(byte);
    put(byte + 2);
    put(byte + 4);
    put(byte + 6);
  }
  for (; byte != end; byte += 2) put(byte);
  ramSeed_ = seed;
}

std::uint16_t Machine::PeekWord(std::uint16_t address) const {
  return static_cast<std::uint16_t>(ReadByte(address) | (ReadByte(static_cast<std::uint16_t>(address + 1)) << 8));
}

std::size_t Machine::WriteMemoryBlock(const memview& data, std::uint16_t start) {
  std::uint16_t address = start;
  for (const std::uint8_t byte : data.bytes()) WriteByte(address++, byte);
  return data.bytes().size();
}

std::string Machine::GetMemorySHA1(std::uint16_t start, std::uint32_t count) const {
  std::vector<std::uint8_t> bytes(std::min<std::uint32_t>(count, 0x10000));
  std::uint16_t address = start;
  for (std::uint8_t& byte : bytes) byte = ReadByte(address++);
  return utils::SHA1ToHex(bytes);
}

void Machine::UpdatePageLists() {
  if (pageListStamp_ == peripheralConfigStamp_) return;
  pageListStamp_ = peripheralConfigStamp_;
  referencedRAMPages_.clear();
  GetRAMPageNumbers(referencedRAMPages_);
  referencedROMs_.clear();
  for (const ROMImage& rom : roms_) referencedROMs_.push_back(static_cast<std::uint8_t>(rom.id));
  for (const std::uint32_t type : attachedList_) {
    if (type >= kPeripheralSlotCount) break;
    for (const MemoryMapEntry& entry : peripherals_[type]->GetMemoryMap()) {
      if (entry.rom != ROMPage::any) referencedROMs_.push_back(static_cast<std::uint8_t>(entry.rom));
      if (entry.ram != RAMPage::any) referencedRAMPages_.push_back(static_cast<std::uint8_t>(entry.ram));
    }
  }
  std::sort(referencedROMs_.begin(), referencedROMs_.end());
  std::sort(referencedRAMPages_.begin(), referencedRAMPages_.end());
}

void Machine::GetROMPages(PageDigests& pages) {
  UpdatePageLists();
  for (const std::uint8_t id : referencedROMs_) {
    const auto rom = std::find_if(roms_.begin(), roms_.end(),
                                  [id](const ROMImage& image) { return static_cast<std::uint8_t>(image.id) == id; });
    if (rom != roms_.end()) pages.emplace_back(id, utils::SHA1ToHex(rom->image));
  }
  for (const std::uint32_t type : attachedList_) {
    if (type >= kPeripheralSlotCount) break;
    for (const MemoryMapEntry& entry : peripherals_[type]->GetMemoryMap()) {
      if (entry.rom != ROMPage::any && entry.read) {
        pages.emplace_back(static_cast<std::uint8_t>(entry.rom), utils::SHA1ToHex(memview(entry.read, entry.readSize)));
      }
    }
  }
}

void Machine::GetRAMPages(PageDigests& pages) {
  UpdatePageLists();
  for (const std::uint8_t number : referencedRAMPages_) {
    const memview page = GetRAMPage(number);
    if (page.data()) pages.emplace_back(number, utils::SHA1ToHex(page));
  }
  for (const std::uint32_t type : attachedList_) {
    if (type >= kPeripheralSlotCount) break;
    for (const MemoryMapEntry& entry : peripherals_[type]->GetMemoryMap()) {
      if (entry.ram != RAMPage::any && entry.read) {
        pages.emplace_back(static_cast<std::uint8_t>(entry.ram), utils::SHA1ToHex(memview(entry.read, entry.readSize)));
      }
    }
  }
}

bool Machine::IsMapped(std::span<const ByteRange> ranges) const {
  const auto inAny = [ranges](const void* pointer) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [pointer](const ByteRange& range) { return PointsInto(pointer, range.begin, range.size); });
  };
  for (const MemoryMapEntry& entry : memoryMap_) {
    if (inAny(entry.read) || inAny(entry.write)) return true;
  }
  for (std::size_t block = 0; block < readPages_.size(); ++block) {
    if (inAny(readPages_[block]) || inAny(writePages_[block])) return true;
  }
  return false;
}

void Machine::RemapIfMapped(std::span<const ByteRange> ranges) {
  if (IsMapped(ranges)) UpdateMemoryMap();
}

void Machine::ResizeRAM(std::size_t bytes, std::uint8_t fill) {
  std::vector<std::uint8_t> resized(bytes, fill);
  std::copy_n(ram_.begin(), std::min(bytes, ram_.size()), resized.begin());
  ram_.swap(resized);
  // `resized` now holds the old bytes; they are freed only after the map has
  // stopped pointing at them.
  const ByteRange old{resized.data(), resized.size()};
  RemapIfMapped({&old, 1});
}

void Machine::SetROMs(std::vector<ROMImage> roms) {
  roms_.swap(roms);
  std::vector<ByteRange> old;
  for (const ROMImage& rom : roms) old.push_back({rom.image.data(), rom.image.size()});
  RemapIfMapped(old);
}

void Machine::SetROM(std::size_t index, ROMImage rom) {
  if (index >= roms_.size()) roms_.resize(index + 1);
  std::swap(roms_[index], rom);
  const ByteRange old{rom.image.data(), rom.image.size()};
  RemapIfMapped({&old, 1});
}
