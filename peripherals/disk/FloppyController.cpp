/*
 * Emulates the disk controller of the +3 as a state machine of standby, command, execution and
 * result phases. WriteData gathers command bytes until the command has its full length, then
 * ExecuteCommand dispatches it. Sector data and result bytes both reach the CPU through
 * outputBytes_ and ReadData, while data for writes, scans and formatting collects in inputBytes_.
 * The handlers share the current sector ID, the three status bytes and the selected unit and head,
 * which CommonStart prepares and the End functions turn into a result. Stepping and overruns
 * depend on time and advance in Update, so seeks go on after the controller is back in standby.
 */
#include "peripherals/disk/FloppyController.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/ObserverEvents.h"
#include "z80/Z80.h"

namespace {

constexpr const char* kTag = "[FDC ] ";

// Main status register bits.
constexpr std::uint8_t kRQM = 0x80;
// Set together with kRQM when a byte waits in outputBytes_; kRQM alone asks the CPU for a byte.
constexpr std::uint8_t kDIO = 0x40;
constexpr std::uint8_t kEXM = 0x20;
// Held in busyBit_ from the first command byte until EnterStandby(true) clears it.
constexpr std::uint8_t kCB = 0x10;

// Status register bits.
constexpr std::uint8_t kST0Abnormal = 0x40;
// Also set for a write-protected disk, because IsAbnormal tests this bit and so marks the result
// as abnormal.
constexpr std::uint8_t kST0NotReady = 0x08;
// The usual end of a complete transfer: reaching EOT reports this bit even when the sectors were
// read or written without trouble.
constexpr std::uint8_t kST1EndOfCylinder = 0x80;
constexpr std::uint8_t kST1Overrun = 0x10;
constexpr std::uint8_t kST1NoData = 0x04;
constexpr std::uint8_t kST1NotWritable = 0x02;
constexpr std::uint8_t kST1MissingAddress = 0x01;
// Says that a sector has the deleted data mark. IsAbnormal leaves it out, so meeting such a sector
// is not an error in itself.
constexpr std::uint8_t kST2ControlMark = 0x40;
constexpr std::uint8_t kST2DataError = 0x20;
constexpr std::uint8_t kST2WrongCylinder = 0x10;
constexpr std::uint8_t kST2ScanHit = 0x08;
constexpr std::uint8_t kST2ScanNotSatisfied = 0x04;
constexpr std::uint8_t kST2BadCylinder = 0x02;

// Step time before the first Specify: that of SRT 0xA (6 ms), the value the
// +3's own Specify sets.
constexpr std::uint64_t kDefaultSRT = 0xA;

// Read A Track and the sector searches of the reads advance at least one
// sector per turn of their loops; this bounds them whatever the command asks.
constexpr int kMaxSectorsPerCommand = 1024;

std::string Hex2(std::uint8_t value, bool upper) {
  char text[3];
  std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", value);
  return text;
}

std::string HexLower(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += Hex2(byte, true);
  return text;
}

std::string Flag(bool value) { return value ? "true" : "false"; }

// The file a data source reads (the archive for a member); empty for memory.
std::filesystem::path SourceFile(const DataSource& source) {
  // For a zip member the path is that of the archive, so InsertDisk treats two members of one
  // archive as the same file.
  if (source.kind != DataSource::Kind::file && source.kind != DataSource::Kind::zip_member) return {};
  return source.path;
}

}  // namespace

// Runs at construction and at each frame end, so a changed setting takes effect while the machine
// runs. A negative setting counts as 0; without the clamp it would become a huge unsigned level.
void FloppyController::UpdateLogLevel() {
  logLevel_ = static_cast<std::uint32_t>(std::max(0, machine_.Settings().FloppyLogLevel));
  for (FloppyDrive& unit : units_) unit.logLevel = static_cast<std::int32_t>(logLevel_);
}

// The mask keeps two bits, and the number of wired units is the mask plus one: 1 gives two units
// and 3 gives four.
FloppyController::FloppyController(Machine& machine, std::uint8_t unitMask)
    : machine_(machine),
      unitMask_(static_cast<std::uint8_t>(unitMask & 3)),
      unitsWired_(static_cast<std::uint8_t>((unitMask & 3) + 1)) {
  // Comes first because EnterStandby, called below, already asks for the log level.
  UpdateLogLevel();
  for (std::size_t index = 0; index < units_.size(); ++index) units_[index].unitNumber = static_cast<std::uint8_t>(index);
  // With a 3,500,000 Hz clock this is 3,500,000 * 6 / 1000 = 21,000 T-states per step. The minimum
  // of 1 matters to the stepping loop in Update, which would not get nearer its end with a step
  // time of 0.
  stepTime_ = std::max<std::uint64_t>(1, std::uint64_t{machine_.GetTiming().clockHz} * (16 - kDefaultSRT) / 1000);
  // The overrun clocks restart whenever a transfer makes data available.
  lastReadTime_ = lastWriteTime_ = Now();
  EnterStandby(true);
}

FloppyController::~FloppyController() {
  for (FloppyDrive& unit : units_) {
    if (!unit.present) continue;
    const bool hadDisk = unit.image.IsInserted();
    unit.image.Clear();
    if (hadDisk) {
      unit.headPosition = 0;
      unit.sectorIndex = 0;
      unit.overIndexHole = true;
    }
  }
}

std::uint64_t FloppyController::Now() const { return machine_.GetTotalTStates(); }

// Does no filtering of its own: callers test Logging(n) first, which also spares them building the
// text.
void FloppyController::Log(const std::string& text) const { GlimmyLog::Instance().Log(0, kTag + text); }

std::string FloppyController::FormatCHRN() const {
  return "C: " + std::to_string(currentId_[0]) + ", H: " + std::to_string(currentId_[1]) +
         ", R: " + std::to_string(currentId_[2]) + ", N: " + std::to_string(currentId_[3]);
}

bool FloppyController::IsUnitSeeking(const FloppyDrive& unit) const {
  return unit.activity == FloppyDrive::Activity::seeking || unit.activity == FloppyDrive::Activity::recalibrating;
}

bool FloppyController::AnyUnitSeeking() const {
  return std::any_of(units_.begin(), units_.end(), [this](const FloppyDrive& unit) { return IsUnitSeeking(unit); });
}

// N 2 gives 512 bytes and N 8 gives 32,768. Larger values of N are held at 8, since N comes
// straight from the command and a shift by 32 or more would be undefined.
std::uint32_t FloppyController::SectorBytes(std::uint8_t n) const {
  return 128u << std::min<std::uint8_t>(n, 8);
}

// The masks leave out bits that are not errors: in ST2 the deleted data mark (0x40) and the scan
// hit (0x08). In ST0 they test not ready (0x08) and 0x10. The End functions call this before they
// add the bit for the reason the command ended.
bool FloppyController::IsAbnormal() const {
  return (st1_ & 0xB7) != 0 || (st2_ & 0x37) != 0 || (st0_ & 0x18) != 0;
}

