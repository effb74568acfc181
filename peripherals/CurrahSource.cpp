/*
 * Pages an 8 KiB ROM in and out whenever one address is touched. Port reads and ROM-area reads and
 * writes all pass through Decode, which flips paging_state by way of SetPagingState; Reset puts it
 * back to 0.
 */
#include "peripherals/CurrahSource.h"

#include "machine/Machine.h"

CurrahSource::CurrahSource(Machine& owner) : Peripheral(owner, PeripheralType::usource) {}

bool CurrahSource::Install() {
  if (!LoadDeviceROM(ROMPage::usource)) return false;
  memory_map.clear();
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x2000, rom.image.data(), rom.id));
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x2000, 0x2000, rom.image.data(), rom.id));
  installed = true;
  return true;
}

void CurrahSource::Reset() { paging_state = 0; }

bool CurrahSource::Decode(std::uint16_t address) {
  // All 16 address bits are compared, so 0x2BAF, for instance, leaves the paging alone and a port
  // read there stays unclaimed.
  if (address != kToggleAddress) return false;
  SetPagingState(paging_state != 0 ? 0 : 1);
  return true;
}

// The device claims the cycle without putting a value of its own on the bus.
bool CurrahSource::ReadPort(std::uint16_t address, std::uint8_t&) { return Decode(address); }

void CurrahSource::BeforeROMAreaRead(std::uint16_t address, bool) { Decode(address); }

void CurrahSource::WriteROMArea(std::uint16_t address, std::uint8_t) { Decode(address); }

std::unique_ptr<Peripheral> MakeCurrahSource(Machine& machine, PeripheralType type, const std::optional<int>&) {
  if (type != PeripheralType::usource) return nullptr;
  return std::make_unique<CurrahSource>(machine);
}
