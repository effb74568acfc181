// The family's life cycle: construction, timings and the contention table,
// reset, the frame events and the INT line.
#include "models/spectrum/Speccy.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/MachineHostServices.h"
#include "machine/ROMCache.h"
#include "machine/SnapshotReaderLink.h"
#include "models/MissingROMNotice.h"
#include "models/spectrum/SpectrumTapeTraps.h"
#include "basic/KeywordTables.h"
#include "basic/MachineTexts.h"
#include "peripherals/AYBoards.h"
#include "peripherals/sound/Beeper.h"

namespace {

constexpr std::uint32_t kROMSliceSize = 0x4000;
constexpr std::uint32_t kRAMPageSize = 0x4000;

// The row of a model that the table does not list: no ROMs, no RAM, no
// devices. Such a machine refuses to initialise.
const ModelEntry kNoModel{};

const ModelEntry& DescriptorOf(Model model) {
  const ModelEntry* entry = FindModelEntry(model);
  return entry ? *entry : kNoModel;
}

}  // namespace

Speccy::Speccy(Model model, MachineHostServices& host)
    : Machine(model, host),
      descriptor_(DescriptorOf(model)),
      tapeTraps_(std::make_unique<SpectrumTapeTraps>(*this)),
      cpu_(*this),
      ula_(cpu_, screen_),
      keys_(model) {
  ResizeRAM(descriptor_.ramSize);
  ResetCPU();
  cpu_.dataBus = 0xFF;
  cpu_.contendsInternalCycles = descriptor_.contendsInternalCycles;
  screen_.hasBorder = true;
  issue2_ = Settings().Issue2;
  SetScreenUpdated(true);
  InstallTapeSound(std::make_unique<TapeBeeper>());
  RegisterEvents();
  earlyINTEvent_ = GetScheduler().RegisterEvent("Early INT", EventHandler::Bind<&Speccy::OnEarlyINTCheck>(this));
}

// The beeper leaves the audio-device list before it goes; the list itself
// belongs to the machine base and outlives this part.
Speccy::~Speccy() {
  if (Beeper* beeper = ula_.GetBeeper()) RemoveAudioDevice(beeper);
  RemoveBuiltInAY();
}

AYRegisterState* Speccy::GetBuiltInAYRegisters() const { return builtInAY_ ? &builtInAY_->GetAY() : nullptr; }

void Speccy::RemoveBuiltInAY() {
  if (!builtInAY_) return;
  RemoveBuiltInDevice(*builtInAY_);
  builtInAY_.reset();  // its chip leaves the audio-device list as it goes
}

void Speccy::InitialiseTimings() {
  MachineTiming& timing = Timing();
  timing = descriptor_.timing;
  // A late-timing ULA raises INT one T-state earlier than an early one; on the
  // 48K only in the T-state after one in which the CPU refreshed memory.
  const bool late = IsOriginalModel() && Settings().LateTimings;
  earlyINTAfterRefresh_ = late && descriptor_.lateULA == LateULA::int_early_after_refresh;
  if (late && descriptor_.lateULA == LateULA::fetches_one_later) {
    ++timing.contentionStart;
    ++timing.firstPixelTState;
  }

  std::array<std::uint8_t, 8> pattern{};
  for (std::uint32_t offset = 0; offset < pattern.size(); ++offset) pattern[offset] = GetContentionDelay(offset);
  ula_.BuildContentionTable(timing, pattern);
  ula_.BuildBeamRuns(timing, cpuFollowsOwnColumnDrawn_);
  cpu_.UpdateDirectPaths();
}

void Speccy::InitialiseCommon() {
  if (Beeper* old = ula_.GetBeeper()) RemoveAudioDevice(old);
  AddAudioDevice(&ula_.ReplaceBeeper(GetTiming().frameTStates));
  if (descriptor_.builtInAY) {
    RemoveBuiltInAY();  // the old chip leaves the hooks and the sound first
    builtInAY_ = std::make_unique<ZX128AY>(*this);
    AddBuiltInDevice(*builtInAY_);
  }

  cpu_.rCountdownEnabled = 0;
  cpu_.wz = 0;
  cpu_.tStates = 0;
  SetTStateReference(0);

  screen_.lastBorderColour = 255;
  screen_.borderChanged = false;
  screen_.borderRenderColour = 0;
  screen_.borderChanges.clear();
  screen_.geometry = GetTiming();

  ScheduleFrameEvents();
}

void Speccy::StartUp() {
  SetContendedBlocks(descriptor_.contendedBlocks);
  LoadModelROMs(descriptor_.roms);
  SetRAMTop(descriptor_.ramTop);
  InitialiseTimings();
  InitialiseCommon();
  Reset();
}

