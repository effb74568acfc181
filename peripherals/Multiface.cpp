#include "peripherals/Multiface.h"

#include <algorithm>
#include <array>

#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "peripherals/PagingTriggers.h"

namespace {

// The port decoding of each model: the address bits looked at and the value
// they must have.
struct PortDecode {
  std::uint16_t mask;
  std::uint16_t match;
};
constexpr std::array<PortDecode, 3> kPortDecodes{{
    {0x72, 0x12},  // One: 0x1F and its mirrors
    {0x72, 0x32},  // 128: 0x3F and 0xBF
    {0x74, 0x34},  // 3: 0x3F and 0xBF
}};

// The only ROM-area read the interface watches: the NMI's fetch.
constexpr std::array<std::uint16_t, 1> kWatchedReads{kMultifaceTriggers[0].address};

constexpr std::array<ROMPage, 3> kROMs{ROMPage::mf1, ROMPage::mf128, ROMPage::mf3};

bool IsPlus3Model(Model model) { return model == Model::spectrum_plus2A || model == Model::spectrum_plus3; }

}  // namespace

Multiface::Multiface(Machine& owner, MultifaceModel model)
    : Peripheral(owner, PeripheralType::multiface),
      model_(model),
      visible_(model == MultifaceModel::multiface_one && owner.Settings().Multiface1Visible),
      ram_(kRAMSize, 0x00) {}

bool Multiface::Install() {
  paging_state = 0;
  nmiLatch_ = false;
  ram_.resize(kRAMSize, 0x00);
  if (!LoadDeviceROM(kROMs[static_cast<std::size_t>(model_)])) return false;
  memory_map.clear();
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x2000, rom.image.data(), rom.id));
  memory_map.push_back(MemoryMapEntry::RAMWindow(0x2000, 0x2000, ram_.data(), RAMPage::page_mf));
  installed = true;
  return true;
}

void Multiface::Reset() {
  paging_state = 0;
  nmiLatch_ = false;
}

std::string Multiface::GetName() const {
  static constexpr std::array<const char*, 3> kModelNames{"1", "128", "3"};
  return std::string("Romantic Robot Multiface ") + kModelNames[static_cast<std::size_t>(model_)];
}

void Multiface::SetPagingState(std::uint8_t state) {
  if (IsPlayingRecording()) return;
  if (state != 0 && model_ != MultifaceModel::multiface_one) visible_ = true;
  Peripheral::SetPagingState(state);
}

bool Multiface::ReadPort(std::uint16_t address, std::uint8_t& value) {
  const PortDecode& decode = kPortDecodes[static_cast<std::size_t>(model_)];
  if ((address & decode.mask) != decode.match) return false;
  const bool bit7 = (address & 0x80) != 0;
  switch (model_) {
    case MultifaceModel::multiface_one:
      if (!visible_) return false;
      SetPagingState(bit7 ? 1 : 0);
      value = 0xFF;
      return true;
    case MultifaceModel::multiface_128: {
      std::uint8_t result = 0xFF;
      if (bit7) {
        if (visible_) {
          SetPagingState(1);
          // The 128K's software asks which screen is shown: bit 7 is bit 3
          // of the last byte written to 0x7FFD.
          if (const auto last = machine->GetLastPortWrite(0x7FFD))
            result = static_cast<std::uint8_t>(0x7F | ((*last & 0x08) << 4));
        }
      } else {
        SetPagingState(0);
      }
      value = result;
      return true;
    }
    case MultifaceModel::multiface_3: {
      SetPagingState(bit7 ? 0 : 1);
      std::uint8_t result = 0xFF;
      // On the +2A and +3 the high byte picks the copy of a write-only
      // register that the software wants back.
      if (IsPlus3Model(machine->GetModel())) {
        const std::uint8_t high = static_cast<std::uint8_t>(address >> 8);
        if (high == 0x1F || high == 0x3F || high == 0x7F) {
          if (const auto last = machine->GetLastPortWrite(static_cast<std::uint16_t>((high << 8) | 0xFD)))
            result = *last;
        }
      }
      value = result;
      return true;
    }
  }
  return false;
}

bool Multiface::WritePort(std::uint16_t address, std::uint8_t) {
  const PortDecode& decode = kPortDecodes[static_cast<std::size_t>(model_)];
  if ((address & decode.mask) != decode.match) return false;
  nmiLatch_ = false;
  // The 128's software hides the interface (bit 7 clear) or keeps it visible
  // before it returns.
  if (model_ == MultifaceModel::multiface_128 && paging_state != 0 && !IsPlayingRecording())
    visible_ = (address & 0x80) != 0;
  return true;
}

void Multiface::BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) {
  if (const auto state =
          FindPagingTrigger(kMultifaceTriggers, PagingTrigger::Phase::before_read, address, opcodeFetch)) {
    SetPagingState(*state);
  }
}

std::span<const std::uint16_t> Multiface::GetWatchedROMAreaReads() const { return kWatchedReads; }

bool Multiface::WatchesOpcodeFetchesOnly() const { return FiresOnOpcodeFetchesOnly(kMultifaceTriggers); }

void Multiface::DumpDeviceState(std::vector<std::string>& lines) const {
  lines.push_back(std::string("  Enabled: ") + (visible_ ? "true" : "false"));
}

void Multiface::TriggerFeature(PeripheralFeature, std::uint8_t) {
  if (model_ == MultifaceModel::multiface_one && !visible_) return;
  if (nmiLatch_ || IsPlayingRecording()) return;
  nmiLatch_ = true;
  RequestNMI();
}

bool Multiface::SetRAMImage(std::span<const std::uint8_t> image) {
  if (image.size() != kRAMSize || ram_.size() != kRAMSize) return false;
  std::copy(image.begin(), image.end(), ram_.begin());
  return true;
}

std::unique_ptr<Peripheral> MakeMultiface(Machine& machine, PeripheralType type, const std::optional<int>& parameter) {
  if (type != PeripheralType::multiface) return nullptr;
  const int model = parameter.value_or(static_cast<int>(GetDefaultMultifaceModel(machine.GetModel(), machine.Settings().Multiface128For48kSpectrum)));
  if (model < 0 || model > static_cast<int>(MultifaceModel::multiface_3)) return nullptr;
  return std::make_unique<Multiface>(machine, static_cast<MultifaceModel>(model));
}
