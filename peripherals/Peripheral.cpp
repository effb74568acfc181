#include "peripherals/Peripheral.h"

#include <algorithm>

#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/ROMCache.h"
#include "z80/Z80.h"
#include "peripherals/PeripheralBusOrder.h"
#include "peripherals/PeripheralNames.h"

namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

Peripheral::Peripheral(Machine& owner, PeripheralType created) : machine(&owner), type(created) {}

Peripheral::~Peripheral() = default;

std::string Peripheral::GetName() const { return GetPeripheralName(type); }

bool Peripheral::Install() {
  installed = true;
  return true;
}

void Peripheral::Reset() {}

bool Peripheral::ReadPort(std::uint16_t, std::uint8_t&) { return false; }

bool Peripheral::WritePort(std::uint16_t, std::uint8_t) { return false; }

std::uint32_t Peripheral::GetBusHooks() const { return GetPeripheralBusHooks(type); }

std::int32_t Peripheral::GetBusOrder(BusHook hook) const { return GetPeripheralBusOrder(type, hook); }

void Peripheral::SetPagingState(std::uint8_t state) {
  if (state == paging_state) return;
  paging_state = state;
  machine->ApplyMemoryMaps();
}

void Peripheral::DumpDeviceState(std::vector<std::string>&) const {}

bool Peripheral::RequiresHardReset() const { return false; }

void Peripheral::Detach() {}

void Peripheral::TriggerFeature(PeripheralFeature, std::uint8_t) {}

void Peripheral::OnFeatureStateChanged(PeripheralFeature, bool) {}

std::vector<std::uint32_t> Peripheral::GetSupportedFeatures() const {
  std::vector<std::uint32_t> features;
  for (std::uint32_t bit = 0; bit < 32; ++bit)
    if ((supported_features >> bit) & 1u) features.push_back(bit);
  return features;
}

void Peripheral::SetFeatureState(PeripheralFeature feature, bool on) {
  if (!IsFeatureStateful(feature)) return;
  const std::uint32_t bit = 1u << static_cast<std::uint32_t>(feature);
  feature_state = on ? (feature_state | bit) : (feature_state & ~bit);
  OnFeatureStateChanged(feature, on);
}

void Peripheral::SetROMImage(std::span<const std::uint8_t> bytes) {
  if (!rom.loaded) return;
  const std::size_t count = std::min(bytes.size(), rom.image.size());
  std::copy_n(bytes.begin(), count, rom.image.begin());
  rom.custom = true;
}

void Peripheral::DumpState(std::vector<std::string>& lines) const {
  lines.push_back(GetName());
  if (PagesMemory()) lines.push_back(std::string("  Paged in: ") + BoolText(paging_state != 0));
  lines.push_back(std::string("  Requires Hard Reset On Attach/Detach: ") + BoolText(RequiresHardReset()));
  const std::vector<std::uint32_t> features = GetSupportedFeatures();
  if (!features.empty()) {
    lines.emplace_back("Features:");
    for (const std::uint32_t number : features) {
      const auto feature = static_cast<PeripheralFeature>(number);
      std::string line = "  " + GetPeripheralFeatureName(feature);
      if (IsFeatureStateful(feature)) line += std::string(", state ") + BoolText(GetFeatureState(feature));
      lines.push_back(line);
    }
  }
  DumpDeviceState(lines);
}

bool Peripheral::LoadDeviceROM(ROMPage id) {
  if (LoadROM(id, rom, machine->Settings())) return true;
  // The refusal follows "Unable to attach <device>: ", which "it" stands for.
  refusal = ROMFailureText(id, "it");
  return false;
}

void Peripheral::RequestNMI() {
  glimz80::Z80& cpu = machine->GetZ80();
  if (cpu.nmiLine == 1) cpu.nmiPending = 1;
}

bool Peripheral::IsPlayingRecording() const { return machine->GetHost().IsPlayingRecording(); }