// Sent for reads and scans as well as for writes, despite the event's name. The unit is folded by
// the mask: with mask 1, unit 2 is reported as 0.
void FloppyController::NotifySectorAccess() {
  machine_.GetHost().NotifyObservers(static_cast<std::uint32_t>(ObserverEvent::DiskWritten), us_ & unitMask_);
}

// Bit 6 of the command byte selects double density, where bytes come faster. The limit is kept in
// T-states: with a 3,500,000 Hz clock, 26 microseconds are 91 T-states.
void FloppyController::SetByteTimeLimit() {
  const std::uint64_t microseconds = (commandBytes_[0] & 0x40) ? 26 : 54;
  byteTimeLimit_ = microseconds * machine_.GetTiming().clockHz / 1000000;
}

// ---- Registers ----

std::uint8_t FloppyController::ReadMainStatus() {
  // Without seeking units the value is 0x80 in idle standby, 0x90 between command bytes, 0xF0 when
  // a sector byte waits, 0xB0 when a data byte is wanted (both without DMA) and 0xD0 in the result
  // phase.
  std::uint8_t value = busyBit_;
  for (const FloppyDrive& unit : units_) {
    // Units have their own bits from bit 0 up. They stay set after a seek ends, until
    // SenseInterruptStatus clears them.
    if (unit.busy) value |= static_cast<std::uint8_t>(1u << unit.unitNumber);
  }
  if (phase_ == Phase::standby) {
    value |= kRQM;
  } else if (phase_ == Phase::command && commandBytes_.size() < expectedCommandLength_) {
    value |= kRQM;
  } else {
    if (phase_ == Phase::execution && !dmaMode_) value |= kEXM;
    // Wanted input is tested before waiting output, so a command that ends with part of its input
    // received must set expectedInput_ to 0; otherwise the CPU would be asked for more data
    // instead of being offered the result.
    if (expectedInput_ != 0 && inputBytes_.size() < expectedInput_) {
      value |= kRQM;
    } else if (outputPosition_ < outputBytes_.size()) {
      value |= kRQM | kDIO;
    }
  }
  if (Logging(4)) {
    Log("Client is reading status register: 0x" + HexLower(value) + " from address 0x" +
        HexLower(machine_.GetZ80().pc));
  }
  return value;
}

// Hands out one byte of sector data or of the result, and 0xFF when there is nothing to read.
// Reading the last byte of a sector moves the command on within the same call, so the next sector
// or the result is ready before the CPU looks at the status again.
std::uint8_t FloppyController::ReadData() {
  lastReadTime_ = Now();
  std::uint8_t value = 0xFF;
  const bool reading = commandCode_ == kReadData || commandCode_ == kReadDeletedData || commandCode_ == kReadTrack;
  if (phase_ == Phase::execution && reading) {
    if (outputPosition_ < outputBytes_.size()) {
      // The byte is taken out before anything advances, because loading the next sector or ending
      // the command replaces outputBytes_.
      value = outputBytes_[outputPosition_++];
      if (outputPosition_ == outputBytes_.size()) {
        outputBytes_.clear();
        outputPosition_ = 0;
        if (commandCode_ == kReadTrack) {
          AdvanceReadTrack();
        } else if (AdvanceAfterSector(Ending::read)) {
          ReadNextSector();
        }
      }
    }
  } else if (phase_ == Phase::result) {
    if (outputPosition_ < outputBytes_.size()) {
      value = outputBytes_[outputPosition_++];
      if (outputPosition_ == outputBytes_.size()) {
        if (Logging(3)) Log("All data for client now read (final byte read shown below)");
        // The last result byte frees the controller. Until a program has read the whole result,
        // new command bytes are not accepted.
        EnterStandby(true);
      }
    }
  }
  if (Logging(4)) {
    Log("Client is reading data byte of 0x" + Hex2(value, false) + " from address 0x" +
        HexLower(machine_.GetZ80().pc));
  }
  return value;
}

// Takes command bytes in standby and the command phase, and data bytes while a handler expects
// input. A byte written at any other time, such as during the result phase, is dropped.
void FloppyController::WriteData(std::uint8_t value) {
  if (Logging(3)) Log("Write data register: " + Hex2(value, false));
  if (phase_ == Phase::standby ||
      (phase_ == Phase::command && commandBytes_.size() < expectedCommandLength_)) {
    if (commandBytes_.empty()) {
      // The low five bits are the command and the upper three are options, which later code reads
      // from commandBytes_[0]: 0x80 multi-track, 0x40 double density, 0x20 skip. For 0x46 the code
      // is 6 and the double density bit stays available there.
      commandCode_ = value & 0x1F;
      expectedCommandLength_ = GetCommandLength(commandCode_);
      if (expectedCommandLength_ == 0) {
        IssueInvalidCommand();
        return;
      }
      phase_ = Phase::command;
      busyBit_ = kCB;
      commandBytes_.push_back(value);
      if (Logging(1)) {
        Log("Accepting command #" + std::to_string(commandCode_) + " (" + GetCommandName(commandCode_) +
            ") with expected data size of " + std::to_string(expectedCommandLength_));
      }
    } else {
      if (Logging(3)) Log("Accepting data register write of 0x" + Hex2(value, false));
      commandBytes_.push_back(value);
    }
    // Tested after the first byte too, since Sense Interrupt Status is a single byte long and has
    // to run at once.
    if (commandBytes_.size() == expectedCommandLength_) ExecuteCommand();
    return;
  }
  // An expectedInput_ of 0 means that no data is wanted. Once a batch is complete, further bytes
  // are refused until a handler calls ExpectInput again.
  if (expectedInput_ != 0 && inputBytes_.size() < expectedInput_) {
    switch (commandCode_) {
      case kFormatTrack: FormatIdByte(value); return;
      case kWriteData:
      case kWriteDeletedData: WriteSectorByte(value); return;
      case kScanEqual:
      case kScanLowOrEqual:
      case kScanHighOrEqual: ScanByte(value); return;
      default: return;
    }
  }
  if (Logging(1)) Log("Not accepting data reg write");
}

// One motor state serves all the units, and switching it can raise a ready interrupt for each unit
// that holds a disk.
void FloppyController::SetMotor(bool on) {
  if (Logging(1)) Log(on ? "Powered on" : "Powered off");
  motorOn_ = on;
  UpdateDriveReadyStates();
}

