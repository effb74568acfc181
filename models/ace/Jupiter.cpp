/*
 * Sets up the Ace, lays its single RAM block out in the address space, draws the picture and turns
 * ROM errors into text. The constructor and SetRAMSize go the same way: check the size, resize the
 * block, derive ramTop_, rebuild the map, then reset the CPU and the devices. At each frame end
 * the picture is made from the video and character parts of that block. Error reports pass from a
 * breakpoint on ERR_NO through Notify into pendingError_, which the next GetSystemErrorReport
 * empties.
 */
#include "models/ace/Jupiter.h"

#include <algorithm>

#include "basic/KeywordTables.h"
#include "basic/MachineTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/MachineBreakpoint.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"
#include "machine/ROMCache.h"
#include "models/MissingROMNotice.h"
#include "models/ModelTable.h"

namespace {

constexpr std::string_view kTag = "[JPTR] ";
constexpr std::uint16_t kROMStart = 0x0000;
constexpr std::uint16_t kVideoStart = 0x2000;
constexpr std::uint16_t kCharacterStart = 0x2800;
constexpr std::uint16_t kUserStart = 0x3000;
constexpr std::uint16_t kExpansionStart = 0x4000;
constexpr std::uint16_t kPage = 0x400;
constexpr std::uint16_t kRAMStep = 0x4000;

// 3 KiB plus a whole number of 16 KiB, in the 16 bits the ROM's RAMTOP has;
// everything else is the bare 3 KiB machine.
std::uint16_t CheckedRAMSize(std::size_t bytes) {
  // The subtraction wraps at 16 bits, so just 3072, 19456, 35840 and 52224 pass. 19456 - 3072 =
  // 16384 leaves no remainder; 20000 leaves 544 and becomes 3072, and 0 wraps to 62464, which
  // fails too.
  const auto size = static_cast<std::uint16_t>(bytes);
  return static_cast<std::uint16_t>(size - Jupiter::kBaseRAM) % kRAMStep == 0 ? size
                                                                              : std::uint16_t{Jupiter::kBaseRAM};
}

}  // namespace

Jupiter::Jupiter(Model model, MachineHostServices& host)
    : Machine(model, host), cpu_(*this), beeper_(AudioDeviceKind::beeper) {
  beeper_.UpdateVolume(Settings());
  RegisterEvents();
  // OnFrameEnd writes bitmap bytes only, so the attributes must get their starting value here.
  for (std::size_t row = 0; row < Canvas::kRows; ++row) {
    std::uint8_t* line = &canvas_.Bitmap(row, 0);
    std::fill_n(line, Canvas::kAttributeOffset, std::uint8_t{0});
    std::fill_n(line + Canvas::kAttributeOffset, Canvas::kRowBytes - Canvas::kAttributeOffset, kPlainAttribute);
  }

  // A missing ROM leaves its socket reading 0xFF; the user is told once.
  ROMImage rom;
  if (!LoadROM(ROMPage::ace, rom, Settings())) NoticeMissingROM(*this, ROMPage::ace, kTag);
  rom.id = ROMPage::ace;
  std::vector<ROMImage> roms;
  roms.push_back(std::move(rom));
  // UpdateMemoryMap takes the front of this list, so it has to be filled before the first map is
  // built, even when the ROM failed to load.
  SetROMs(std::move(roms));

  // The setting is in KiB, the byte count 16 bits wide.
  const std::uint16_t size = CheckedRAMSize(static_cast<std::uint16_t>(Settings().JupiterRAMSize * 1024u));
  ResizeRAM(size);
  // The address of the last RAM byte: 0x0C00 + 0x33FF = 0x3FFF for the bare machine, and 0xCC00 +
  // 0x33FF = 0xFFFF for the largest size, which still fits 16 bits.
  ramTop_ = static_cast<std::uint16_t>(size + 0x33FF);
  UpdateMemoryMap();
  cpu_.Reset();
  ResetPeripherals();

  // ScheduleFrameEvents reads the frame and interrupt lengths from here, so they are set before it
  // is called. Total and paper sizes are equal: the picture has no border.
  MachineTiming& timing = Timing();
  timing.clockHz = kClockHz;
  timing.frameTStates = kFrameTStates;
  timing.intLength = kINTLength;
  timing.paperWidth = timing.totalWidth = 256;
  timing.paperHeight = timing.visibleHeight = 192;
  canvas_.geometry = timing;
  beeper_.SetFrameLength(kFrameTStates);
  AddAudioDevice(&beeper_);
  ScheduleFrameEvents();
  SetScreenUpdated(true);
}

