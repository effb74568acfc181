#pragma once
// The +3's floppy disk controller (a uPD765 wired without DMA and without an
// interrupt line): the main status register (port 0x2FFD), the data register
// (port 0x3FFD), the motor line (bit 3 of port 0x1FFD) and four drive units.
// A command goes through its phases: command bytes in, execution (sector data
// to or from the CPU, one sector at a time), result bytes out. Seeks run on
// after their command and are collected by Sense Interrupt Status. Time is the
// machine's absolute T-state count; head steps and data overruns are checked
// at frame ends (Update).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Status.h"
#include "peripherals/disk/FloppyDrive.h"

class DataSource;
class Machine;

class FloppyController {
 public:
  enum class Phase : std::int32_t { standby = 0, command = 1, execution = 2, result = 3 };

  // Command codes (the first command byte AND 0x1F).
  enum Command : std::uint8_t {
    kReadTrack = 2,
    kSpecify = 3,
    kSenseDriveStatus = 4,
    kWriteData = 5,
    kReadData = 6,
    kRecalibrate = 7,
    kSenseInterruptStatus = 8,
    kWriteDeletedData = 9,
    kReadId = 10,
    kReadDeletedData = 12,
    kFormatTrack = 13,
    kSeek = 15,
    kScanEqual = 17,
    kScanLowOrEqual = 25,
    kScanHighOrEqual = 29,
  };

  // Recalibrate gives up once its step count exceeds this.
  static constexpr std::uint32_t kMaxRecalibrateSteps = 77;

  // unitMask is ANDed with a command's unit select (the +3 passes 1).
  FloppyController(Machine& machine, std::uint8_t unitMask);
  ~FloppyController();
  FloppyController(const FloppyController&) = delete;
  FloppyController& operator=(const FloppyController&) = delete;

  std::uint8_t ReadMainStatus();
  std::uint8_t ReadData();
  void WriteData(std::uint8_t value);
  void SetMotor(bool on);
  // Puts the disk of `source` into unit 0-3 (not through the unit mask).
  // bad_param, device_busy (not in standby, unit active, motor running),
  // not_found (unit absent), in_use (the same file in another unit), or the
  // image loader's Status; a failed load leaves the unit empty.
  Status InsertDisk(std::uint8_t unit, std::shared_ptr<DataSource> source);
  // Advances seeks and checks for overruns up to `now` (absolute T-states).
  void Update(std::uint64_t now);
  void UpdateDriveReadyStates();
  // The machine's reset line: any command is abandoned and the controller
  // waits for a command; seeks stop and pending interrupts go. The disks,
  // the heads and the step time stay.
  void Reset();
  // The frame-end work: log level, ready lines in standby, Update.
  void OnFrameEnd();
  void DumpDrives(std::vector<std::string>& lines) const;

  static const char* GetCommandName(std::uint8_t code);
  // Bytes of a command with this code, the command byte included; 0 when the
  // code is not a command.
  static std::uint32_t GetCommandLength(std::uint8_t code);

  FloppyDrive& GetUnit(std::size_t unit) { return units_[unit & 3]; }
  const FloppyDrive& GetUnit(std::size_t unit) const { return units_[unit & 3]; }
  std::uint8_t GetUnitsWired() const { return unitsWired_; }
  bool IsMotorOn() const { return motorOn_; }
  Phase GetPhase() const { return phase_; }
  std::uint64_t GetStepTime() const { return stepTime_; }
  std::uint64_t GetByteTimeLimit() const { return byteTimeLimit_; }
  bool IsDMAMode() const { return dmaMode_; }

 private:
  // Takes the FloppyLogLevel setting of the machine's host, for itself and its drives.
  void UpdateLogLevel();
  using SectorID = FloppyDrive::SectorID;
  enum class Ending { read, write };

  std::uint64_t Now() const;
  bool Logging(std::uint32_t level) const { return logLevel_ >= level; }
  void Log(const std::string& text) const;
  std::string FormatCHRN() const;
  FloppyDrive& Unit() { return units_[us_ & unitMask_]; }
  bool IsUnitSeeking(const FloppyDrive& unit) const;
  bool AnyUnitSeeking() const;
  std::uint32_t SectorBytes(std::uint8_t n) const;
  bool IsAbnormal() const;
  void NotifySectorAccess();
  void SetByteTimeLimit();

  void EnterStandby(bool clearBusy);
  void EnterResultPhase();
  void SetResult(std::uint8_t st0, std::uint8_t st1, std::uint8_t st2, const SectorID& id);
  void IssueInvalidCommand();
  void ExecuteCommand();
  void StartSeek(FloppyDrive& unit, FloppyDrive::Activity activity, std::uint8_t target);
  void CompleteSeek(FloppyDrive& unit);
  // Steps 1-3 of every data command and Read ID: false when the command was
  // refused (a seek in progress); `ready` says whether the unit has a disk.
  bool CommonStart(bool setCHRN, bool& ready);

  bool FindSector();
  void StartReadData();
  void ReadNextSector();
  void EndDataCommand(Ending ending, std::uint8_t extraST1);
  void StartReadTrack();
  void ReadTrackNextSector();
  void AdvanceReadTrack();
  void EndReadTrack(std::uint8_t extraST1);
  void ReadId();
  void StartWriteData();
  void WriteSectorByte(std::uint8_t value);
  bool AdvanceAfterSector(Ending ending);
  // The running write, format or scan waits for `bytes` from the CPU.
  void ExpectInput(std::uint64_t bytes);
  // Finds the sector of the current ID and waits for its bytes, or ends.
  void ExpectNextSector();
  // Takes one execution byte; true when the unit of input is complete.
  bool TakeInputByte(std::uint8_t value);
  void StartFormatTrack();
  void FormatIdByte(std::uint8_t value);
  void EndFormatTrack();
  void StartScan();
  void ScanByte(std::uint8_t value);
  void SenseDriveStatus();
  void SenseInterruptStatus();
  void LoadSectorOutput(DiskSector& sector);
  void LogSectorData() const;

  Machine& machine_;
  std::uint8_t unitMask_;
  std::uint8_t unitsWired_;
  std::uint8_t busyBit_ = 0;
  std::uint8_t st0_ = 0, st1_ = 0, st2_ = 0;
  Phase phase_ = Phase::standby;
  std::uint32_t expectedCommandLength_ = 0;
  std::vector<std::uint8_t> commandBytes_;
  std::vector<std::uint8_t> outputBytes_;
  std::vector<std::uint8_t> inputBytes_;
  std::uint64_t expectedInput_ = 0;
  SectorID lastSectorId_{};
  bool dmaMode_ = false;
  std::uint64_t outputPosition_ = 0;
  std::uint64_t lastReadTime_ = 0;
  std::uint64_t lastWriteTime_ = 0;
  std::uint64_t byteTimeLimit_ = 0;
  std::uint64_t stepTime_ = 0;
  bool stopAfterSector_ = false;
  bool motorOn_ = false;
  std::uint32_t logLevel_ = 0;
  std::array<FloppyDrive, 4> units_;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t bytesWritten_ = 0;
  std::uint8_t commandCode_ = 0;
  std::uint8_t hd_ = 0;
  std::uint8_t us_ = 0;
  std::uint8_t sectorCounter_ = 0;
  SectorID currentId_{};
  DiskImage::FormatParameters format_{};
};