// Refused while a command is under way, while the drive is active or while the motor is on, so a
// disk cannot change under a running transfer or seek.
Status FloppyController::InsertDisk(std::uint8_t unit, std::shared_ptr<DataSource> source) {
  if (unit > 3) return Status::bad_param;
  if (phase_ != Phase::standby) return Status::device_busy;
  FloppyDrive& drive = units_[unit];
  if (!drive.present) return Status::not_found;
  if (drive.activity != FloppyDrive::Activity::idle || motorOn_) return Status::device_busy;
  if (!source) return Status::bad_param;
  // The same file in two drives would be written back twice: refused.
  const std::filesystem::path file = SourceFile(*source);
  // A source without a file, such as an image in memory, cannot clash with another drive and skips
  // the check.
  if (!file.empty()) {
    for (const FloppyDrive& other : units_) {
      if (other.unitNumber == unit || !other.present || !other.image.IsInserted()) continue;
      const std::shared_ptr<DataSource>& held = other.image.GetSource();
      if (!held) continue;
      const std::filesystem::path heldFile = SourceFile(*held);
      std::error_code error;
      // Compares the files themselves, so two different paths to one file still match. The
      // error_code form does not throw for a file system error, and a comparison that fails counts
      // as no match.
      if (!heldFile.empty() && std::filesystem::equivalent(heldFile, file, error) && !error) return Status::in_use;
    }
  }
  const Status status = drive.image.Load(source);
  if (status != Status::ok) return status;
  drive.LogState();
  machine_.GetHost().NotifyObservers(static_cast<std::uint32_t>(ObserverEvent::DiskInsertedOrEjected), unit);
  return Status::ok;
}

// The ready states are refreshed here in standby only, so the end of a frame does not raise a
// ready interrupt in the middle of a command. Update runs in every phase, because overruns happen
// during execution.
void FloppyController::OnFrameEnd() {
  UpdateLogLevel();
  if (phase_ == Phase::standby) UpdateDriveReadyStates();
  Update(Now());
}

// Catches up with the time passed since the last call, so one call may make several head steps. It
// also ends transfers whose next byte the CPU did not fetch or supply in time.
void FloppyController::Update(std::uint64_t now) {
  for (FloppyDrive& unit : units_) {
    switch (unit.activity) {
      case FloppyDrive::Activity::recalibrating:
      case FloppyDrive::Activity::seeking: {
        // The times are unsigned; without the comparison, a start time later than now would give
        // an enormous elapsed time.
        std::uint64_t elapsed = now > unit.lastStepTime ? now - unit.lastStepTime : 0;
        // Arrival is tested before each step, so noticing it takes one more step time. A seek from
        // track 0 to 2 steps after one and two step times and completes after three; a seek to the
        // current track completes after one.
        while (elapsed >= stepTime_) {
          if (unit.activity == FloppyDrive::Activity::recalibrating) {
            // Recalibration ends by the real head position, not by pcn, so it works even when the
            // controller's count and the head have drifted apart.
            if (unit.headPosition == 0) {
              unit.pcn = 0;
              CompleteSeek(unit);
              break;
            }
            if (unit.stepCount > kMaxRecalibrateSteps) {
              // 0x70 combines abnormal end (0x40), seek end (0x20) and equipment check (0x10): the
              // head did not reach track 0 within the allowed steps.
              unit.seekStatus = static_cast<std::uint8_t>(unit.unitNumber | 0x70);
              unit.interruptPending = true;
              unit.activity = FloppyDrive::Activity::idle;
              if (Logging(1)) {
                Log("Unit " + std::to_string(unit.unitNumber) + " abandoning recalibration after " +
                    std::to_string(unit.stepCount) + " steps");
              }
              break;
            }
          } else if (unit.pcn == unit.ncn) {
            CompleteSeek(unit);
            break;
          }
          // The controller's count and the head move separately. At either end of its travel the
          // head stays put while pcn goes on, so a seek beyond the last track completes with pcn
          // at the target and the head at maxHeadPosition. While recalibrating, ncn is 0, so this
          // branch is taken on every step.
          if (unit.pcn >= unit.ncn) {
            if (unit.headPosition > 0) --unit.headPosition;
            --unit.pcn;
          } else {
            if (unit.headPosition < unit.maxHeadPosition) ++unit.headPosition;
            ++unit.pcn;
          }
          ++unit.stepCount;
          if (Logging(3)) {
            Log("Unit " + std::to_string(unit.unitNumber) + " step #" + std::to_string(unit.stepCount) + " to PCN " +
                std::to_string(unit.pcn) + " (actual headpos " + std::to_string(unit.headPosition) + ") -> " +
                std::to_string(unit.ncn));
          }
          // Advances by exactly one step time instead of jumping to now, so the remainder counts
          // towards the next step and the pace does not depend on how often Update is called.
          unit.lastStepTime += stepTime_;
          elapsed -= stepTime_;
        }
        break;
      }
      case FloppyDrive::Activity::reading:
        // Counts only while a byte waits. The clock restarts with each read of the data register
        // and with each newly loaded sector.
        if (phase_ == Phase::execution && outputPosition_ < outputBytes_.size() && now > lastReadTime_ &&
            now - lastReadTime_ > byteTimeLimit_) {
          if (commandCode_ == kReadTrack) {
            EndReadTrack(kST1Overrun);
          } else {
            EndDataCommand(Ending::read, kST1Overrun);
          }
        }
        break;
      case FloppyDrive::Activity::writing:
        // Covers Format Track and the scans as well as the writes, because ExpectInput gives all
        // of them this activity.
        if (phase_ == Phase::execution && now > lastWriteTime_ && now - lastWriteTime_ > byteTimeLimit_) {
          EndDataCommand(Ending::write, kST1Overrun);
        }
        break;
      case FloppyDrive::Activity::idle:
        break;
    }
  }
}

// A unit is ready when the motor runs and a disk is in a drive that is present. A change in either
// direction raises the same interrupt status, 0xC0 plus the unit number, which the program
// collects with Sense Interrupt Status.
void FloppyController::UpdateDriveReadyStates() {
  for (FloppyDrive& unit : units_) {
    const bool ready = motorOn_ && unit.present && unit.image.IsInserted();
    if (ready == unit.ready) continue;
    unit.ready = ready;
    unit.interruptPending = true;
    unit.seekStatus = static_cast<std::uint8_t>(unit.unitNumber | 0xC0);
    if (Logging(1)) Log("Unit " + std::to_string(unit.unitNumber) + " has a new ready state of " + Flag(ready));
  }
}

// Abandons the current command and any seeks. Head positions, disks, motor state and the settings
// from Specify stay as they are.
void FloppyController::Reset() {
  for (FloppyDrive& unit : units_) {
    unit.activity = FloppyDrive::Activity::idle;
    unit.busy = false;
    unit.interruptPending = false;
  }
  st0_ = st1_ = st2_ = 0;
  stopAfterSector_ = false;
  EnterStandby(true);
}

void FloppyController::DumpDrives(std::vector<std::string>& lines) const {
  for (const FloppyDrive& unit : units_) {
    if (unit.present) unit.DumpState(lines);
  }
}

const char* FloppyController::GetCommandName(std::uint8_t code) {
  switch (code) {
    case kReadTrack: return "Read A Track";
    case kSpecify: return "Specify";
    case kSenseDriveStatus: return "Sense Drive Status";
    case kWriteData: return "Write Data";
    case kReadData: return "Read Data";
    case kRecalibrate: return "Recalibrate";
    case kSenseInterruptStatus: return "Sense Interrupt Status";
    case kWriteDeletedData: return "Write Deleted Data";
    case kReadId: return "Read ID";
    case kReadDeletedData: return "Read Deleted Data";
    case kFormatTrack: return "Format Track";
    case kSeek: return "Seek";
    case kScanEqual: return "Scan Equal";
    case kScanLowOrEqual: return "Scan Low Or Equal";
    case kScanHighOrEqual: return "Scan High Or Equal";
    default: return "Invalid";
  }
}

