/*
 * Answers three ports and pages a ROM for a device that drives a chain of Microdrive units.
 * Control writes shift the motor states along the chain, and data and status accesses then reach
 * the units that have both a running motor and a cartridge. m_activeUnit follows the chain, while
 * m_reportedActiveUnit remembers what observers were last told. Paging is separate from the ports:
 * the read hooks look each address up in kInterface1Triggers.
 */
#include "peripherals/Interface1.h"

#include <array>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/ObserverEvents.h"
#include "peripherals/PagingTriggers.h"

namespace {

constexpr std::uint32_t kMotorChanged = ObserverEventNumber(ObserverEvent::MicrodriveMotorChanged);

constexpr std::array<std::uint16_t, 3> kWatchedReads{kInterface1Triggers[0].address, kInterface1Triggers[1].address,
                                                     kInterface1Triggers[2].address};

enum class Port { data, control, serial, none };

// Only address bits 3 and 4 are decoded.
Port DecodePort(std::uint16_t address) {
  // Port 0xE7 gives 0x00 (data), 0xEF gives 0x08 (control) and 0xF7 gives 0x10 (serial); 0xFF has
  // both bits set and is left unclaimed.
  switch (address & 0x18) {
    case 0x00: return Port::data;
    case 0x08: return Port::control;
    case 0x10: return Port::serial;
    default: return Port::none;
  }
}

constexpr const char* kNoMicrodriveWarning =
    "Interface 1's Port $E7 has been read without any Microdrive units being ready and\n"
    "containing formatted cartridges. This would have frozen a real ZX Spectrum.";

}  // namespace

Interface1::Interface1(Machine& owner, std::uint32_t units) : Peripheral(owner, PeripheralType::zx_if1) {
  SetMicrodriveCount(units);
}

Interface1::~Interface1() {
  // The units hold this object as their Owner, so they are destroyed here, while all its members
  // still exist.
  for (auto& unit : m_units) unit.reset();
}

bool Interface1::Install() {
  if (!LoadDeviceROM(ROMPage::zx_if1)) return false;
  memory_map.clear();
  // Capped at 16 KiB, the size of the ROM area, which also keeps the cast to 16 bits lossless.
  const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(rom.image.size(), 0x4000));
  memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, size, rom.image.data(), rom.id));
  // An 8 KiB ROM is seen twice in the lower 16 KiB.
  if (rom.image.size() <= 0x2000)
    memory_map.push_back(MemoryMapEntry::ROMWindow(0x2000, size, rom.image.data(), rom.id));
  paging_state = 0;
  installed = true;
  // With the last clock level low, the first control write cannot count as a falling edge and
  // shift the motors.
  m_lastClock = m_lastData = false;
  return true;
}

void Interface1::Reset() {
  paging_state = 0;
  m_lastClock = m_lastData = false;
}

std::uint64_t Interface1::Now() const { return machine->GetTotalTStates(); }

bool Interface1::ReadPort(std::uint16_t address, std::uint8_t& value) {
  switch (DecodePort(address)) {
    case Port::data: value = ReadData(); return true;
    case Port::control: value = ReadStatus(Now()); return true;
    case Port::serial: value = ReadSerialInput(Now()); return true;
    case Port::none: break;
  }
  return false;
}

bool Interface1::WritePort(std::uint16_t address, std::uint8_t value) {
  switch (DecodePort(address)) {
    case Port::data:
      // A write reaches every running unit that holds a cartridge, whereas ReadData takes its byte
      // from the first one only.
      for (auto& unit : m_units)
        if (unit && unit->IsMotorOn() && unit->IsCartridgePresent()) unit->WriteByte(value);
      return true;
    case Port::control: WriteControl(value, Now()); return true;
    case Port::serial: return true;
    case Port::none: break;
  }
  return false;
}

std::uint8_t Interface1::ReadData() {
  for (auto& unit : m_units)
    if (unit && unit->IsMotorOn() && unit->IsCartridgePresent()) return unit->ReadByte();
  if (!m_portWarningGiven) {
    // Set once and not cleared by Install or Reset, so a program polling the port does not repeat
    // the message.
    m_portWarningGiven = true;
    TellUser(kNoMicrodriveWarning, false);
  }
  return 0xFF;
}

void Interface1::ResyncRunningUnits(std::optional<std::uint64_t> time) {
  for (auto& unit : m_units)
    if (unit && unit->IsMotorOn() && unit->IsCartridgePresent()) unit->ResetGapAndSync(time);
}

void Interface1::ReportActiveUnit() {
  // Status reads come here each time; observers hear only of a change since the last report.
  if (m_activeUnit == m_reportedActiveUnit) return;
  m_reportedActiveUnit = m_activeUnit;
  NotifyMicrodrive(kMotorChanged, m_activeUnit);
}

