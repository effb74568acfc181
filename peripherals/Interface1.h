#pragma once
// The ZX Interface 1: its 8 KiB ROM (shadowing the Spectrum's at 0x0000 and
// again at 0x2000 while paged in), up to eight Microdrive units, and three
// ports decoded by address bits 3 and 4 only:
//   both clear (0xE7)  data: bytes to and from the running Microdrive
//   bit 3 (0xEF)       write: bit 0 COMMS DATA, bit 1 COMMS CLK, bit 4 CTS
//                      read: bit 0 low = write-protected, bits 1-2 low = gap
//   bit 4 (0xF7)       network/serial: bit 0 the serial bit, bit 7 byte present
// The Microdrive motors form a shift register clocked by falling COMMS CLK:
// unit 1 takes the inverted COMMS DATA, each further unit its predecessor's
// state. The ROM pages in before the opcode fetches at 0x0008 and 0x1708 and
// out after the one at 0x0700 (PagingTriggers).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/MicrodriveUnits.h"
#include "peripherals/Peripheral.h"
#include "peripherals/microdrive/MicrodriveUnit.h"

class DataSource;

class Interface1 final : public Peripheral, public MicrodriveUnits, private MicrodriveUnit::Owner {
 public:
  static constexpr std::uint32_t kMaxUnits = 8;

  Interface1(Machine& owner, std::uint32_t units);
  // Every unit goes, each writing back its modified cartridge.
  ~Interface1() override;

  bool PagesMemory() const override { return true; }
  bool Install() override;
  void Reset() override;
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  void BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) override;
  void AfterROMAreaRead(std::uint16_t address, bool opcodeFetch, std::uint8_t& value) override;
  std::span<const std::uint16_t> GetWatchedROMAreaReads() const override;
  bool WatchesOpcodeFetchesOnly() const override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;
  bool RequiresHardReset() const override { return true; }

  // Replaces every unit with `n` new empty ones (the old ones write back
  // their cartridges); above 8 the units stay as they are.
  void SetMicrodriveCount(std::uint32_t n);
  std::uint32_t GetMicrodriveCount() const { return static_cast<std::uint32_t>(m_units.size()); }
  // Unit `number` (1-based), or null when there is none.
  MicrodriveUnit* GetUnit(std::uint32_t number) const override;
  std::uint32_t GetUnitCount() const override { return GetMicrodriveCount(); }
  // device_busy while a motor runs; in_use when another unit holds the same
  // image file; bad_param for a unit that does not exist.
  Status InsertCartridge(std::uint32_t unit, std::shared_ptr<DataSource> image, bool writeProtect) override;
  MicrodriveUnits* GetMicrodriveUnits() override { return this; }
  // The lowest-numbered unit whose motor runs; 0 when none.
  std::uint32_t GetActiveUnit() const { return m_activeUnit; }

 private:
  std::uint8_t ReadData();
  std::uint8_t ReadStatus(std::uint64_t time);
  std::uint8_t ReadSerialInput(std::uint64_t time);
  void WriteControl(std::uint8_t value, std::uint64_t time);
  void ReportActiveUnit();
  bool IsImageInUse(std::uint32_t unit, const DataSource& image) const;
  std::uint64_t Now() const;
  void ResyncRunningUnits(std::optional<std::uint64_t> time);

  // MicrodriveUnit::Owner
  void NotifyMicrodrive(std::uint32_t event, std::int64_t value) override;
  void TellUser(const std::string& text, bool error) override;
  void TellLostChanges(const std::string& text) override;
  bool IsAnyMotorRunning() const override;
  Status TypeText(const std::string& text, bool withEnter) override;
  Status SpoolCommandLines(const std::vector<std::string>& lines) override;
  int GetLogLevel() const override;

  bool m_lastClock = true;
  bool m_lastData = false;
  bool m_cts = false;
  bool m_serialBytePresent = true;
  bool m_serialBit = true;
  std::uint8_t m_serialShift = 0;
  bool m_portWarningGiven = false;
  std::uint32_t m_activeUnit = 0;
  std::uint32_t m_reportedActiveUnit = 0xFFFFFFFF;
  std::vector<std::unique_ptr<MicrodriveUnit>> m_units;
  std::uint32_t m_serialBitCount = 0;
};

// The factory's builder for zx_if1; the parameter is the number of units
// (0 to 8; another count leaves the interface without units).
std::unique_ptr<Peripheral> MakeInterface1(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