// The length counts the command byte itself, and 0 marks an unknown command. In the nine-byte
// commands, byte 1 holds head and unit, bytes 2 to 5 are C, H, R and N, byte 6 is EOT and byte 8
// is DTL; the handlers rely on these positions and do not check the size again.
std::uint32_t FloppyController::GetCommandLength(std::uint8_t code) {
  switch (code & 0x1F) {
    case kReadTrack:
    case kWriteData:
    case kReadData:
    case kWriteDeletedData:
    case kReadDeletedData:
    case kScanEqual:
    case kScanLowOrEqual:
    case kScanHighOrEqual: return 9;
    case kSpecify:
    case kSeek: return 3;
    case kSenseDriveStatus:
    case kRecalibrate:
    case kReadId: return 2;
    case kSenseInterruptStatus: return 1;
    case kFormatTrack: return 6;
    default: return 0;
  }
}

// ---- Phases ----

void FloppyController::EnterStandby(bool clearBusy) {
  // False is passed only for a seek that could not start, which leaves the busy bit set.
  if (clearBusy) busyBit_ = 0;
  phase_ = Phase::standby;
  commandCode_ = 0;
  // An empty commandBytes_ is how WriteData knows that the next byte starts a command. Callers
  // must be done with the old command bytes and with any output before they come here.
  commandBytes_.clear();
  outputBytes_.clear();
  inputBytes_.clear();
  outputPosition_ = 0;
  expectedInput_ = 0;
  if (Logging(1)) Log("Entered standby");
}

// The caller fills outputBytes_ first; ReadData then hands the bytes out and returns to standby
// after the last one.
void FloppyController::EnterResultPhase() {
  outputPosition_ = 0;
  phase_ = Phase::result;
  if (Logging(2)) {
    Log("Result bytes: " + HexBytes(outputBytes_) + ". Bytes read from disk: " + std::to_string(bytesRead_) +
        " (0x" + HexLower(bytesRead_) + "). Bytes written to disk: " + std::to_string(bytesWritten_) + " (0x" +
        HexLower(bytesWritten_) + ")");
  }
}

void FloppyController::SetResult(std::uint8_t st0, std::uint8_t st1, std::uint8_t st2, const SectorID& id) {
  outputBytes_ = {st0, st1, st2, id[0], id[1], id[2], id[3]};
  EnterResultPhase();
}

// Answers with the single byte 0x80, which the program must read before the next command. It
// serves unknown codes, data commands given during a seek and Sense Interrupt Status with nothing
// pending. The busy bit is set here because an unknown code gets here before WriteData would set
// it.
void FloppyController::IssueInvalidCommand() {
  busyBit_ = kCB;
  outputBytes_ = {0x80};
  EnterResultPhase();
  if (Logging(1)) Log("Issuing invalid command response");
}

void FloppyController::ExecuteCommand() {
  if (Logging(2)) Log(std::string(GetCommandName(commandCode_)) + " command bytes: " + HexBytes(commandBytes_));
  // Set before the dispatch, since handlers may move on at once to the result phase or back to
  // standby.
  phase_ = Phase::execution;
  stopAfterSector_ = false;
  hd_ = 0;
  bytesRead_ = 0;
  bytesWritten_ = 0;
  switch (commandCode_) {
    case kReadTrack: StartReadTrack(); break;
    case kSpecify: {
      // The step time is 16 minus the upper four bits, in milliseconds: 0xF gives 1 ms, 0xA gives
      // 6 ms and 0 gives 16 ms.
      const std::uint64_t srt = commandBytes_[1] >> 4;
      stepTime_ = std::max<std::uint64_t>(1, std::uint64_t{machine_.GetTiming().clockHz} * (16 - srt) / 1000);
      // Bit 0 set means transfers without DMA; ReadMainStatus shows the execution bit only in that
      // mode.
      dmaMode_ = (commandBytes_[2] & 1) == 0;
      EnterStandby(true);
      break;
    }
    case kSenseDriveStatus: SenseDriveStatus(); break;
    case kWriteData:
    case kWriteDeletedData: StartWriteData(); break;
    case kReadData:
    case kReadDeletedData: StartReadData(); break;
    case kRecalibrate: {
      us_ = commandBytes_[1] & 3;
      hd_ = (commandBytes_[1] >> 2) & 1;
      // Both the count and the target become 0, so these two say nothing about arrival; Update
      // watches the head position instead.
      Unit().pcn = 0;
      StartSeek(Unit(), FloppyDrive::Activity::recalibrating, 0);
      break;
    }
    case kSenseInterruptStatus: SenseInterruptStatus(); break;
    case kReadId: ReadId(); break;
    case kFormatTrack: StartFormatTrack(); break;
    case kSeek: {
      us_ = commandBytes_[1] & 3;
      hd_ = (commandBytes_[1] >> 2) & 1;
      if (Logging(2)) {
        Log("Received command to seek to track " + std::to_string(commandBytes_[2]) + " (currently at track " +
            std::to_string(Unit().ncn) + ")");
      }
      StartSeek(Unit(), FloppyDrive::Activity::seeking, commandBytes_[2]);
      break;
    }
    case kScanEqual:
    case kScanLowOrEqual:
    case kScanHighOrEqual: StartScan(); break;
    default: IssueInvalidCommand(); break;
  }
}

// ---- Seeks and interrupts ----

void FloppyController::StartSeek(FloppyDrive& unit, FloppyDrive::Activity activity, std::uint8_t target) {
  // A seek only gets started here, and the controller returns to standby so that other units can
  // seek at the same time. Update makes the steps. The unit's busy bit remains until the program
  // asks for the interrupt status. A drive without a disk can seek too.
  if (unit.present && motorOn_) {
    unit.activity = activity;
    unit.ncn = target;
    unit.stepCount = 0;
    unit.lastStepTime = Now();
    unit.busy = true;
    if (Logging(2)) Log("Issued seek to track " + std::to_string(unit.ncn));
    EnterStandby(true);
    return;
  }
  if (Logging(1)) {
    Log("Seek failed due to one of following being false: floppy present: " + Flag(unit.present) +
        ", power on: " + Flag(motorOn_));
  }
  // 0x68 combines abnormal end (0x40), seek end (0x20) and not ready (0x08). A failed seek is
  // reported through the interrupt just like a finished one.
  unit.seekStatus = static_cast<std::uint8_t>(0x68 | unit.unitNumber);
  unit.interruptPending = true;
  EnterStandby(false);
}

// Leaves unit.busy set: SenseInterruptStatus clears it when the program acknowledges the seek.
void FloppyController::CompleteSeek(FloppyDrive& unit) {
  unit.seekStatus = static_cast<std::uint8_t>(unit.unitNumber | 0x20);
  unit.interruptPending = true;
  unit.activity = FloppyDrive::Activity::idle;
  if (Logging(2)) Log("Unit " + std::to_string(unit.unitNumber) + " has reached track " + std::to_string(unit.ncn));
}

