#pragma once
// The ZX Printer: a stylus sweeps across aluminised paper 256 times a row
// while an encoder disc pulses once per pixel position. The program watches
// the pulses through the status port (bit 0 an encoder pulse, bit 7 the
// stylus on the paper since the last write), powers the stylus (write bit 7)
// at the pixels it wants black, and sets the motor slow (bit 1) or stops it
// (bit 2). The printer is a timed state machine, advanced to the machine's
// current T-state whenever its port is touched; the finished rows form the
// printout, and the host's observers hear of each row and each new printout.
//
// Any port with address bit 2 clear reaches it (0xFB by convention).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/PrinterOutput.h"
#include "peripherals/Peripheral.h"

class ZXPrinter final : public Peripheral, public PrinterOutput {
 public:
  enum class MotorState : std::uint8_t { off = 0, slow = 1, fast = 2 };
  enum class StylusState : std::uint8_t { off_paper = 0, left_margin = 1, pulsing = 2, right_margin = 3 };
  // Pixel n (0 = leftmost) is bit (n AND 7) of byte n >> 3.
  using Row = std::array<std::uint8_t, 32>;
  static constexpr std::uint32_t kPixelsPerRow = 256;

  explicit ZXPrinter(Machine& owner);

  bool PagesMemory() const override { return false; }
  // The status byte, after advancing to now.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  // Motor and stylus control, after advancing to now.
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;

  // Replaces the printout by whole 32-byte rows (snapshots); false, nothing
  // changed, when the length is not a multiple of 32. A new printout gets a
  // new identity.
  bool SetPrintout(std::span<const std::uint8_t> bytes);
  // Runs the state machine up to the absolute T-state `tState`.
  void AdvanceTo(std::uint64_t tState);

  const std::vector<Row>& GetPrintout() const { return printout_; }
  std::int32_t GetPrintoutId() const { return printoutId_; }
  MotorState GetMotor() const { return motor_; }
  StylusState GetStylus() const { return stylus_; }
  // Encoder pulses seen in the current row: the stylus is over pixel count - 1.
  std::uint32_t GetPixelCount() const { return pixelCount_; }
  std::int32_t GetStylusState() const override { return static_cast<std::int32_t>(stylus_); }
  std::uint32_t GetStylusPosition() const override { return pixelCount_; }
  std::span<const PrintedRow> GetPrintedRows() const override { return printout_; }
  bool SetPrintedRows(std::span<const std::uint8_t> bytes) override { return SetPrintout(bytes); }
  PrinterOutput* GetPrinterOutput() override { return this; }
  std::uint8_t GetStatus() const { return status_; }

 private:
  // T-states in `ms` milliseconds at the machine's clock.
  std::uint64_t Ticks(double ms) const;
  // The interval of a stage at the motor's speed (off counts as fast).
  std::uint64_t Interval(double fastMs) const { return Ticks(motor_ == MotorState::slow ? fastMs * 2 : fastMs); }
  void EndRow();
  void NotifyPrintout();

  MotorState motor_ = MotorState::off;
  std::int32_t printoutId_;
  std::uint32_t pixelCount_ = 0;
  StylusState stylus_ = StylusState::off_paper;
  std::uint64_t lastUpdate_ = 0;
  std::uint64_t timeToEvent_ = 0;
  Row row_{};
  std::vector<Row> printout_;
  std::uint8_t status_ = 0x3E;
};

// The factory's builder for zx_printer.
std::unique_ptr<Peripheral> MakeZXPrinter(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
