#pragma once
// The ZX Spectrum +2A and +3: the 128K's paging port 0x7FFD (without its read
// quirk) plus a second port 0x1FFD:
//   bit 0     special paging: all four banks RAM, by bits 1-2
//   bits 1-2  special configuration (bit 0 set); bit 2 is the high ROM bit
//             otherwise, so four ROMs: record (7FFD bit 4) + 2 x (1FFD bit 2)
//   bit 3     disk motor
//   bit 4     printer strobe
// The lock bit of 0x7FFD freezes both paging ports; the disk controller's
// ports 0x2FFD (status) and 0x3FFD (data) answer whatever the lock. The gate array contends pages 4-7, on memory cycles only: port and
// internal cycles are never stretched, and its delays run 1, 0, 7, 6, 5, 4, 3,
// 2 over each eight T-states. Its floating bus holds the last byte that
// crossed the contended bus, and answers only ports of the form 0x0FFD-ish
// (address bits 12-15 and 1 low) while paging is unlocked.
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/spectrum/Speccy128.h"
#include "peripherals/disk/FloppyController.h"

class SpeccyPlus3 final : public Speccy128 {
 public:
  // model: spectrum_plus2A or spectrum_plus3 (anything else fails Initialise).
  SpeccyPlus3(Model model, MachineHostServices& host);
  ~SpeccyPlus3() override;

  // The pages of the four banks in each special configuration (bits 1-2 of
  // port 0x1FFD).
  static constexpr std::array<std::array<std::uint8_t, 4>, 4> kSpecialPages{{
      {0, 1, 2, 3},
      {4, 5, 6, 7},
      {4, 5, 6, 3},
      {4, 7, 6, 3},
  }};

  Status Initialise() override;
  void Reset() override;
  void UpdateMemoryMap() override;
  void DumpModelState(std::vector<std::string>& lines) const override;
  // Named pages are reached only in normal paging, as on the 128K.
  bool PeekPaged(const PageDescriptor& where, std::uint8_t& value) const override;
  bool PokePaged(const PageDescriptor& where, std::uint8_t value) override;
  std::optional<std::string> GetTapeLoadCommand(const CassetteDeck& deck) const override;
  // A tape load takes the disks out (the +3 loads from one or the other).
  void PrepareForTapeLoad() override;
  FloppyController* GetFloppyController() override { return fdc_.get(); }
  // The paging ports, and the disk controller's data port 0x3FFD.
  std::optional<std::uint8_t> GetLastPortWrite(std::uint16_t port) const override {
    if (port == 0x3FFD) return lastPort3FFD_;
    return Speccy128::GetLastPortWrite(port);
  }
  void EjectMedia() override;
  void OnFrameEnd() override;

  // ---- Family operations ----
  bool IsPlus3Class() const override { return true; }
  void WritePort7FFD(std::uint8_t value) override { SetPort7FFD(value); }
  void WritePort1FFD(std::uint8_t value) override;
  std::uint8_t GetLastPort1FFD() const override { return lastPort1FFD_; }
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  std::uint8_t GetFloatingBusValue() const override;
  std::uint8_t GetContentionDelay(std::uint32_t offset) const override;
  const ROMImage& GetPagedROMImage() const override;
  bool IsRAMPageContended(std::uint8_t page) const override { return page >= 4 && page < 8; }

  bool IsSpecialPaging() const { return (lastPort1FFD_ & 1) != 0; }
  // The +3 has disk drives; the +2A has none.
  bool HasDiskDrives() const { return GetModel() == Model::spectrum_plus3; }
  // The last byte written to the disk controller's data port 0x3FFD.
  std::uint8_t GetLastPort3FFD() const { return lastPort3FFD_; }
  bool IsPagingLocked() const { return (GetLastPort7FFD() & 0x20) != 0; }

 private:
  std::uint8_t lastPort1FFD_ = 255;
  std::uint8_t lastPort3FFD_ = 255;
  // The port of the read in progress: the floating bus answers only some.
  std::uint16_t readingPort_ = 0;
  // The +3's disk controller; none on the +2A.
  std::unique_ptr<FloppyController> fdc_;
};
