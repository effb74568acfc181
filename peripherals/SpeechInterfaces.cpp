#include "peripherals/SpeechInterfaces.h"

#include "foundation/Folders.h"
#include "machine/Machine.h"
#include "peripherals/sound/AllophonePack.h"
#include "platform/Text.h"

SpeechInterface::SpeechInterface(Machine& owner, PeripheralType created)
    : Peripheral(owner, created), chip_(std::make_unique<SP0256AL2>(owner)) {}

SpeechInterface::~SpeechInterface() {
  if (soundAdded_) machine->RemoveAudioDevice(chip_.get());
}

bool SpeechInterface::PrepareChip() {
  AllophonePack& pack = AllophonePack::Shared();
  pack.EnsureLoaded(machine->Settings().AYLogLevel);
  chip_->SetPitch(100);
  if (pack.GetSampleRate() == 0 || pack.GetTable().empty()) {
    refusal = "Allophone pack not found: " +
              platform::PathToUtf8(Folders::Instance().romsFolder /
                                   platform::Utf8ToPath(std::string(AllophonePack::kFileName)));
    return false;
  }
  return true;
}

void SpeechInterface::AddChipToSound() {
  if (soundAdded_) return;
  machine->AddAudioDevice(chip_.get());
  soundAdded_ = true;
}

bool SpeechInterface::Install() {
  if (!PrepareChip()) return installed;
  AddChipToSound();
  installed = true;
  return true;
}

void SpeechInterface::Reset() { chip_->Reset(); }

void SpeechInterface::DumpDeviceState(std::vector<std::string>& lines) const { chip_->DumpState(lines); }

void SpeechInterface::Detach() { chip_->ReleaseMachine(); }

bool FullerOrator::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if ((address & 0xFF) != 0xBF) return false;
  chip_->Update();
  value = chip_->QueuedCount() < 2 ? 0x80 : 0x00;
  return true;
}

bool FullerOrator::WritePort(std::uint16_t address, std::uint8_t value) {
  if ((address & 0xFF) != 0x9F) return false;
  chip_->Update();
  chip_->WriteAllophone(value, false);
  return true;
}

bool DKSpeechSynth::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address != 0x007F) return false;
  chip_->Update();
  value = chip_->QueuedCount() >= 2 ? 0x80 : 0x00;
  return true;
}

bool DKSpeechSynth::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address != 0x007F) return false;
  chip_->Update();
  chip_->WriteAllophone(value, false);
  return true;
}

BigMouth::BigMouth(Machine& owner) : SpeechInterface(owner, PeripheralType::big_mouth) {
  chip_->SetStrobeMode(true);
}

bool BigMouth::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address != 0x0045) return false;
  chip_->Update();
  value = !chip_->IsSpeaking() && chip_->QueuedCount() == 0 ? 0x01 : 0x00;
  return true;
}

bool BigMouth::WritePort(std::uint16_t address, std::uint8_t value) {
  // 0x0047 is decoded by the board but does nothing.
  if (address == 0x0047) return true;
  if (address != 0x0043) return false;
  chip_->Update();
  chip_->WriteAllophone(value, (value & 0x40) != 0);
  return true;
}

std::uint32_t BigMouth::GetBusHooks() const { return ToBit(BusHook::port_read) | ToBit(BusHook::port_write); }

CheetahSweetTalker::CheetahSweetTalker(Machine& owner) : SpeechInterface(owner, PeripheralType::cheetah_sweet_talker) {
  chip_->SetWaitMode(true);
}

bool CheetahSweetTalker::WritePort(std::uint16_t address, std::uint8_t value) {
  if ((address & 0x07) != 0x07) return false;
  chip_->Update();
  chip_->WriteAllophone(value, false);
  return true;
}

DatelVoxBox::DatelVoxBox(Machine& owner) : SpeechInterface(owner, PeripheralType::datel_vox_box) {
  chip_->SetWaitMode(true);
}

bool DatelVoxBox::WritePort(std::uint16_t address, std::uint8_t value) {
  if ((address & 0xFF) != 0xA1) return false;
  chip_->Update();
  chip_->WriteAllophone(value, false);
  return true;
}

std::unique_ptr<Peripheral> MakeSpeechInterface(Machine& machine, PeripheralType type, const std::optional<int>&) {
  switch (type) {
    case PeripheralType::fuller_orator:
      return std::make_unique<FullerOrator>(machine);
    case PeripheralType::dk_speech_synth:
      return std::make_unique<DKSpeechSynth>(machine);
    case PeripheralType::big_mouth:
      return std::make_unique<BigMouth>(machine);
    case PeripheralType::cheetah_sweet_talker:
      return std::make_unique<CheetahSweetTalker>(machine);
    case PeripheralType::datel_vox_box:
      return std::make_unique<DatelVoxBox>(machine);
    default:
      return nullptr;
  }
}
