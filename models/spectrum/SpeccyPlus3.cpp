#include "models/spectrum/SpeccyPlus3.h"

#include <cstdio>

#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/MachineHostServices.h"
#include "machine/ObserverEvents.h"
#include "peripherals/AYBoards.h"
#include "peripherals/sound/AY8912.h"

namespace {

constexpr std::uint8_t kNoPage = 255;
constexpr std::uint32_t kROMCount = 4;
constexpr std::size_t kRAMSize = 0x20000;

// Bits of port 0x1FFD.
constexpr std::uint8_t kSpecialBit = 0x01;
constexpr std::uint8_t kHighROMBit = 0x04;
constexpr std::uint8_t kMotorBit = 0x08;

// Port decoding: the gate array looks at address bits 15-12 and 1 for its
// own ports, at 15-14 and 1 for the 128K's paging port and the AY (any port
// with bit 15 set and bit 1 clear reads the AY's selected register).
bool Is1FFD(std::uint16_t port) { return (port & 0xF002) == 0x1000; }
bool Is7FFD(std::uint16_t port) { return (port & 0xC002) == 0x4000; }
bool IsFDCData(std::uint16_t port) { return (port & 0xF002) == 0x3000; }
bool IsFDCStatus(std::uint16_t port) { return (port & 0xF002) == 0x2000; }
bool IsAYRead(std::uint16_t port) { return (port & 0x8002) == 0x8000; }

}  // namespace

SpeccyPlus3::SpeccyPlus3(Model model, MachineHostServices& host) : Speccy128(model, host) {}

SpeccyPlus3::~SpeccyPlus3() { EjectMedia(); }

Status SpeccyPlus3::Initialise() {
  if (GetDescriptor().roms.size() != kROMCount || GetRAM().size() != kRAMSize) return Status::bad_param;
  if (HasDiskDrives()) {
    EjectMedia();
    // Unit selects 2 and 3 reach units 0 and 1: the +3 wires two drives.
    fdc_ = std::make_unique<FloppyController>(*this, 1);
    fdc_->GetUnit(0).present = true;
    fdc_->GetUnit(1).present = Settings().EnablePlus3DriveB;
  }
  StartUp();
  return Status::ok;
}

void SpeccyPlus3::Reset() {
  // Port 0x1FFD first, so that the 128K reset's write of 0x7FFD maps normal
  // paging with ROM 0.
  lastPort1FFD_ = 0;
  Speccy128::Reset();
  // The reset line reaches the disk controller too: a command in progress
  // is abandoned, so a disk can be inserted after a reset.
  if (fdc_) fdc_->Reset();
  WritePort1FFD(0);
}

void SpeccyPlus3::WritePort1FFD(std::uint8_t value) {
  lastPort1FFD_ = value;
  UpdateMemoryMap();
  const bool motor = (value & kMotorBit) != 0;
  if (fdc_ && motor != fdc_->IsMotorOn()) {
    fdc_->SetMotor(motor);
    GetHost().NotifyObservers(static_cast<std::uint32_t>(ObserverEvent::DiskMotorChanged), motor ? 1 : 0);
  }
}

void SpeccyPlus3::EjectMedia() {
  if (!fdc_) return;
  for (std::uint8_t number = 0; number < fdc_->GetUnitsWired(); ++number) {
    FloppyDrive& unit = fdc_->GetUnit(number);
    if (!unit.present || !unit.image.IsInserted()) continue;
    std::string message;
    const Status status = unit.Eject(message);
    // A changed disk that could not be written back, write-protected or
    // not, has lost its changes: that is a failure the host counts.
    if (status != Status::ok)
      GetHost().ReportLostChanges(message);
    else if (!message.empty())
      GetHost().MessageForUser(message, MessageStyle::info, 0);
    GetHost().NotifyObservers(static_cast<std::uint32_t>(ObserverEvent::DiskInsertedOrEjected), number);
  }
}

void SpeccyPlus3::PrepareForTapeLoad() { EjectMedia(); }

void SpeccyPlus3::OnFrameEnd() {
  if (fdc_) fdc_->OnFrameEnd();
  Speccy128::OnFrameEnd();
}

const ROMImage& SpeccyPlus3::GetPagedROMImage() const {
  static const ROMImage kNone;
  const std::vector<ROMImage>& roms = GetROMs();
  const std::size_t record = ((GetLastPort7FFD() & 0x10) ? 1 : 0) + ((lastPort1FFD_ & kHighROMBit) ? 2 : 0);
  return record < roms.size() ? roms[record] : kNone;
}

void SpeccyPlus3::UpdateMemoryMap() {
  if (lastPort1FFD_ & kSpecialBit) {
    MapBanks(kSpecialPages[(lastPort1FFD_ >> 1) & 3]);
  } else {
    MapBanks({kNoPage, 5, 2, static_cast<std::uint8_t>(GetLastPort7FFD() & 7)});
  }
}

