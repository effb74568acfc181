/*
 * Decodes the speech unit's bus cycles and passes them on to the chip set up by PrepareChip. The
 * port handlers hold the whole decoding, and the memory handlers forward to them, so both kinds of
 * cycle behave alike. The toggle address is tested before paging_state, since it has to work while
 * the ROM is out; the remaining decoding applies only while it is in.
 */
#include "peripherals/CurrahSpeech.h"

#include <array>

#include "machine/Machine.h"

namespace {

// 0x0038 and the status area 0x1000-0x1FFF.
constexpr std::array<std::uint16_t, 0x1001> kWatchedReads = [] {
  std::array<std::uint16_t, 0x1001> addresses{};
  addresses[0] = CurrahSpeech::kToggleAddress;
  // Shifted by one because slot 0 holds the toggle address: n = 0xFFF fills the last slot, 0x1000,
  // with 0x1FFF.
  for (std::uint16_t n = 0; n < 0x1000; ++n) addresses[n + 1] = static_cast<std::uint16_t>(0x1000 + n);
  return addresses;
}();

}  // namespace

CurrahSpeech::CurrahSpeech(Machine& owner) : SpeechInterface(owner, PeripheralType::uspeech) {}

bool CurrahSpeech::Install() {
  // When PrepareChip returns false the answer is the current installed flag, so a unit that was
  // installed before still reports true.
  if (!PrepareChip()) return installed;
  if (!LoadDeviceROM(ROMPage::uspeech)) return false;
  AddChipToSound();
  memory_map.clear();
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x0800, rom.image.data(), rom.id));
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x0800, 0x0800, rom.image.data(), rom.id));
  // Nothing answers here but the unit's own decoding: reads see the machine's
  // unmapped value, writes go nowhere.
  memory_map.push_back(MemoryMapEntry{0x1000, 0x3000, 0, 0, nullptr, nullptr, rom.id, RAMPage::any});
  installed = true;
  return true;
}

void CurrahSpeech::Reset() { chip_->Reset(); }

void CurrahSpeech::FlipPaging() { SetPagingState(paging_state == 0 ? 1 : 0); }

bool CurrahSpeech::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address == kToggleAddress) {
    FlipPaging();
    return true;
  }
  if (paging_state == 0) return false;
  if ((address & 0xF000) != 0x1000) return false;
  chip_->Update();
  value = chip_->QueuedCount() >= 2 ? 0x01 : 0x00;
  return true;
}

bool CurrahSpeech::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address == kToggleAddress) {
    FlipPaging();
    return true;
  }
  if (paging_state == 0) return false;
  if ((address & 0xF000) == 0x1000) {
    chip_->Update();
    chip_->WriteAllophone(value, false);
    return true;
  }
  // Mask 0xF001 keeps the top four bits and bit 0: 0x3ABC gives 0x3000 and pitch 100, 0x3ABD gives
  // 0x3001 and pitch 107.
  if ((address & 0xF001) == 0x3000) {
    chip_->SetPitch(100);
    return true;
  }
  if ((address & 0xF001) == 0x3001) {
    chip_->SetPitch(107);
    return true;
  }
  return false;
}

// The result can be dropped because ReadPort writes `value` only for a status read; otherwise
// memory's byte stands, also at the toggle address.
void CurrahSpeech::AfterROMAreaRead(std::uint16_t address, bool, std::uint8_t& value) { ReadPort(address, value); }

void CurrahSpeech::WriteROMArea(std::uint16_t address, std::uint8_t value) { WritePort(address, value); }

std::span<const std::uint16_t> CurrahSpeech::GetWatchedROMAreaReads() const { return kWatchedReads; }

std::unique_ptr<Peripheral> MakeCurrahSpeech(Machine& machine, PeripheralType type, const std::optional<int>&) {
  if (type != PeripheralType::uspeech) return nullptr;
  return std::make_unique<CurrahSpeech>(machine);
}
