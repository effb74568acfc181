#include "models/zx81/ZX81.h"

#include <algorithm>

#include "basic/KeywordTables.h"
#include "basic/MachineTexts.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/MachinePeripheral.h"
#include "machine/ROMCache.h"
#include "models/MissingROMNotice.h"
#include "models/ModelTable.h"
#include "peripherals/ColourBoards.h"

namespace {

constexpr std::string_view kTag = "[ZX81] ";
constexpr std::uint16_t kRAMStart = 0x4000;
constexpr std::uint16_t kMirrorStart = 0xC000;
constexpr std::size_t kMaxRAM = 0x4000;
constexpr std::size_t kRAMStep = 0x400;
constexpr std::uint16_t kSysVarDFile = 0x400C;

void LogInfo(const std::string& text) { GlimmyLog::Instance().Log(0, std::string(kTag) + text); }

bool LogsHardware(const Machine& machine, int level) { return machine.Settings().HardwareLogLevel >= level; }

}  // namespace

ZX81::ZX81(Model model, MachineHostServices& host)
    : Machine(model, host), descriptor_(FindModelEntry(model)), cpu_(*this) {
  const MachineSettings& settings = Settings();
  romId_ = model == Model::zx80 && !settings.ZX80UseZX81ROM ? ROMPage::zx80 : ROMPage::zx81;
  RegisterEvents();
  for (Canvas& canvas : canvases_) ClearCanvas(canvas);

  MachineTiming& timing = Timing();
  if (descriptor_) timing = descriptor_->timing;
  for (Canvas& canvas : canvases_) canvas.geometry = timing;

  // A missing ROM leaves its socket reading 0xFF; the user is told once.
  ROMImage rom;
  if (!LoadROM(romId_, rom, Settings())) NoticeMissingROM(*this, romId_, kTag);
  rom.id = romId_;
  std::vector<ROMImage> roms;
  roms.push_back(std::move(rom));
  SetROMs(std::move(roms));

  // The setting is in KiB; the byte count is 16 bits wide, so 64 KiB wraps
  // to 0 and is refused like any other unsupported size.
  const std::uint16_t kib = model == Model::zx81 ? settings.ZX81RAMSize : settings.ZX80RAMSize;
  SetRAMSize(static_cast<std::uint16_t>(kib * 1024u));

  ScheduleFrameEvents();
  if (model == Model::zx81) {
    nmiEvent_ = GetScheduler().RegisterEvent("Generate NMI", EventHandler::Bind<&ZX81::GenerateNMI>(this));
  }
  cpu_.dataBus = 0xFF;
  SetScreenUpdated(true);
}

ZX81::~ZX81() = default;

void ZX81::ClearCanvas(Canvas& canvas) {
  for (std::size_t row = 0; row < Canvas::kRows; ++row) {
    std::uint8_t* line = &canvas.Bitmap(row, 0);
    std::fill_n(line, Canvas::kAttributeOffset, std::uint8_t{0});
    std::fill_n(line + Canvas::kAttributeOffset, Canvas::kRowBytes - Canvas::kAttributeOffset, kPlainAttribute);
  }
}

void ZX81::ScheduleFrameEvents() {
  EventScheduler& scheduler = GetScheduler();
  scheduler.Clear();
  scheduler.Schedule(GetEventIds().frameStart, 0, true);
  scheduler.Schedule(GetEventIds().frameEnd, GetTiming().frameTStates, true);
  CancelRCountdown();
}

void ZX81::UpdateMemoryMap() {
  std::vector<MemoryMapEntry>& map = OwnMemoryMap();
  map.clear();
  const bool log = LogsHardware(*this, 1);
  const ROMImage& rom = GetROMs().front();
  const auto romLength = static_cast<std::uint16_t>(rom.image.size());
  for (const std::uint16_t start : {0x0000, 0x2000, 0x8000, 0xA000}) {
    map.push_back(MemoryMapEntry::ROMWindow(start, romLength, rom.image.data(), rom.id));
    if (log) LogInfo("  ROM mirror starting at " + utils::Hex16(start));
  }
  const auto size = static_cast<std::uint16_t>(ramTop_ - 0x3FFF);
  std::uint8_t* ram = RAMBytes().data();
  for (std::uint32_t start = kRAMStart; start + size <= 0x8000; start += size) {
    map.push_back(MemoryMapEntry::RAMWindow(static_cast<std::uint16_t>(start), size, ram, RAMPage::page_0));
    if (log) LogInfo((start == kRAMStart ? "  RAM starting at " : "  RAM mirror starting at ") + utils::Hex16(start));
  }
  for (std::uint32_t start = kMirrorStart; start + size <= 0x10000; start += size) {
    map.push_back(MemoryMapEntry::RAMWindow(static_cast<std::uint16_t>(start), size, ram, RAMPage::page_0));
    if (log) LogInfo("  RAM mirror starting at " + utils::Hex16(start));
  }
  ApplyMemoryMaps();
}

