#include "peripherals/CheetahSpecDrum.h"

#include "foundation/TextFormat.h"
#include "machine/Machine.h"

CheetahSpecDrum::CheetahSpecDrum(Machine& owner)
    : Peripheral(owner, PeripheralType::cheetah_specdrum),
      beeper_(std::make_unique<Beeper>(AudioDeviceKind::samples)) {
  beeper_->SetFrameLength(owner.GetTiming().frameTStates);
  beeper_->SetLevel(0, 0);
  machine->AddAudioDevice(beeper_.get());
}

// The beeper leaves the machine's sound whether or not the factory finished
// installing the board: the list must never keep a pointer to it.
CheetahSpecDrum::~CheetahSpecDrum() { machine->RemoveAudioDevice(beeper_.get()); }

void CheetahSpecDrum::Reset() {
  dac_ = 0;
  beeper_->SetLevel(machine->GetFrameTStates(), 0);
}

bool CheetahSpecDrum::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address & 0x20) return false;
  dac_ = value;
  // At full volume the levels run from -12800 (0x00) through 0 (0x80) to +12700 (0xFF).
  const std::int32_t level = (std::int32_t{value} - 128) * beeper_->GetVolume();
  beeper_->SetLevel(machine->GetFrameTStates(), static_cast<std::int16_t>(level));
  return true;
}

void CheetahSpecDrum::DumpDeviceState(std::vector<std::string>& lines) const {
  lines.push_back("  Last value written to DAC: " + utils::Hex8(dac_));
}

std::unique_ptr<Peripheral> MakeSpecDrum(Machine& machine, PeripheralType type, const std::optional<int>&) {
  if (type != PeripheralType::cheetah_specdrum) return nullptr;
  return std::make_unique<CheetahSpecDrum>(machine);
}