std::uint8_t Interface1::ReadStatus(std::uint64_t time) {
  // Signals are active low: all bits start set and each running unit clears its own. A
  // write-protected cartridge for which StepGap returns true gives 0xFF & 0xFE & 0xF9 = 0xF8.
  std::uint8_t value = 0xFF;
  for (auto& unit : m_units) {
    if (!unit || !unit->IsMotorOn() || !unit->IsCartridgePresent()) continue;
    if (unit->IsWriteProtected()) value &= static_cast<std::uint8_t>(~0x01);
    if (unit->StepGap()) value &= static_cast<std::uint8_t>(~0x06);
  }
  ResyncRunningUnits(time);
  ReportActiveUnit();
  return value;
}

std::uint8_t Interface1::ReadSerialInput(std::uint64_t time) {
  // While m_cts is set, each read moves one step through a frame of twelve: three idle reads, the
  // start at the fourth, then eight more before the count returns to 0. With m_cts clear, the
  // count and shift register are held at 0.
  if (m_cts) {
    ++m_serialBitCount;
    if (m_serialBitCount == 4) {
      // No byte source feeds the RS-232 input: the start bit finds no byte.
      m_serialBytePresent = false;
      m_serialBit = (m_serialShift & 1) != 0;
      m_serialShift >>= 1;
    } else if (m_serialBitCount > 4) {
      m_serialBit = (m_serialShift & 1) != 0;
      m_serialShift >>= 1;
      if (m_serialBitCount >= 12) {
        m_serialBitCount = 0;
        m_serialBytePresent = false;
      }
    }
  } else {
    m_serialBitCount = 0;
    m_serialShift = 0;
  }
  ResyncRunningUnits(time);
  std::uint8_t value = 0xFF;
  // Bit 0 carries the line level and bit 7 the byte-present flag. With both false the result is
  // 0x7E.
  if (!m_serialBit) value &= static_cast<std::uint8_t>(~0x01);
  if (!m_serialBytePresent) value &= static_cast<std::uint8_t>(~0x80);
  return value;
}

void Interface1::WriteControl(std::uint8_t value, std::uint64_t time) {
  const bool data = (value & 0x01) != 0;
  const bool clock = (value & 0x02) != 0;
  // A rising data bit restarts the serial frame count.
  if (data && !m_lastData) m_serialBitCount = 0;
  if (!clock && m_lastClock) {
    // Falling COMMS CLK: the motor states move one unit along.
    m_activeUnit = 0;
    const std::size_t count = m_units.size();
    // Runs from the last unit to the first so that each one copies its predecessor's state from
    // before this clock; upwards, one start would ripple through the whole chain at once. With
    // only unit 1 running and data high, unit 2 starts and unit 1 stops. Should several run,
    // m_activeUnit ends as the lowest number.
    for (std::size_t i = count; i-- > 0;) {
      MicrodriveUnit* unit = m_units[i].get();
      if (!unit) continue;
      // The first unit takes the inverted data bit, so a low bit starts its motor. An empty place
      // counts as stopped and passes nothing on.
      const bool on = i == 0 ? !data : (m_units[i - 1] && m_units[i - 1]->IsMotorOn());
      // Called only on the change from stopped to running, and before the motor is switched on; a
      // unit that keeps running is not prepared again.
      if (on && !unit->IsMotorOn()) unit->PrepareForMotorStart();
      unit->SetMotorOn(on);
      if (on) m_activeUnit = static_cast<std::uint32_t>(i + 1);
    }
    ResyncRunningUnits(time);
    // A motor that starts is reported by the next status read.
    if (m_activeUnit == 0 && m_reportedActiveUnit != 0) {
      m_reportedActiveUnit = 0;
      NotifyMicrodrive(kMotorChanged, 0);
    }
    if (GetLogLevel() > 2) {
      std::vector<std::string> lines;
      DumpDeviceState(lines);
      for (const std::string& line : lines) GlimmyLog::Instance().Log(0, "[IF1 ] " + line);
    }
  }
  // Stored last, because both edge tests above need the levels of the previous write.
  m_lastData = data;
  m_lastClock = clock;
  m_cts = (value & 0x10) != 0;
}

void Interface1::BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) {
  // An address or phase that matches no trigger gives no state, and the paging stays as it is.
  if (const auto state =
          FindPagingTrigger(kInterface1Triggers, PagingTrigger::Phase::before_read, address, opcodeFetch))
    SetPagingState(*state);
}

void Interface1::AfterROMAreaRead(std::uint16_t address, bool opcodeFetch, std::uint8_t&) {
  if (const auto state =
          FindPagingTrigger(kInterface1Triggers, PagingTrigger::Phase::after_read, address, opcodeFetch))
    SetPagingState(*state);
}

