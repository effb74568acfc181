// Machine creation and change, and the run-control switches (pause, mute,
// throttle, reset).
#include <exception>

#include "foundation/EnumTexts.h"
#include "foundation/SettingsStore.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "host/RZXRecorder.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"
#include "models/ModelTable.h"
#include "scripting/lua/TestSets.h"
#include "snapshot/SGDPokeManager.h"
#include "tape/CassetteDeck.h"

namespace {

// Replaces the host's current machine and holds its run-state switches. The creation calls pass
// through CreateMachine, which refuses inside a breakpoint snippet or while an RZX recording runs;
// MakeMachine then tears the old machine down, builds the new one and tells the observers.
// Peripherals follow once the machine exists, from a mask in which bit n stands for the
// PeripheralType of value n.
bool IsModelBuilt(Model model) { return FindModelEntry(model) != nullptr; }

}  // namespace

Model MachineHost::GetModel() const { return machine_ ? machine_->GetModel() : Model::none; }

// Also runs with no machine, so the pokes and the deferred notifications are dropped either way.
// The deck and the media are dealt with first because both steps need the machine alive.
void MachineHost::DestroyMachine() {
  if (machine_) {
    // The deck's pending edge lives in the machine's scheduler.
    deck_->RemoveEdgeEvent();
    // Disks leave their drives while the host can still tell the user what
    // became of their changes.
    machine_->EjectMedia();
  }
  machine_.reset();
  pokeManager_->Clear();
  // Notifications still waiting for the end of a tick came from the machine that is gone; they are
  // dropped, not delivered.
  deferredNotifications_.clear();
}

// Returns null on failure. A model refused by the first check leaves the current machine in place,
// but past DestroyMachine a failure leaves the host with none. An installed factory_ bypasses the
// model table, for the check and for the construction.
Machine* MachineHost::MakeMachine(Model model) {
  if (!factory_ && !IsModelBuilt(model)) {
    hostlog::Log(1, "Unable to create machine " + utils::GetModelName(model) + " (" +
                   utils::GetStatusText(Status::unsupported) + ")");
    return nullptr;
  }
  pokeManager_->Clear();
  if (pauseOnCreation && testSets_ && testSets_->Level() != 0) {
    hostlog::Log(1, "PauseOnCreation is being ignored as tests are underway (otherwise results could be affected)");
    Pause(false);
  } else {
    Pause(pauseOnCreation);
  }
  DestroyMachine();
  try {
    std::unique_ptr<Machine> made = factory_ ? factory_(model, *this) : CreateModelMachine(model, *this);
    if (!made) return nullptr;
    made->SetTapeDeck(deck_.get());
    made->SetFrameEndLink(this);
    // Its result is not examined: a machine with a missing ROM still runs.
    made->Initialise();
    // Set only after Initialise has returned, so machine_ is still null while the new machine
    // initialises.
    machine_ = std::move(made);
  } catch (const std::exception& e) {
    machine_.reset();
    hostlog::Log(2, std::string("Unable to create machine ") + utils::GetModelName(model) + ": " + e.what());
    return nullptr;
  }
  HandToMachine(*machine_);
  machine_->UpdateScreen();
  NotifyObservers(ObserverEvent::MachineCreated, static_cast<std::int64_t>(model));
  return machine_.get();
}

void MachineHost::HandToMachine(Machine& machine) {
  machine.SetInputState(input_);
  machine.SetMouseState(mouse_);
}

// The guards come before any change, so a refused creation leaves machine, playback and symbols as
// they were.
Machine* MachineHost::CreateMachine(Model model) {
  if (breakpointSnippetDepth_ != 0) {
    hostlog::Log(1,
            "A machine creation has been prevented: probably an attempt to change the current machine in a "
            "snippet run by a breakpoint");
    return nullptr;
  }
  if (RefusedWhileRecording("A machine creation")) return nullptr;
  // Checked before anything changes: a model without a class keeps the
  // current machine, its tape and its readers.
  if (!factory_ && !IsModelBuilt(model)) return MakeMachine(model);
  StopPlayback();
  ClearLoadedFileSymbols();
  StopTapeIfRecording();
  return MakeMachine(model);
}

void MachineHost::StopTapeIfRecording() {
  // A deck that is not recording is left alone; the same deck is then handed to the new machine.
  if (deck_->IsRecording()) deck_->Stop();
}

