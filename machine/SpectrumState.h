#pragma once
// What snapshot files read and write of a Spectrum model, beyond what every
// machine offers: the last ULA port value and the keyboard's issue, the
// paging ports of the 128K class and the +2A/+3, the RAM pages in the
// model's numbering and in the order of its RAM block, and the sound chip
// built into the 128K class. The Spectrum models implement it; a machine
// hands it out through Machine::GetSpectrumState.
#include <cstddef>
#include <cstdint>

#include "foundation/memview.h"

class AYRegisterState;

class SpectrumState {
 public:
  virtual ~SpectrumState() = default;

  // Whether the LateTimings setting applies to this model.
  virtual bool IsOriginalModel() const = 0;
  virtual bool Is128Class() const = 0;
  virtual bool IsPlus3Class() const = 0;

  // The last port 0xFE value. SetLastPortFE restores it as a snapshot stored
  // it (no port cycle: the speaker and the border list are not told);
  // SetBorderColour replaces its border bits (0-2).
  virtual std::uint8_t GetLastPortFE() const = 0;
  virtual void SetLastPortFE(std::uint8_t value) = 0;
  virtual void SetBorderColour(std::uint8_t colour) = 0;
  // The Issue 2 keyboard flag (the EAR bit the keyboard port reads on the
  // 16K and 48K).
  virtual bool IsIssue2() const = 0;
  virtual void SetIssue2(bool issue2) = 0;
  // The alternate-timings flag of an SZX header, kept so that a save writes
  // it back; InitialiseTimings recomputes the model's timings.
  virtual bool GetAlternateTimings() const = 0;
  virtual void SetAlternateTimings(bool alternate) = 0;
  virtual void InitialiseTimings() = 0;

  // The paging ports: 0x7FFD on the 128K class, 0x1FFD on the +2A and +3.
  // A write pages as the port would; the last values read 255 on a model
  // without the port.
  virtual void WritePort7FFD(std::uint8_t value) = 0;
  virtual void WritePort1FFD(std::uint8_t value) = 0;
  virtual std::uint8_t GetLastPort7FFD() const = 0;
  virtual std::uint8_t GetLastPort1FFD() const = 0;

  // Start of a 16 KiB RAM page of the model; null when it has no such page.
  virtual const std::uint8_t* GetRAMPagePointer(std::uint8_t page) const = 0;
  // The RAM page that the ULA displays.
  virtual const std::uint8_t* GetDisplayMemory() const = 0;
  // Pages of the RAM block in their stored order, whatever the model's page
  // numbering (the snapshot loaders fill the block this way).
  virtual bool HasRAMBlockPage(std::size_t page) const = 0;
  virtual std::uint8_t* GetRAMBlockPage(std::size_t page) = 0;
  // Copies a memory image from 0x4000 on through the write table.
  virtual void LoadRAMImage(const memview& image) = 0;
  virtual std::uint16_t GetRAMTop() const = 0;

  // The registers of the sound chip built into the 128K, +2, +2A and +3;
  // null on the others.
  virtual AYRegisterState* GetBuiltInAYRegisters() const = 0;
  // Marks the R countdown that ends each frame of a recording's playback as
  // an internal breakpoint, so that the breakpoint list shows it.
  virtual void AddRCountdownBreakpoint() = 0;

 protected:
  SpectrumState() = default;
  SpectrumState(const SpectrumState&) = default;
  SpectrumState& operator=(const SpectrumState&) = default;
};