// The Spectrum models also return every other register and MEMPTR to
// 0xFFFF and release the WAIT line.
void Speccy::ResetCPU() {
  cpu_.Reset();
  cpu_.bc = cpu_.de = cpu_.hl = 0xFFFF;
  cpu_.afAlt = cpu_.bcAlt = cpu_.deAlt = cpu_.hlAlt = 0xFFFF;
  cpu_.ix = cpu_.iy = cpu_.wz = 0xFFFF;
  cpu_.waitLine = 1;
}

void Speccy::Reset() {
  ResetCPU();
  heldKey_ = kNoKey;
  flashCounter_ = 0;
  screen_.flashPhase = 0;
  ula_.Reset();
  ula_.RestartBorderList(0);  // colour 0: the port value's border bits are clear now
  for (std::uint32_t type = 0; type < kPeripheralSlotCount; ++type) {
    if (MachinePeripheral* device = GetPeripheral(static_cast<PeripheralType>(type))) device->Reset();
  }
  if (builtInAY_) builtInAY_->Reset();
  UpdateMemoryMap();
}

void Speccy::ScheduleFrameEvents() {
  EventScheduler& scheduler = GetScheduler();
  const MachineTiming& timing = GetTiming();
  scheduler.Clear();
  scheduler.Schedule(GetEventIds().frameStart, 0, true);
  if (timing.intLength != 0) scheduler.Schedule(GetEventIds().setINTLineHigh, timing.intLength, true);
  if (earlyINTAfterRefresh_) scheduler.Schedule(earlyINTEvent_, timing.frameTStates - 1, true);
  scheduler.Schedule(GetEventIds().frameEnd, timing.frameTStates, true);
  cpu_.rCountdownEnabled = 0;
}

void Speccy::RescheduleFrameEvents() { Speccy::ScheduleFrameEvents(); }

// While a recording plays, its frame ends give the only interrupts.
void Speccy::SetINTLineLow() {
  interruptTaken_ = false;
  if (GetPlayingRecording() != nullptr) return;
  cpu_.intLine = 0;
}

void Speccy::SetINTLineHigh() {
  if (GetPlayingRecording() != nullptr) return;
  cpu_.intLine = 1;
}

void Speccy::OnFrameStart() {
  ula_.RestartBorderList(static_cast<std::int32_t>(cpu_.tStates));
  RefreshScreen();
}

void Speccy::OnFrameEnd() {
  CountFlash();
  SetScreenUpdated(true);
  ula_.FinishBorderList();
  // The INT request for the next frame begins at the end of this one, unless
  // the ULA raised it a T-state early and it is still up.
  if (!intRaisedEarly_ || cpu_.intLine != 0) SetINTLineLow();
  intRaisedEarly_ = false;
}

// The event runs when the CPU has reached the T-state before the frame end
// or passed it; only a step that ended exactly there can be followed at once
// by the interrupt.
void Speccy::OnEarlyINTCheck() {
  if (cpu_.tStates == GetTiming().frameTStates - 1 && cpu_.EndedInRefresh()) {
    SetINTLineLow();
    intRaisedEarly_ = true;
  }
}

void Speccy::LoadModelROMs(std::span<const ROMPage> ids) {
  std::vector<ROMImage> roms;
  for (const ROMPage id : ids) {
    ROMImage rom;
    if (!LoadROM(id, rom, Settings())) NoticeMissingROM(*this, id, "[SPEC] ");
    // The record names its socket even when the file was missing, so the
    // memory map and the debugger still see the ROM there.
    rom.id = id;
    roms.push_back(std::move(rom));
  }
  SetROMs(std::move(roms));
  NoteFreeBASIC();
}

bool Speccy::RunsFreeBASIC() const {
  if (freeBASIC_) return *freeBASIC_;
  // SHA-1 of opense.rom, the free 48K BASIC that a fresh install links for
  // every Spectrum model (alone on the 48K, behind a stub on the others).
  static constexpr std::string_view kFreeBASICSHA1 = "b98ba4b969f905836e65344e3427aa0fca8f6fd6";
  // Its CRC-32: a ROM with another CRC cannot be it, and zlib's CRC spares
  // the other ROMs the slower collision-checking SHA-1 (loading a tape asks,
  // for the command that starts it).
  static constexpr uLong kFreeBASICCRC32 = 0xecae4c34;
  const std::vector<ROMImage>& roms = GetROMs();
  freeBASIC_ = std::any_of(roms.begin(), roms.end(), [](const ROMImage& rom) {
    return rom.image.size() == kROMSliceSize &&
           ::crc32(::crc32(0L, Z_NULL, 0), rom.image.data(), static_cast<uInt>(rom.image.size())) == kFreeBASICCRC32 &&
           utils::SHA1ToHex(memview(rom.image)) == kFreeBASICSHA1;
  });
  return *freeBASIC_;
}