Machine* MachineHost::CreateMachineWithDefaultPeripherals(Model model) {
  Machine* machine = CreateMachine(model);
  if (!machine) return nullptr;
  const SettingsStore& settings = SettingsStore::Instance();
  const auto remembered = settings.ModelPeripherals.find(model);
  std::uint32_t mask = remembered != settings.ModelPeripherals.end() ? remembered->second : 0;
  // The remembered set and the needs of the input profiles are merged: 0b0100 with 0b0001 gives
  // 0b0101.
  mask |= machine->GetPeripheralsForInputProfiles();
  AttachPeripherals(mask);
  return machine;
}

Machine* MachineHost::CreateMachineWithPeripherals(Model model, const std::set<PeripheralType>& peripherals) {
  // An empty set asks for the defaults, while a set containing `none` asks for a bare machine,
  // whatever else it lists.
  if (peripherals.empty()) return CreateMachineWithDefaultPeripherals(model);
  Machine* machine = CreateMachine(model);
  if (!machine) return nullptr;
  if (peripherals.count(PeripheralType::none) != 0) return machine;
  std::uint32_t mask = 0;
  for (const PeripheralType type : peripherals) {
    const auto bit = static_cast<std::uint32_t>(type);
    // Types with values 3 and 5 give 8 | 32 = 40. A value beyond the slots has no bit and is
    // skipped.
    if (bit < kPeripheralSlotCount) mask |= 1u << bit;
  }
  AttachPeripherals(mask);
  return machine;
}

// Needs a machine: callers check the creation's result first. An unsupported type is reported and
// the rest of the mask still goes on.
void MachineHost::AttachPeripherals(std::uint32_t mask) {
  bool pagedIn = false;
  for (std::uint32_t bit = 0; bit < kPeripheralSlotCount; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const auto type = static_cast<PeripheralType>(bit);
    if (!machine_->IsPeripheralSupported(type)) {
      ReportRefusedPeripheral(type, "the " + machine_->GetModelName() + " does not take it");
      continue;
    }
    // A device the factory refuses is reported by CreatePeripheral.
    machine_->AttachPeripheral(type, true);
    const MachinePeripheral* device = machine_->GetPeripheral(type);
    if (device && device->GetPagingState() != 0) pagedIn = true;
  }
  // Done once after the loop, so the maps are applied with the whole set of devices attached.
  if (pagedIn) machine_->ApplyMemoryMaps();
}

// Returns the state before the call, so a caller can restore it. Asking for the state already in
// force sends no notification.
bool MachineHost::Pause(bool pause) {
  const bool wasPaused = runState_ == RunState::paused;
  if (pause == wasPaused) return wasPaused;
  runState_ = pause ? RunState::paused : RunState::running;
  NotifyObservers(ObserverEvent::PauseChanged, pause ? 1 : 0);
  return wasPaused;
}

void MachineHost::PauseFromFrame() { Pause(true); }

void MachineHost::SetMuted(bool muted) {
  if (muted == muted_) return;
  muted_ = muted;
  // The flag is kept even with no machine; only the notification depends on one.
  if (machine_) NotifyObservers(ObserverEvent::MuteChanged, muted ? 1 : 0);
}

void MachineHost::SetThrottle(bool throttle) {
  if (throttle == throttle_) return;
  throttle_ = throttle;
  if (machine_) NotifyObservers(ObserverEvent::ThrottleChanged, throttle ? 1 : 0);
}

// True means the caller must give up; the warning is already logged, with `what` as the start of
// its sentence.
bool MachineHost::RefusedWhileRecording(const std::string& what) {
  if (!rzxRecorder_->IsActive()) return false;
  hostlog::Log(1, what + " has been prevented: RZX recording is in progress.");
  return true;
}

void MachineHost::Reset(bool hard) {
  // A hard reset is not checked here because CreateMachine makes the same check on its way.
  if (!hard && machine_ && RefusedWhileRecording("A reset")) return;
  StopPlayback();
  ClearLoadedFileSymbols();
  if (!machine_) return;
  if (machine_->IsSpooling()) machine_->StopSpooling();
  if (!hard) {
    machine_->Reset();
    NotifyObservers(ObserverEvent::ResetOrStateLoaded, 0);
    return;
  }
  // The creation replaces the machine only once its guards have let it
  // through; a refused one leaves the running machine alone.
  CreateMachineWithDefaultPeripherals(machine_->GetModel());
}