// Reports one interrupt per command, lowest unit first, so after two seeks a program has to ask
// twice. A seek of unit 0 that ended at track 5 gives 0x20 and 5. With nothing pending the answer
// is the invalid command byte 0x80.
void FloppyController::SenseInterruptStatus() {
  for (FloppyDrive& unit : units_) {
    // A unit still stepping keeps its busy bit until its seek ends.
    if (!IsUnitSeeking(unit)) unit.busy = false;
    if (unit.interruptPending) {
      unit.interruptPending = false;
      outputBytes_ = {unit.seekStatus, unit.pcn};
      EnterResultPhase();
      return;
    }
  }
  IssueInvalidCommand();
}

void FloppyController::SenseDriveStatus() {
  us_ = commandBytes_[1] & 3;
  hd_ = (commandBytes_[1] >> 2) & 1;
  if (Logging(2)) Log("Sensing drive status of unit " + std::to_string(us_));
  const FloppyDrive& unit = Unit();
  // The bits are write protection (0x40), ready (0x20), head at track 0 (0x10) and two sides
  // (0x08), the last taken from the disk. A writable single-sided disk with the motor on and the
  // head at track 0 gives 0x30.
  std::uint8_t st3 = 0;
  if (unit.present) {
    if (unit.image.IsWriteProtected() || unit.image.IsLocked()) st3 |= 0x40;
    if (motorOn_ && unit.image.IsInserted()) st3 |= 0x20;
    if (unit.headPosition == 0) st3 |= 0x10;
    if (unit.image.GetSideCount() == 2) st3 |= 0x08;
  }
  outputBytes_ = {st3};
  EnterResultPhase();
}

// ---- Data commands ----

bool FloppyController::CommonStart(bool setCHRN, bool& ready) {
  // A false return means that the command has already been answered and the caller must stop at
  // once. A true return with ready false leaves ST0 as not ready, and the caller ends the command
  // in its own way.
  ready = false;
  if (AnyUnitSeeking()) {
    IssueInvalidCommand();
    return false;
  }
  us_ = commandBytes_[1] & 3;
  hd_ = (commandBytes_[1] >> 2) & 1;
  FloppyDrive& unit = Unit();
  unit.seekStatus = 0;
  st0_ = st1_ = st2_ = 0;
  // Elements 4 and 5 of a sector ID hold its ST1 and ST2 bytes, which the command does not supply.
  currentId_[4] = currentId_[5] = 0;
  // Needs at least six command bytes. Read ID has two and therefore passes false; Format Track has
  // exactly six.
  if (setCHRN) std::copy(commandBytes_.begin() + 2, commandBytes_.begin() + 6, currentId_.begin());
  ready = unit.present && unit.image.IsInserted();
  if (!ready) st0_ = kST0NotReady;
  const bool scan = commandCode_ == kScanEqual || commandCode_ == kScanLowOrEqual || commandCode_ == kScanHighOrEqual;
  if (!scan) SetByteTimeLimit();
  return true;
}

// Turns the disk from where it stands until an ID matches the requested C, H, R and N, or
// TurnToNextSector gives up. On failure the reason is left in ST1 and ST2: no address at all, or
// addresses but not the wanted one. A match leaves the ID in lastSectorId_.
bool FloppyController::FindSector() {
  FloppyDrive& unit = Unit();
  // Assumes that no address will be found and takes that back as soon as one passes. Other ST1
  // bits from earlier sectors of the same command are kept.
  st1_ = static_cast<std::uint8_t>((st1_ & ~kST1NoData) | kST1MissingAddress);
  unit.currentHead = hd_;
  // The +3's disks are double density: nothing passes in single density.
  if ((commandBytes_[0] & 0x40) == 0) return false;
  int holes = 0;
  bool anyPassed = false;
  SectorID id{};
  while (unit.TurnToNextSector(id, holes)) {
    anyPassed = true;
    st1_ &= static_cast<std::uint8_t>(~kST1MissingAddress);
    lastSectorId_ = id;
    if (id[2] == currentId_[2]) {
      // The right R with another C ends the search at once as a wrong cylinder. A different H or N
      // does not: the search goes on, and if nothing else matches it ends with no data.
      if (id[0] != currentId_[0]) {
        st1_ |= kST1NoData;
        st2_ |= kST2WrongCylinder;
        if (id[0] == 0xFF) st2_ |= kST2BadCylinder;
        return false;
      }
      if (id[1] == currentId_[1] && id[3] == currentId_[3]) return true;
    }
  }
  if (anyPassed) st1_ |= kST1NoData;
  return false;
}

// Copies the data out and selects the next stored copy, so weak sectors change between reads. It
// does not add to bytesRead_; the callers do that once they know the final length.
void FloppyController::LoadSectorOutput(DiskSector& sector) {
  const std::span<const std::uint8_t> data = sector.ReadCopy();
  outputBytes_.assign(data.begin(), data.end());
  sector.lastAccessTime = Now();
  sector.accessed = true;
  sector.lastAccessWasWrite = false;
  NotifySectorAccess();
  if (Logging(3)) LogSectorData();
}

void FloppyController::LogSectorData() const {
  Log("Sector read bytes below. Bytes read from disk: " + std::to_string(bytesRead_) + " (0x" +
      HexLower(bytesRead_) + ")");
  Log("  CHRN: " + FormatCHRN());
  for (std::size_t offset = 0; offset < outputBytes_.size(); offset += 16) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "   +%5zu  ", offset);
    std::string line = prefix;
    const std::size_t end = std::min(outputBytes_.size(), offset + 16);
    for (std::size_t index = offset; index < end; ++index) line += Hex2(outputBytes_[index], true);
    Log(line);
  }
  Log("== End of sector data ==");
}

void FloppyController::StartReadData() {
  bool ready = false;
  if (!CommonStart(true, ready)) return;
  if (!ready) {
    EndDataCommand(Ending::read, 0);
    return;
  }
  // From here on Update watches this transfer for overruns.
  Unit().activity = FloppyDrive::Activity::reading;
  if (Logging(2)) {
    Log(std::string(commandCode_ == kReadDeletedData ? "Starting READ DATA DELETED. CHRN: " : "Starting READ DATA. CHRN: ") +
        FormatCHRN() + ". EOT: " + std::to_string(commandBytes_[6]));
  }
  ReadNextSector();
}