bool Speccy::SetCustomROMs(const memview& buffer) {
  const std::vector<ROMImage>& roms = GetROMs();
  bool written = false;
  std::size_t offset = 0;
  for (std::size_t index = 0; index < roms.size() && buffer.size() - offset >= kROMSliceSize; ++index) {
    ROMImage rom = roms[index];
    rom.image.assign(buffer.data() + offset, buffer.data() + offset + kROMSliceSize);
    rom.custom = true;
    rom.loaded = true;
    SetROM(index, std::move(rom));
    offset += kROMSliceSize;
    written = true;
  }
  NoteFreeBASIC();
  return written;
}

bool Speccy::GetCustomROMs(std::vector<std::uint8_t>& buffer) const {
  const std::vector<ROMImage>& roms = GetROMs();
  if (std::none_of(roms.begin(), roms.end(), [](const ROMImage& rom) { return rom.custom; })) return false;
  buffer.clear();
  for (const ROMImage& rom : roms) buffer.insert(buffer.end(), rom.image.begin(), rom.image.end());
  return true;
}

memview Speccy::GetRAMPage(std::uint8_t page) const {
  const std::uint8_t* start = GetRAMPagePointer(page);
  return start ? memview(start, kRAMPageSize) : memview();
}

bool Speccy::IsDifferentPage(const PageDescriptor& first, const PageDescriptor& second) const {
  if ((first.address < 0x4000) != (second.address < 0x4000)) return false;
  return first.romPage != second.romPage || first.ramPage != second.ramPage;
}

void Speccy::DumpModelState(std::vector<std::string>& lines) const {
  lines.push_back("  RAM Top: " + utils::Hex16(GetMemoryLayout().top));
  lines.push_back("  Last port $FE value: " + utils::Hex8(ula_.GetLastPortFE()));
}

bool Speccy::IsSystemErrorCode(std::uint8_t code) const { return spectrum::IsSystemErrorCode(GetModel(), code); }

std::string Speccy::GetSystemErrorText(std::uint8_t code) const {
  return spectrum::GetSystemErrorText(GetModel(), code);
}

const BASICKeywordTable* Speccy::GetKeywordTable() const { return spectrum::GetKeywordTable(GetModel()); }

std::uint8_t Speccy::GetContentionDelay(std::uint32_t offset) const {
  static constexpr std::array<std::uint8_t, 8> kDelays{6, 5, 4, 3, 2, 1, 0, 0};
  return kDelays[offset & 7];
}

void Speccy::LoadRAMImage(const memview& image) {
  // 48 KiB at most: more would wrap round to the ROM and start over at 0x4000.
  WriteMemoryBlock(memview(image.data(), std::min<std::size_t>(image.size(), 0xC000)), 0x4000);
}

bool Speccy::CanSaveSnapshotType(FileFormat format) const {
  return std::find(descriptor_.savedSnapshots.begin(), descriptor_.savedSnapshots.end(), format) !=
         descriptor_.savedSnapshots.end();
}

bool Speccy::IsPeripheralSupported(PeripheralType type) const {
  const auto bit = static_cast<std::uint32_t>(type);
  return bit < 32 && ((descriptor_.peripherals >> bit) & 1u) != 0;
}

SnapshotReaderLink* Speccy::GetPlayingRecording() const {
  SnapshotReaderLink* reader = GetHost().GetSnapshotReader();
  if (reader == nullptr || reader->GetFormat() != FileFormat::rzx || !reader->IsPlaying()) return nullptr;
  return reader;
}

void Speccy::AddRCountdownBreakpoint() {
  Breakpoint breakpoint;
  breakpoint.type = ToBits(BreakpointType::r_countdown);
  breakpoint.enabled = true;
  breakpoint.internal = true;
  AddBreakpoint(std::move(breakpoint));
  UpdateBreakpointFlags();
}

void Speccy::LoadSLTLevel(std::uint16_t address, std::uint8_t level) {
  SnapshotReaderLink* reader = GetHost().GetSnapshotReader();
  if (reader == nullptr || reader->GetFormat() != FileFormat::slt) return;
  if (reader->LoadLevel(address, level) != Status::ok)
    GetHost().MessageForUser("Unable to load SLT level #" + std::to_string(level), MessageStyle::error, 0);
}