std::span<const std::uint16_t> Interface1::GetWatchedROMAreaReads() const { return kWatchedReads; }

bool Interface1::WatchesOpcodeFetchesOnly() const { return FiresOnOpcodeFetchesOnly(kInterface1Triggers); }

void Interface1::DumpDeviceState(std::vector<std::string>& lines) const {
  lines.emplace_back("  Microdrives Present:");
  for (std::size_t i = 0; i < m_units.size(); ++i) {
    // An empty place is listed too, with both answers false, so the numbers match those GetUnit
    // takes.
    const MicrodriveUnit* unit = m_units[i].get();
    const bool motor = unit && unit->IsMotorOn();
    const bool cartridge = unit && unit->IsCartridgePresent();
    lines.push_back("    Microdrive #" + std::to_string(i + 1) + " - Has Power: " + (motor ? "true" : "false") +
                    ", Has Cart: " + (cartridge ? "true" : "false"));
  }
}

void Interface1::SetMicrodriveCount(std::uint32_t n) {
  if (n <= kMaxUnits) {
    // Every place gets a new, empty unit; the old one writes back its cartridge.
    m_units.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Destroyed before its successor is built; a plain assignment would construct the new unit
      // first and only then let the old one write back.
      m_units[i].reset();
      m_units[i] = std::make_unique<MicrodriveUnit>(static_cast<MicrodriveUnit::Owner*>(this), i + 1);
    }
  }
  m_activeUnit = 0;
}

MicrodriveUnit* Interface1::GetUnit(std::uint32_t number) const {
  // Units are numbered from 1, so 0 is refused before the subtraction could wrap.
  if (number == 0 || number > m_units.size()) return nullptr;
  return m_units[number - 1].get();
}

bool Interface1::IsImageInUse(std::uint32_t unit, const DataSource& image) const {
  if (image.kind != DataSource::Kind::file && image.kind != DataSource::Kind::zip_member) return false;
  for (std::uint32_t number = 1; number <= m_units.size(); ++number) {
    // The target's own cartridge does not count, so an image may be inserted again where it
    // already is.
    if (number == unit) continue;
    const MicrodriveUnit* other = GetUnit(number);
    if (!other || !other->IsFrom(image.path)) continue;
    // The same archive holds different members.
    if (image.kind == DataSource::Kind::zip_member &&
        (other->GetSource()->kind != DataSource::Kind::zip_member || other->GetSource()->member != image.member))
      continue;
    return true;
  }
  return false;
}

Status Interface1::InsertCartridge(std::uint32_t unit, std::shared_ptr<DataSource> image, bool writeProtect) {
  MicrodriveUnit* target = GetUnit(unit);
  if (!target || !image) return Status::bad_param;
  // A motor running in any unit blocks the insertion, not just one in the target. The image is
  // handed over only after all checks, as IsImageInUse still reads it.
  if (IsAnyMotorRunning()) return Status::device_busy;
  if (IsImageInUse(unit, *image)) return Status::in_use;
  return target->InsertCartridge(std::move(image), writeProtect);
}

void Interface1::NotifyMicrodrive(std::uint32_t event, std::int64_t value) {
  machine->GetHost().NotifyObservers(event, value);
}

void Interface1::TellUser(const std::string& text, bool error) {
  machine->GetHost().MessageForUser(text, error ? MessageStyle::error : MessageStyle::warning, 0);
}

void Interface1::TellLostChanges(const std::string& text) { machine->GetHost().ReportLostChanges(text); }

bool Interface1::IsAnyMotorRunning() const {
  for (const auto& unit : m_units)
    if (unit && unit->IsMotorOn()) return true;
  return false;
}

Status Interface1::TypeText(const std::string& text, bool withEnter) { return machine->KeyboardAssist(text, withEnter); }

Status Interface1::SpoolCommandLines(const std::vector<std::string>& lines) {
  return machine->SpoolLines(lines, true);
}

int Interface1::GetLogLevel() const { return machine->Settings().ZXInterface1LogLevel; }

std::unique_ptr<Peripheral> MakeInterface1(Machine& machine, PeripheralType type, const std::optional<int>& parameter) {
  if (type != PeripheralType::zx_if1) return nullptr;
  const int count = parameter.value_or(machine.Settings().IF1Microdrives);
  // A negative count becomes one more than the maximum, which SetMicrodriveCount refuses, so no
  // unit is created for it. An explicit parameter takes precedence over the setting.
  return std::make_unique<Interface1>(machine, count < 0 ? Interface1::kMaxUnits + 1 : static_cast<std::uint32_t>(count));
}