// Finds the sector named by currentId_ and fills outputBytes_ with it, passing over sectors with
// the other data mark when the skip bit is set. It returns with bytes waiting or with the command
// ended.
void FloppyController::ReadNextSector() {
  FloppyDrive& unit = Unit();
  const bool skip = (commandBytes_[0] & 0x20) != 0;
  for (int count = 0; count < kMaxSectorsPerCommand; ++count) {
    if (!FindSector()) {
      EndDataCommand(Ending::read, 0);
      return;
    }
    // Flipping the mark for Read Deleted Data makes the bit mean "not the kind asked for" in both
    // commands. A normal sector then gives 0x00 ^ 0x40 = 0x40, and a deleted one gives 0.
    const std::uint8_t st2 =
        commandCode_ == kReadDeletedData ? static_cast<std::uint8_t>(lastSectorId_[5] ^ kST2ControlMark) : lastSectorId_[5];
    // Errors stored with a sector add up over the whole command and show in the result; they do
    // not keep its data from being transferred.
    st1_ |= lastSectorId_[4];
    st2_ |= st2;
    if ((st2 & kST2ControlMark) != 0) {
      if (!skip) {
        // The sector with the other data mark is the last one transferred.
        stopAfterSector_ = true;
      } else {
        // Skipped: the search goes on with the next sector number, and the
        // sector itself is not transferred.
        if (!AdvanceAfterSector(Ending::read)) return;
        continue;
      }
    }
    outputPosition_ = 0;
    outputBytes_.clear();
    if (DiskTrack* track = unit.image.FindTrack(unit.headPosition, unit.currentHead)) {
      if (DiskSector* sector = DiskImage::FindSector(*track, currentId_[2])) LoadSectorOutput(*sector);
    }
    // With N 0 the length is DTL, so a DTL of 64 delivers 64 bytes: longer data is cut and shorter
    // data is filled with zeros. A DTL of 0 leaves nothing for the CPU to fetch, so the command
    // ends instead of waiting.
    if (currentId_[3] == 0) {
      outputBytes_.resize(commandBytes_[8]);
      if (outputBytes_.empty()) {
        EndDataCommand(Ending::read, kST1EndOfCylinder);
        return;
      }
    } else if (outputBytes_.empty()) {
      // A sector stored without data still gives the CPU a whole sector.
      outputBytes_.resize(SectorBytes(currentId_[3]));
    }
    bytesRead_ += outputBytes_.size();
    // The CPU has the byte time from the moment this sector's data is there.
    lastReadTime_ = Now();
    return;
  }
  EndDataCommand(Ending::read, kST1EndOfCylinder);
}

// Chooses the sector that follows a finished one, or ends the command and returns false. With EOT
// 9, sector 8 leads to 9. After 9 the command ends, unless the multi-track bit is set and H was 0:
// then it goes on at sector 1 of the other head. The callers must not touch the transfer after
// false, since the result is already in place.
bool FloppyController::AdvanceAfterSector(Ending ending) {
  std::uint8_t& h = currentId_[1];
  std::uint8_t& r = currentId_[2];
  // Tested before EOT, so a sector with the other data mark, or a scan hit, ends the command
  // wherever it occurs.
  if (stopAfterSector_) {
    EndDataCommand(ending, kST1EndOfCylinder);
    return false;
  }
  if (r == commandBytes_[6]) {
    if ((commandBytes_[0] & 0x80) == 0 || (h & 1) != 0) {
      EndDataCommand(ending, kST1EndOfCylinder);
      return false;
    }
    hd_ ^= 1;
    h |= 1;
    r = 1;
  } else {
    ++r;
  }
  return true;
}

// Builds the seven result bytes for reads, writes and scans. Running to EOT counts as abnormal: a
// faultless read on unit 0, head 0 gives ST0 0x40, ST1 0x80 and ST2 0x00. A read stopped by a
// deleted sector gives 0x00, 0x00 and 0x40.
void FloppyController::EndDataCommand(Ending ending, std::uint8_t extraST1) {
  FloppyDrive& unit = Unit();
  unit.interruptPending = false;
  unit.activity = FloppyDrive::Activity::idle;
  // Evaluated before extraST1 is added, so the end-of-cylinder bit that AdvanceAfterSector passes
  // does not make an intended early stop look abnormal.
  const bool abnormal = IsAbnormal();
  st0_ = static_cast<std::uint8_t>((st0_ & 0x3F) | (abnormal ? kST0Abnormal : 0) | (hd_ << 2) | us_);
  st1_ |= extraST1;
  bool normal = false;
  // In these cases something other than EOT ended the command, so the end-of-cylinder bit is
  // removed. Only stopAfterSector_ also makes the end a normal one, and errors found earlier keep
  // it abnormal.
  if ((st1_ & kST1MissingAddress) != 0 || (st2_ & 0x21) != 0 || stopAfterSector_) {
    st1_ &= static_cast<std::uint8_t>(~kST1EndOfCylinder);
    normal = stopAfterSector_;
  }
  if (!normal) st0_ |= kST0Abnormal;
  // After an overrun the input is incomplete; without this, ReadMainStatus would go on asking for
  // data and hide the result.
  if (ending == Ending::write) expectedInput_ = 0;
  SetResult(st0_, st1_, st2_, currentId_);
  if (ending == Ending::read) {
    if (Logging(2)) Log("Ended disk sector read op.");
  } else if (Logging(1)) {
    Log("Ended disk data write op.");
  }
}

void FloppyController::StartReadTrack() {
  bool ready = false;
  if (!CommonStart(true, ready)) return;
  if (!ready) {
    EndReadTrack(0);
    return;
  }
  FloppyDrive& unit = Unit();
  unit.activity = FloppyDrive::Activity::reading;
  if (Logging(2)) Log("Starting READ A TRACK. CHRN: " + FormatCHRN() + ". EOT: " + std::to_string(commandBytes_[6]));
  sectorCounter_ = 0;
  // Read A Track begins at the index hole, whereas the other reads start from wherever the disk
  // stands.
  unit.sectorIndex = 0;
  unit.overIndexHole = true;
  ReadTrackNextSector();
}