// The base class outlives beeper_, so the device is taken off its list before the member is
// destroyed.
Jupiter::~Jupiter() { RemoveAudioDevice(&beeper_); }

void Jupiter::ScheduleFrameEvents() {
  EventScheduler& scheduler = GetScheduler();
  scheduler.Clear();
  scheduler.Schedule(GetEventIds().frameStart, 0, true);
  // OnFrameStart pulls the interrupt line low at 0 and this event raises it at 1664 T-states; a
  // length of 0 schedules no such event.
  if (GetTiming().intLength != 0) scheduler.Schedule(GetEventIds().setINTLineHigh, GetTiming().intLength, true);
  scheduler.Schedule(GetEventIds().frameEnd, GetTiming().frameTStates, true);
  CancelRCountdown();
}

void Jupiter::UpdateMemoryMap() {
  std::vector<MemoryMapEntry>& map = OwnMemoryMap();
  map.clear();
  const ROMImage& rom = GetROMs().front();
  map.push_back(
      MemoryMapEntry::ROMWindow(kROMStart, static_cast<std::uint16_t>(rom.image.size()), rom.image.data(), rom.id));
  // The map entries point into the RAM block, so the map must be rebuilt whenever the block is
  // resized.
  std::uint8_t* ram = RAMBytes().data();
  for (std::uint16_t start = kVideoStart; start < kCharacterStart; start += kPage) {
    // Every window starts at the same offset, which makes the mirror: 0x2005 and 0x2405 are both
    // byte 5 of the block.
    map.push_back(MemoryMapEntry::RAMWindow(start, kPage, ram + kVideoRAM, RAMPage::page_0));
  }
  // The character RAM takes writes only: its reads are those of empty space.
  for (std::uint16_t start = kCharacterStart; start < kUserStart; start += kPage) {
    map.push_back({start, kPage, 0, kPage, nullptr, ram + kCharacterRAM, ROMPage::any, RAMPage::page_0});
  }
  for (std::uint16_t start = kUserStart; start < kExpansionStart; start += kPage) {
    map.push_back(MemoryMapEntry::RAMWindow(start, kPage, ram + kUserRAM, RAMPage::page_0));
  }
  // With RAM top at 0x3FFF there is no expansion window; at 0x7FFF it is 0x4000 bytes long.
  if (ramTop_ > 0x3FFF) {
    map.push_back(MemoryMapEntry::RAMWindow(kExpansionStart, static_cast<std::uint16_t>(ramTop_ - 0x3FFF),
                                            ram + kExpansionRAM, RAMPage::page_0));
  }
  ApplyMemoryMaps();
}

bool Jupiter::SetRAMSize(std::size_t bytes) {
  const std::uint16_t size = CheckedRAMSize(bytes);
  ResizeRAM(size);
  ramTop_ = static_cast<std::uint16_t>(size + 0x33FF);
  UpdateMemoryMap();
  cpu_.Reset();
  ResetPeripherals();
  // Also true when the size asked for was replaced by 3 KiB; GetRAMTop tells what was set.
  return true;
}

void Jupiter::ResetPeripherals() {
  for (const std::uint32_t type : GetAttachedList()) {
    // The first entry beyond the slot range ends the walk, and slots without a device are skipped.
    if (type >= kPeripheralSlotCount) break;
    if (MachinePeripheral* device = GetPeripheral(static_cast<PeripheralType>(type))) device->Reset();
  }
}

void Jupiter::Reset() {
  cpu_.Reset();
  ResetPeripherals();
}

void Jupiter::DumpModelState(std::vector<std::string>& lines) const {
  lines.push_back("  RAM Top: " + utils::Hex16(GetMemoryLayout().top));
}

bool Jupiter::IsPeripheralSupported(PeripheralType type) const {
  const ModelEntry* entry = FindModelEntry(Model::ace);
  const auto index = static_cast<std::uint32_t>(type);
  // Bit n of the model's mask stands for peripheral type n; the range check comes before the
  // shift.
  return entry && index < kPeripheralSlotCount && ((entry->peripherals >> index) & 1u) != 0;
}

