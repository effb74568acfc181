#include "assembler/Z80Assembler.h"
#include "host/MachineHost.h"
#include "host/RZXRecorder.h"

#include "foundation/DataSource.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/WAVRecorder.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/Machine.h"
#include "machine/SymbolCollection.h"
#include "machine/PrinterOutput.h"
#include "peripherals/Peripheral.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/ProfileManager.h"
#include "scripting/LuaInterface.h"
#include "snapshot/SGDPokeManager.h"
#include "snapshot/SnapshotReader.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

void MachineHost::ReloadSettings() {
  settings_ = SettingsStore::Instance().MachineValues();
  ProfileManager::Instance().SetLogLevel(settings_.GameControllerLogLevel);
}

MachineHost::MachineHost(InputState* input, SteadyClock clock, std::optional<std::uint32_t> seed)
    : settings_(SettingsStore::Instance().MachineValues()),
      clock_(clock ? std::move(clock) : SteadyClock(ScopedTimer::SteadyNanoseconds)),
      instanceId_(static_cast<std::int32_t>(Machine::TakeSequenceNumber())),
      input_(input) {
  const SettingsStore& settings = SettingsStore::Instance();
  hexDisplay = settings.DebuggerResolveInHex;
  ProfileManager::Instance().SetLogLevel(settings_.GameControllerLogLevel);

  deck_ = std::make_unique<CassetteDeck>(this);
  deck_->Eject();

  audioBuffer.assign(kAudioSamplesPerFrame, 0);
  random_.seed(seed ? *seed : std::random_device{}());

  pokeManager_ = std::make_unique<SGDPokeManager>([this] { return machine_.get(); });
  rzxRecorder_ = std::make_unique<RZXRecorder>(*this);
  emptyReader_ = std::make_unique<SnapshotReader>(*this, FileFormat::none, std::make_shared<DataSource>());
  emptyReader_->SetName(std::string(SnapshotReader::kNoSnapshotName));

  tapeAutoLoad = settings.TapeAutoLoad;
  tapeFlashLoad = settings.TapeFlashLoad;

  evaluator_ = std::make_unique<DebuggerEvalExpr>(*this);
  symbols_ = std::make_unique<SymbolCollection>(*this);

  hearBeeper = settings.EmulateBeeper;
  hearAY = settings.EmulateAY;
  hearTape = settings.TapeHearNoises;
  hearSpeech = settings.HearSpeech;
  hearSamples = settings.HearSamples;

  // The interface builds its state and stores this host in the state's
  // registry, where every scripting function finds it again.
  lua_ = std::make_unique<LuaInterface>(this);
}

MachineHost::~MachineHost() {
  StopPlayback();
  ClearLoadedFileSymbols();
  // The machine goes before everything it may point into (deck, evaluator,
  // symbols, Lua state); an observer it registered leaves the list with it.
  DestroyMachine();
  // The rest goes in reverse order of declaration: the WAV recording is
  // finalised, then the GIF, then the Lua state is closed. The deck's
  // destructor may still announce an ejected tape: the observer list
  // outlives it.
}

std::uint32_t MachineHost::DrawRandomSeed() { return static_cast<std::uint32_t>(DrawRandomValue()); }

std::int32_t MachineHost::DrawRandomValue() { return randomValue_(random_); }

std::unique_ptr<MachinePeripheral> MachineHost::CreatePeripheral(Machine& machine, PeripheralType type,
                                                                 const std::optional<int>& extra) {
  Status status = Status::ok;
  std::string reason;
  std::unique_ptr<Peripheral> device = Peripheral::Create(machine, type, extra, &status, &reason);
  if (!device) {
    // Every road to a device (the command line, scripts, snapshots, the
    // remembered set of a model) comes through here: none is refused silently.
    if (reason.empty()) {
      reason = status == Status::bad_param ? "the device's parameter is out of range"
                                           : "the device is not part of this build";
    }
    ReportRefusedPeripheral(type, reason);
  }
  return device;
}

void MachineHost::ReportRefusedPeripheral(PeripheralType type, const std::string& why) {
  MessageForUser("Unable to attach " + GetPeripheralName(type) + ": " + why, MessageStyle::error, 0);
}

std::optional<DebuggerHost::PrinterState> MachineHost::GetPrinterState() {
  MachinePeripheral* device = machine_ ? machine_->GetPeripheral(PeripheralType::zx_printer) : nullptr;
  const PrinterOutput* printer = device ? device->GetPrinterOutput() : nullptr;
  if (!printer) return std::nullopt;
  PrinterState state;
  state.stylusState = printer->GetStylusState();
  state.stylusPosition = printer->GetStylusPosition();
  state.rows = printer->GetPrintedRows();
  state.rowsPrinted = static_cast<std::uint32_t>(state.rows.size());
  return state;
}

bool MachineHost::IsJoystickEmulated(std::int32_t emulatedJoystick) {
  const ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  for (const ControllerType type : {ControllerType::keyboard, ControllerType::controller_1, ControllerType::controller_2}) {
    const ControllerProfile* profile = profiles.GetSlot(type).profile;
    if (profile && static_cast<std::int32_t>(profile->joystick) == emulatedJoystick) return true;
  }
  return false;
}


void MachineHost::FrameCompleted() { frameDurations_.push_back(clock_() - frameStartTime_); }

int MachineHost::RunScriptText(std::string_view text) {
  LuaState* state = lua_->State();
  return state ? state->RunText(text.data(), text.size()) : LUA_ERRMEM;
}

std::optional<std::uint32_t> MachineHost::GetCurrentTapeBlock() {
  if (!deck_->IsLoaded()) return std::nullopt;
  return static_cast<std::uint32_t>(deck_->GetTransport().GetCurrentBlock());
}

std::int32_t MachineHost::GetBorderColour() {
  return machine_ ? machine_->GetBorderColour() : -1;
}

Status MachineHost::QueueKeystrokes(const std::string& text) {
  if (!machine_) return Status::no_machine;
  return machine_->KeyboardAssist(text, true);
}