// Delivers sectors in the order they pass the head, whatever their IDs say. An ID that differs
// from the expected one is recorded as no data, and the transfer continues.
void FloppyController::ReadTrackNextSector() {
  FloppyDrive& unit = Unit();
  const bool multiTrack = (commandBytes_[0] & 0x80) != 0;
  const bool skip = (commandBytes_[0] & 0x20) != 0;
  const std::uint8_t eot = commandBytes_[6];
  // Moves past a sector without transferring it; false when that ends the
  // command at the end of the cylinder.
  const auto passSector = [&]() {
    // Must stay in step with AdvanceReadTrack, which makes the same moves after a sector that was
    // transferred.
    ++currentId_[2];
    ++sectorCounter_;
    if (sectorCounter_ == eot) {
      if (!multiTrack || currentId_[1] != 0) {
        EndReadTrack(kST1EndOfCylinder);
        return false;
      }
      hd_ ^= 1;
      sectorCounter_ = 0;
      currentId_[1] = 1;
    }
    return true;
  };
  for (int count = 0; count < kMaxSectorsPerCommand; ++count) {
    outputPosition_ = 0;
    outputBytes_.clear();
    unit.currentHead = hd_;
    SectorID id{};
    int holes = 0;
    if (!unit.TurnToNextSector(id, holes)) {
      // EndReadTrack returns sectorCounter_ as R, so this puts the R of the command into the
      // result.
      sectorCounter_ = commandBytes_[4];
      EndReadTrack(kST1MissingAddress);
      return;
    }
    lastSectorId_ = id;
    if (DiskTrack* track = unit.image.FindTrack(unit.headPosition, unit.currentHead)) {
      if (DiskSector* sector = DiskImage::FindSector(*track, id[2])) LoadSectorOutput(*sector);
    }
    if (currentId_[3] == 0) {
      outputBytes_.resize(commandBytes_[8]);
      // Nothing to transfer (DTL 0): the read moves on to the next sector
      // instead of waiting for a byte that never comes.
      if (outputBytes_.empty()) {
        if (!passSector()) return;
        continue;
      }
    }
    bytesRead_ += outputBytes_.size();
    if ((id[4] & kST1MissingAddress) != 0) {
      ++sectorCounter_;
      EndReadTrack(kST1MissingAddress);
      return;
    }
    // The CPU gets exactly the size of the requested N: a 256-byte sector read with N 2 is
    // followed by 256 zeros, and a longer one is cut. ReadNextSector, by contrast, hands over the
    // stored length.
    if (currentId_[3] != 0) outputBytes_.resize(SectorBytes(currentId_[3]));
    if (id[0] != currentId_[0] || id[1] != currentId_[1] || id[2] != currentId_[2] || id[3] != currentId_[3] ||
        (id[4] & 0x20) != 0) {
      st1_ |= kST1NoData;
    }
    if ((id[5] & kST2ControlMark) != 0) {
      st2_ |= kST2ControlMark;
      if (skip) {
        // A deleted sector is passed over, not transferred.
        if (!passSector()) return;
        continue;
      }
    }
    if (id[3] != currentId_[3] || (id[5] & kST2DataError) != 0) {
      st1_ |= 0x20;
      st2_ |= kST2DataError;
    }
    if (holes >= FloppyDrive::kIndexHolesToGiveUp) {
      sectorCounter_ = commandBytes_[4];
      EndReadTrack(kST1MissingAddress);
      return;
    }
    lastReadTime_ = Now();
    return;
  }
  EndReadTrack(kST1EndOfCylinder);
}

// Called by ReadData when a sector has been fetched completely. EOT is compared with the number of
// sectors passed, not with R: EOT 9 ends after nine sectors, or with multi-track goes on to nine
// more on the other head.
void FloppyController::AdvanceReadTrack() {
  ++currentId_[2];
  ++sectorCounter_;
  if (sectorCounter_ == commandBytes_[6]) {
    if ((commandBytes_[0] & 0x80) == 0 || currentId_[1] != 0) {
      EndReadTrack(kST1EndOfCylinder);
      return;
    }
    hd_ ^= 1;
    sectorCounter_ = 0;
    currentId_[1] = 1;
  }
  ReadTrackNextSector();
}

void FloppyController::EndReadTrack(std::uint8_t extraST1) {
  FloppyDrive& unit = Unit();
  unit.interruptPending = false;
  unit.activity = FloppyDrive::Activity::idle;
  const std::uint8_t headUnit = static_cast<std::uint8_t>((hd_ << 2) | us_);
  const std::uint8_t t = static_cast<std::uint8_t>((st0_ & 0x3F) | (IsAbnormal() ? kST0Abnormal : 0) | headUnit);
  st1_ |= extraST1;
  // R in the result is the number of sectors counted, unless the drive was not ready, when the R
  // of the command is returned.
  if ((t & kST0NotReady) == 0) currentId_[2] = sectorCounter_;
  // Evaluated again because extraST1 now counts. Reaching EOT sets 0x80 in ST1, so even a full
  // track read ends with ST0 0x40 on unit 0, head 0.
  const bool abnormal = (st1_ & 0xB7) != 0 || (st2_ & 0x37) != 0 || (t & 0x18) != 0;
  st0_ = static_cast<std::uint8_t>((abnormal ? (t | kST0Abnormal) : (t & 0x3F)) | headUnit);
  SetResult(st0_, st1_, st2_, currentId_);
  if (Logging(2)) Log("Ended disk read a track op.");
}

// Returns the ID of the next sector to pass the head. The disk stays where the search left it, so
// repeated commands walk through the sectors of a track. There is no execution phase for the CPU:
// the result follows at once.
void FloppyController::ReadId() {
  bool ready = false;
  if (!CommonStart(false, ready)) return;
  FloppyDrive& unit = Unit();
  const std::uint8_t headUnit = static_cast<std::uint8_t>((hd_ << 2) | us_);
  if (!unit.image.IsInserted()) {
    SetResult(static_cast<std::uint8_t>(0x48 | headUnit), 0, 0, lastSectorId_);
    return;
  }
  unit.currentHead = hd_;
  const bool doubleDensity = (commandBytes_[0] & 0x40) != 0;
  SectorID id{};
  int holes = 0;
  // In single density the disk is not turned at all and the result is a missing address mark.
  const bool found = doubleDensity && unit.TurnToNextSector(id, holes);
  if (found) {
    lastSectorId_ = id;
  } else {
    st1_ |= kST1MissingAddress;
    lastSectorId_ = currentId_;
  }
  st0_ = static_cast<std::uint8_t>((IsAbnormal() ? (st0_ | kST0Abnormal) : (st0_ & 0x3F)) | headUnit);
  SetResult(st0_, st1_, st2_, lastSectorId_);
}

// Starts a new batch of input and restarts the overrun clock, so time spent between batches is not
// held against the CPU.
void FloppyController::ExpectInput(std::uint64_t bytes) {
  expectedInput_ = bytes;
  Unit().activity = FloppyDrive::Activity::writing;
  inputBytes_.clear();
  lastWriteTime_ = Now();
}

// Shared by writes and scans. The sector is located before its data is requested, so a sector that
// cannot be found ends the command without taking any bytes.
void FloppyController::ExpectNextSector() {
  if (!FindSector()) {
    EndDataCommand(Ending::write, 0);
    return;
  }
  ExpectInput(SectorBytes(currentId_[3]));
}

// Returns true when the batch is complete. The unit then goes idle, which stops the overrun check
// until ExpectInput is called again; inputBytes_ stays filled for the caller to use.
bool FloppyController::TakeInputByte(std::uint8_t value) {
  lastWriteTime_ = Now();
  inputBytes_.push_back(value);
  if (inputBytes_.size() < expectedInput_) return false;
  Unit().activity = FloppyDrive::Activity::idle;
  return true;
}

void FloppyController::StartWriteData() {
  bool ready = false;
  if (!CommonStart(true, ready)) return;
  if (!ready) {
    EndDataCommand(Ending::write, 0);
    return;
  }
  if (Unit().image.IsWriteProtected()) {
    // With the not-ready bit the result for unit 0, head 0 is ST0 0x48 and ST1 0x02.
    st0_ |= kST0NotReady;
    EndDataCommand(Ending::write, kST1NotWritable);
    return;
  }
  if (Logging(2)) {
    Log(std::string(commandCode_ == kWriteDeletedData ? "Starting WRITE DATA DELETED. CHRN: "
                                                       : "Starting WRITE DATA. CHRN: ") +
        FormatCHRN() + ". EOT: " + std::to_string(commandBytes_[6]));
  }
  ExpectNextSector();
}