std::string Jupiter::GetSystemErrorText(std::uint8_t code) const { return jupiter::GetErrorText(code); }

int Jupiter::IsReadyToSpoolLine(std::optional<std::uint8_t>&) { return 0; }

// Each cell is 8 bytes of its character's bitmap, inverted for codes with
// bit 7 set; the attributes stay as they are (a colour board sets them).
void Jupiter::OnFrameEnd() {
  if (GetHost().IsCanvasEnabled()) {
    // The glyphs come straight from the block, as the CPU's view of character RAM gives no
    // readable bytes.
    const std::span<const std::uint8_t> ram = GetRAM();
    for (std::size_t row = 0; row < 24; ++row) {
      for (std::size_t column = 0; column < 32; ++column) {
        const std::uint8_t code = ram[kVideoRAM + row * 32 + column];
        const std::uint8_t invert = (code & 0x80) != 0 ? 0xFF : 0x00;
        // Code 0x81 takes the glyph of character 1, at 1024 + 8 = 1032, and shows it inverted.
        const std::size_t glyph = kCharacterRAM + (code & 0x7Fu) * 8;
        for (std::size_t line = 0; line < 8; ++line) {
          canvas_.Bitmap(row * 8 + line, column) = static_cast<std::uint8_t>(ram[glyph + line] ^ invert);
        }
      }
    }
  }
  SetScreenUpdated(true);
}

Status Jupiter::TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) {
  const BASICKeywordTable* table = GetBASICKeywordTable(Model::ace);
  return table ? table->Tokenise(text, out, Model::ace) : Status::unsupported;
}

Status Jupiter::ExpandBASICCommand(const std::string& text, std::string& out) {
  const BASICKeywordTable* table = GetBASICKeywordTable(Model::ace);
  return table ? table->TokeniseAndExpand(text, out, Model::ace) : Status::unsupported;
}

// ---- System errors ----
// The ROM's error restart writes ERR_NO; an internal breakpoint on that
// write catches it, and the next report turns it into text.

std::optional<std::string> Jupiter::GetSystemErrorReport() {
  const bool on = Settings().JupiterShowBASICErrors;
  // The first call with the setting on only installs the breakpoint and drops any old error;
  // reports can follow from the next call on.
  if (on && errorBreakpoint_.load() == 0) {
    pendingError_.exchange(255);
    MachineBreakpoint record;
    record.type = ToBits(MachineBreakpointType::mem_write);
    record.address.address = kERRNO;
    record.address_mask = 0xFFFF;
    record.internal = true;
    record.enabled = true;
    record.notify = true;
    record.notify_event = static_cast<std::int32_t>(kBreakpointHitEvent);
    record.pause = false;
    // The id is kept so that the CPU's write hook can recognise this breakpoint and the switch-off
    // below can remove it.
    errorBreakpoint_.exchange(AddBreakpoint(std::move(record)));
    UpdateBreakpointFlags();
    return std::nullopt;
  }
  if (on) {
    const std::uint8_t error = pendingError_.load();
    if (error < 128) {
      // 255 means nothing pending, so an error is reported once.
      pendingError_.exchange(255);
      return "System error " + std::to_string(error) + " (" + jupiter::GetErrorText(error) + ")";
    }
    return std::nullopt;
  }
  // The setting is off: the exchange yields the id and clears it in one step, and 0 means there is
  // nothing to remove.
  if (const std::uint32_t id = errorBreakpoint_.exchange(0); id != 0) {
    std::erase_if(GetBreakpoints(), [id](const MachineBreakpoint& b) { return b.id == id; });
    UpdateBreakpointFlags();
  }
  return std::nullopt;
}

void Jupiter::Notify(std::uint32_t event, std::int64_t) {
  if (event != kBreakpointHitEvent) return;
  // The write hook calls this after storing the byte, so the read gives the new error code.
  const std::uint8_t error = ReadByte(kERRNO);
  // Other code may write ERR_NO as well. Only a write with IX at the system variables and PC
  // within the eight bytes of restart 0x20 counts; a newer error replaces one not yet reported.
  if (error < 128 && cpu_.ix == kSysVarBase && cpu_.pc >= 0x20 && cpu_.pc <= 0x27) pendingError_.exchange(error);
}
