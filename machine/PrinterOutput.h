#pragma once
// What a printer on the machine shows the debugger: where its stylus is and
// the rows it has printed. The printer implements it;
// MachinePeripheral::GetPrinterOutput hands it out.
#include <array>
#include <cstdint>
#include <span>

class PrinterOutput {
 public:
  // One row of paper: pixel n is bit (n AND 7) of byte n >> 3.
  using PrintedRow = std::array<std::uint8_t, 32>;

  virtual ~PrinterOutput() = default;

  // 2 while the stylus crosses the paper.
  virtual std::int32_t GetStylusState() const = 0;
  // The pixel counter of the current row.
  virtual std::uint32_t GetStylusPosition() const = 0;
  // The rows printed so far, oldest first; valid until the printer prints
  // again or leaves the machine.
  virtual std::span<const PrintedRow> GetPrintedRows() const = 0;
  // Replaces the paper by whole rows (a snapshot's); false, nothing changed,
  // when the length is not a multiple of the row size.
  virtual bool SetPrintedRows(std::span<const std::uint8_t> bytes) = 0;

 protected:
  PrinterOutput() = default;
  PrinterOutput(const PrinterOutput&) = default;
  PrinterOutput& operator=(const PrinterOutput&) = default;
};
