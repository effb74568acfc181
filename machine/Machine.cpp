/*
 * Sets up the state that models share and supplies the answers of a machine without special
 * hardware. Construction leaves every memory block unmapped but safe to index; a model then
 * registers its events and maps its memory. Most virtual functions here do nothing or report
 * "none", "unsupported" or false, so a model overrides just what its hardware has. The
 * audio-device functions keep one list of non-owned pointers, in which the tape sound, the one
 * device the machine owns, stands first.
 */
#include "machine/Machine.h"

#include <algorithm>
#include <atomic>

#include "foundation/EnumTexts.h"
#include "machine/MachineAudioDevice.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"

namespace {

// Starts at 1 so that a first stamp differs from pageListStamp_, which starts at 0. Atomic because
// machines on several threads draw from it.
std::atomic<std::uint32_t> sequence{1};

}  // namespace

std::string GetLineStateText(LineState state) {
  switch (state) {
    case LineState::low:
      return "low";
    case LineState::high:
      return "high";
  }
  // Reached only when a number outside the enumerators was cast to LineState.
  return "<bad LineState>";
}

std::uint32_t Machine::TakeSequenceNumber() { return sequence.fetch_add(1); }

const MachineSettings& Machine::Settings() const { return host_.GetSettings(); }

Machine::Machine(Model model, MachineHostServices& host)
    : host_(host), model_(model), peripheralConfigStamp_(TakeSequenceNumber()) {
  // Every table entry must point at 1 KiB, since ReadByte and WriteByte index the tables without a
  // null test. UpdateMemoryMap cannot be called from here: it is pure virtual until the model's
  // constructor runs.
  readPages_.fill(UnmappedReadPage());
  writePages_.fill(discardWritePage_.data());
  blockROM_.fill(ROMPage::any);
  blockRAM_.fill(RAMPage::any);
  scheduler_.SetOwner(this);
  ramSeed_ = host_.DrawRandomSeed();
  RebuildAttachedList();
}

// The devices go first, from slot 30 down (array elements are destroyed in
// reverse), without their Detach: they may still remove their sound devices
// from the list, which outlives them.
Machine::~Machine() = default;

std::string Machine::GetModelName() const { return utils::GetModelName(model_); }

Status Machine::Initialise() { return Status::ok; }
std::uint8_t Machine::GetPagedRAMPage() const { return 0; }
std::optional<std::uint8_t> Machine::GetLastPortWrite(std::uint16_t) const { return std::nullopt; }
// Page 0 is the one page that the default GetRAMPage answers for, so a model with more pages
// overrides both.
void Machine::GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const { pages.push_back(0); }
bool Machine::IsRAMPageable() const { return false; }
bool Machine::SetCustomROMs(const memview&) { return false; }
bool Machine::GetCustomROMs(std::vector<std::uint8_t>&) const { return false; }
memview Machine::GetRAMPage(std::uint8_t page) const { return page == 0 ? memview(ram_) : memview(); }
void Machine::RefreshScreen() {}
void Machine::GetBeamPosition(int& column, int& line) const {
  column = -1;
  line = -1;
}
bool Machine::IsROMPageable() const { return false; }
std::uint8_t Machine::GetRAMPageAtC000() const { return 0; }
bool Machine::SetRAMSize(std::size_t) { return false; }
bool Machine::UpdatesWhilePaused() const { return false; }
bool Machine::IsSpectrumFamily() const { return false; }
bool Machine::CanRecordRZX() const { return false; }
void Machine::OnSnapshotApplied() {}
void Machine::AdvanceFlash() {}
void Machine::DumpModelState(std::vector<std::string>&) const {}
void Machine::UpdateScreen() {}
bool Machine::PeekPaged(const PageDescriptor&, std::uint8_t&) const { return false; }
bool Machine::PokePaged(const PageDescriptor&, std::uint8_t) { return false; }
bool Machine::IsDifferentPage(const PageDescriptor&, const PageDescriptor&) const { return false; }
std::optional<std::string> Machine::GetSystemErrorReport() { return std::nullopt; }
void Machine::SetInputState(InputState* input) { input_ = input; }
std::int32_t Machine::GetBorderColour() const { return -1; }
std::optional<std::string> Machine::GetTapeLoadCommand(const CassetteDeck&) const { return std::nullopt; }
void Machine::PrepareForTapeLoad() {}
std::optional<std::vector<std::uint8_t>> Machine::GetTapeNameAskedFor() const { return std::nullopt; }

FloppyController* Machine::GetFloppyController() { return nullptr; }

void Machine::EjectMedia() {}
std::optional<std::string> Machine::GetRunCommand() const { return std::nullopt; }
Status Machine::WriteAssembledPages(const AssembledOutput&, AssembledCopyMode) { return Status::unsupported; }
Status Machine::MakeTapeFromAssembledPages(const AssembledOutput&) { return Status::unsupported; }
void Machine::ScheduleFrameEvents() {}
void Machine::RescheduleFrameEvents() {}
void Machine::SetINTLineLow() {}
void Machine::SetINTLineHigh() {}
void Machine::OnFrameStart() {}
void Machine::OnFrameEnd() {}

void Machine::AddAudioDevice(MachineAudioDevice* device) {
  // A null or already listed device is ignored, without a second ApplySettings; a duplicate entry
  // would be told of each frame twice.
  if (device && std::find(audioDevices_.begin(), audioDevices_.end(), device) == audioDevices_.end()) {
    audioDevices_.push_back(device);
    device->ApplySettings(Settings());
  }
}

void Machine::RemoveAudioDevice(MachineAudioDevice* device) {
  audioDevices_.erase(std::remove(audioDevices_.begin(), audioDevices_.end(), device), audioDevices_.end());
}

void Machine::InstallTapeSound(std::unique_ptr<TapeSoundDevice> sound) {
  // The old pointer must leave the list before the assignment below destroys its device, or the
  // list would dangle. A null `sound` just removes the tape sound.
  if (tapeSound_) RemoveAudioDevice(tapeSound_.get());
  tapeSound_ = std::move(sound);
  if (tapeSound_) {
    // Inserted at the front because AddAudioDevice appends: with devices A and B listed, the order
    // becomes tape sound, A, B.
    audioDevices_.insert(audioDevices_.begin(), tapeSound_.get());
    tapeSound_->ApplySettings(Settings());
  }
}