bool ZX81::SetRAMSize(std::size_t bytes) {
  if (bytes < kRAMStep || bytes > kMaxRAM || bytes % kRAMStep != 0) {
    GlimmyLog::Instance().Log(1, std::string(kTag) + "Attempting to set " + GetModelName() +
                                     " RAM size to a size unsupported by Glimmerbox: " + std::to_string(bytes) +
                                     ". 16K will be used.");
    bytes = kMaxRAM;
  }
  ResizeRAM(bytes);
  FillRAMWithNoise();
  ramTop_ = static_cast<std::uint16_t>(0x3FFF + bytes);
  UpdateMemoryMap();
  Reset();
  return true;
}

// The map is rebuilt as well, so that the windows of the devices (a Chroma
// 81's RAM) are in place after every reset.
void ZX81::Reset() {
  EnableNMIGenerator(false);
  cpu_.Reset();
  colourMode_ = 0;
  for (const std::uint32_t type : GetAttachedList()) {
    if (type >= kPeripheralSlotCount) break;
    if (MachinePeripheral* device = GetPeripheral(static_cast<PeripheralType>(type))) device->Reset();
  }
  UpdateMemoryMap();
}

void ZX81::OnSnapshotApplied() {
  displayOrigin_ = 0;
  drawSpan_ = 0;
  originAwaitsVSync_ = !vsync_;
  if (Chroma81* chroma = GetChroma()) colourMode_ = static_cast<std::uint32_t>(chroma->GetColourMode());
}

Chroma81* ZX81::GetChroma() {
  if (chromaStamp_ != GetPeripheralConfigStamp()) {
    chromaStamp_ = GetPeripheralConfigStamp();
    chroma_ = dynamic_cast<Chroma81*>(GetPeripheral(PeripheralType::chroma_81));
  }
  return chroma_;
}

void ZX81::DumpModelState(std::vector<std::string>& lines) const {
  lines.push_back("                RAM Top: " + utils::Hex16(GetMemoryLayout().top));
  lines.push_back(std::string("         V-Sync Enabled: ") + (vsync_ ? "true" : "false"));
  lines.push_back("       ULA Line Counter: " + std::to_string(lineCounter_));
  if (GetModel() == Model::zx81) {
    lines.push_back(std::string("  NMI Generator Enabled: ") + (nmiGenerator_ ? "true" : "false"));
  }
}

bool ZX81::IsPeripheralSupported(PeripheralType type) const {
  const auto index = static_cast<std::uint32_t>(type);
  if (index >= kPeripheralSlotCount || !descriptor_) return false;
  return (descriptor_->peripherals >> index) & 1u;
}

bool ZX81::IsSystemErrorCode(std::uint8_t code) const { return code < (IsZX80System() ? 10 : 16); }

std::string ZX81::GetSystemErrorText(std::uint8_t code) const {
  return IsZX80System() ? zx80::GetErrorText(code) : zx81::GetErrorText(code);
}

// A collapsed display file (1 KiB of RAM) ends its short lines with NEWLINE;
// a full line of 32 characters is followed by one that belongs to it.
void ZX81::GetScreenAsText(std::vector<std::string>& lines) {
  lines.clear();
  const BASICKeywordTable* table = GetBASICKeywordTable(GetModel());
  auto address = static_cast<std::uint16_t>(PeekWord(kSysVarDFile) + 1);
  const auto next = [&] { return ReadByte(address++); };
  for (int row = 0; row < 24; ++row) {
    std::string text;
    for (;;) {
      const std::uint8_t byte = next();
      if (byte == kNewline) break;
      const std::uint8_t code = byte & 0x7F;
      const std::string glyph = table ? table->Detokenise(&code, 1) : std::string();
      text += glyph.size() == 1 ? glyph : std::string(" ");
      if (text.size() == 32) {
        if (ReadByte(address) == kNewline) ++address;
        break;
      }
    }
    text.resize(32, ' ');
    lines.push_back(std::move(text));
  }
}