void FloppyController::WriteSectorByte(std::uint8_t value) {
  if (!TakeInputByte(value)) return;
  FloppyDrive& unit = Unit();
  // Carries the wanted data mark to the sector below. CommonStart cleared it, so plain Write Data
  // turns a deleted sector back into a normal one.
  if (commandCode_ == kWriteDeletedData) currentId_[5] |= kST2ControlMark;
  if (DiskTrack* track = unit.image.FindTrack(unit.headPosition, unit.currentHead)) {
    if (DiskSector* sector = DiskImage::FindSector(*track, currentId_[2])) {
      // A written sector holds one copy: the old weak copies would otherwise
      // come back on later reads in place of what was written.
      if (sector->copies > 1) {
        // CopySize divides by copies, so the data must be shortened before copies is set to 1.
        sector->data.resize(sector->CopySize());
        sector->copies = 1;
        sector->currentCopy = 0;
      }
      // The sector keeps its stored length: surplus input is dropped, and a longer sector keeps
      // its old tail.
      const std::size_t length = std::min(inputBytes_.size(), sector->data.size());
      std::copy_n(inputBytes_.begin(), length, sector->data.begin());
      sector->st2 = static_cast<std::uint8_t>((sector->st2 & ~kST2ControlMark) | (currentId_[5] & kST2ControlMark));
      sector->lastAccessTime = Now();
      sector->accessed = true;
      sector->lastAccessWasWrite = true;
      unit.image.SetModified(true);
      bytesWritten_ += inputBytes_.size();
      NotifySectorAccess();
    }
  }
  if (!AdvanceAfterSector(Ending::write)) return;
  ExpectNextSector();
}

void FloppyController::StartFormatTrack() {
  sectorCounter_ = 0;
  bool ready = false;
  if (!CommonStart(true, ready)) return;
  FloppyDrive& unit = Unit();
  if (!ready) {
    st0_ = kST0NotReady;
    EndFormatTrack();
    return;
  }
  if (unit.image.IsWriteProtected()) {
    st0_ = kST0NotReady;
    EndDataCommand(Ending::write, kST1NotWritable);
    return;
  }
  // The command bytes are N, sectors per track, gap 3 and filler, not C, H, R and N as in the read
  // and write commands.
  format_.n = commandBytes_[2];
  format_.sc = commandBytes_[3];
  format_.gpl = commandBytes_[4];
  format_.d = commandBytes_[5];
  unit.currentHead = hd_;
  unit.sectorIndex = 0;
  unit.overIndexHole = true;
  unit.image.FormatTrack(format_, unit.headPosition, unit.currentHead);
  // The CPU supplies C, H, R and N for each sector; the contents come from the format parameters
  // instead.
  ExpectInput(4);
  SectorID id{};
  bool passed = false;
  unit.RotateDisk(id, passed);
}

// Every fourth byte completes an ID and lays down one sector. The command ends after the requested
// number of sectors, or earlier when RotateDisk returns true.
void FloppyController::FormatIdByte(std::uint8_t value) {
  if (!TakeInputByte(value)) return;
  FloppyDrive& unit = Unit();
  std::copy_n(inputBytes_.begin(), 4, currentId_.begin());
  const std::uint8_t id[6] = {currentId_[0], currentId_[1], currentId_[2], currentId_[3], currentId_[4], currentId_[5]};
  // Uses sectorIndex as it stands, so it has to come before RotateDisk turns the disk on.
  unit.image.FormatSector(id, unit.headPosition, unit.currentHead, unit.sectorIndex, Now(),
                          static_cast<std::int32_t>(logLevel_));
  bytesWritten_ += 4;
  ++sectorCounter_;
  if (sectorCounter_ != format_.sc) {
    SectorID passing{};
    bool passed = false;
    if (!unit.RotateDisk(passing, passed)) {
      ExpectInput(4);
      return;
    }
  }
  EndFormatTrack();
}

void FloppyController::EndFormatTrack() {
  FloppyDrive& unit = Unit();
  unit.interruptPending = false;
  unit.activity = FloppyDrive::Activity::idle;
  st0_ = static_cast<std::uint8_t>((st0_ & 0x3F) | (IsAbnormal() ? kST0Abnormal : 0) | (hd_ << 2) | us_);
  // Tells ReadMainStatus that no more ID bytes are wanted, so that it offers the result.
  expectedInput_ = 0;
  // After nine sectors with N 2 the result has C 10, R 9 (the sectors per track) and N 2; H is
  // that of the last ID.
  currentId_[0] = static_cast<std::uint8_t>(sectorCounter_ + 1);
  currentId_[3] = commandBytes_[2];
  currentId_[2] = commandBytes_[3];
  SetResult(st0_, st1_, st2_, currentId_);
  if (Logging(1)) Log("Ended format track op.");
}

// A scan receives its comparison data from the CPU, so it takes the write path for input and for
// its ending, although the disk is not changed.
void FloppyController::StartScan() {
  bool ready = false;
  if (!CommonStart(true, ready)) return;
  if (!ready) {
    EndDataCommand(Ending::write, 0);
    return;
  }
  if (Logging(2)) Log("Starting CMD SCAN. CHRN: " + FormatCHRN() + ". EOT: " + std::to_string(commandBytes_[6]));
  ExpectNextSector();
}

// Waits for a whole sector of input before comparing it with the disk. Without a match the scan
// moves to the next sector and asks for that sector's data as well.
void FloppyController::ScanByte(std::uint8_t value) {
  if (!TakeInputByte(value)) return;
  FloppyDrive& unit = Unit();
  std::vector<std::uint8_t> data;
  if (DiskTrack* track = unit.image.FindTrack(unit.headPosition, unit.currentHead)) {
    if (DiskSector* sector = DiskImage::FindSector(*track, lastSectorId_[2])) {
      const std::span<const std::uint8_t> copy = sector->ReadCopy();
      data.assign(copy.begin(), copy.end());
      sector->lastAccessTime = Now();
      sector->accessed = true;
      sector->lastAccessWasWrite = false;
      NotifySectorAccess();
    }
  }
  const std::size_t length = std::min(data.size(), inputBytes_.size());
  bool equal = true;
  for (std::size_t index = 0; index < length && equal; ++index) {
    equal = data[index] == inputBytes_[index];
  }
  if (equal) {
    st2_ |= kST2ScanHit;
    // Makes EndDataCommand report a normal end: a hit in the first sector on unit 0, head 0 gives
    // 0x00, 0x00 and 0x08 when the sector has no other errors.
    stopAfterSector_ = true;
    EndDataCommand(Ending::write, 0);
    return;
  }
  st2_ |= kST2ScanNotSatisfied;
  if (!AdvanceAfterSector(Ending::write)) return;
  ExpectNextSector();
}