std::uint8_t SpeccyPlus3::GetContentionDelay(std::uint32_t offset) const {
  static constexpr std::array<std::uint8_t, 8> kDelays{1, 0, 7, 6, 5, 4, 3, 2};
  return kDelays[offset & 7];
}

void SpeccyPlus3::WritePort(std::uint16_t port, std::uint8_t value) {
  Speccy::WritePort(port, value);
  // The controller's data port is not one of the paging ports: the paging
  // lock leaves it working, so +3DOS reaches its disks in locked 48 BASIC.
  if (IsFDCData(port) && fdc_) {
    lastPort3FFD_ = value;
    fdc_->WriteData(value);
    return;
  }
  if (IsPagingLocked()) return;
  if (Is1FFD(port)) {
    WritePort1FFD(value);
  } else if (Is7FFD(port)) {
    WritePort7FFD(value);
  }
}

std::uint8_t SpeccyPlus3::ReadPort(std::uint16_t port) {
  readingPort_ = port;
  if (fdc_) {
    if (IsFDCStatus(port)) return fdc_->ReadMainStatus();
    if (IsFDCData(port)) return fdc_->ReadData();
  }
  // Without a controller (the +2A) the disk ports are unanswered and read as
  // the floating bus (or whatever a device puts there).
  if (IsAYRead(port)) {
    ZX128AY* ay = GetBuiltInAY();
    return ay ? ay->GetAY().ReadSelectedRegister() : 0xFF;
  }
  return Speccy::ReadPort(port);
}

std::uint8_t SpeccyPlus3::GetFloatingBusValue() const {
  if ((readingPort_ & 0xF002) != 0 || IsPagingLocked()) return 0xFF;
  const std::uint32_t now = GetFrameTStates();
  if (const int fetch = GetULAFetch(now); fetch >= 0) {
    LatchContendedBus(static_cast<std::uint8_t>(fetch));
    return static_cast<std::uint8_t>(fetch | 1);
  }
  const MachineTiming& timing = GetTiming();
  if (now >= timing.firstPixelTState && timing.lineTStates != 0) {
    const std::uint8_t* display = GetDisplayMemory();
    const std::uint32_t since = now - timing.firstPixelTState;
    const std::uint32_t line = since / timing.lineTStates;
    const std::uint32_t column = since % timing.lineTStates;
    if (line < 192) {
      // Between fetches the bus keeps the group's last byte, the attribute of
      // its second cell; past the paper, that of the row's last cell.
      const std::uint32_t cell = column < 128 ? (column / 8) * 2 + 1 : 31;
      LatchContendedBus(display[0x1800 + (line / 8) * 32 + cell]);
    } else {
      LatchContendedBus(display[0x1AFF]);
    }
  }
  return static_cast<std::uint8_t>(GetContendedBusLatch() | 1);
}

bool SpeccyPlus3::PeekPaged(const PageDescriptor& where, std::uint8_t& value) const {
  return !IsSpecialPaging() && Speccy128::PeekPaged(where, value);
}

bool SpeccyPlus3::PokePaged(const PageDescriptor& where, std::uint8_t value) {
  return !IsSpecialPaging() && Speccy128::PokePaged(where, value);
}

std::optional<std::string> SpeccyPlus3::GetTapeLoadCommand(const CassetteDeck& deck) const {
  // The free ROMs have no disk system: their BASIC loads from tape.
  if (RunsFreeBASIC()) return Speccy::GetTapeLoadCommand(deck);
  if (!TapeIsCodeLoader(deck)) return std::string();
  // Down to 128 BASIC and Enter, with pauses as the menu goes; on the +3 the
  // load device is the disk until LOAD "t:" switches it to tape.
  std::string command = "\n\r\x01\x01";
  if (HasDiskDrives()) command += "LOAD \"t:\"\r\x01\x01\x01\x01";
  return command + "LOAD \"\"CODE";
}

void SpeccyPlus3::DumpModelState(std::vector<std::string>& lines) const {
  Speccy128::DumpModelState(lines);
  lines.emplace_back("Spectrum +3 State:");
  lines.push_back("  Last port $1FFD value: " + utils::Hex8(lastPort1FFD_));
  lines.push_back(std::string("  Paging mode: ") + (IsSpecialPaging() ? "Special" : "Normal"));
  if (IsSpecialPaging()) {
    const std::array<std::uint8_t, 4>& pages = GetBankPages();
    for (std::size_t bank = 0; bank < pages.size(); ++bank) {
      char address[8];
      std::snprintf(address, sizeof address, "%4x", static_cast<unsigned>(bank * 0x4000));
      lines.push_back(std::string("  RAM Page at ") + address + ": " + utils::Hex8(pages[bank]));
    }
  } else {
    const std::uint32_t record = ((GetLastPort7FFD() & 0x10) ? 1 : 0) + ((lastPort1FFD_ & kHighROMBit) ? 2 : 0);
    lines.push_back("  ROM Paged In: " + std::to_string(record));
  }
  if (fdc_) fdc_->DumpDrives(lines);
}
