#pragma once
// The Currah MicroSource: an assembler cartridge whose 8 KiB ROM appears
// twice over 0x0000-0x3FFF while it is paged in. It sits on the memory bus and
// flips its paging at every access to address 0x2BAE, memory read, memory
// write or port read alike, so a program pages it in and out by touching that
// address.
#include <cstdint>
#include <memory>
#include <optional>

#include "peripherals/Peripheral.h"

class CurrahSource final : public Peripheral {
 public:
  static constexpr std::uint16_t kToggleAddress = 0x2BAE;

  explicit CurrahSource(Machine& owner);

  bool PagesMemory() const override { return true; }
  // Loads the ROM; false, with the file named in the refusal, when it is missing.
  bool Install() override;
  void Reset() override;
  bool RequiresHardReset() const override { return true; }
  // A port read of 0x2BAE flips the paging and is answered with the value
  // that reaches the device unchanged, so the ULA stays out of it.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  // Memory reads and writes below 0x4000, decoded the same way.
  void BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) override;
  std::span<const std::uint16_t> GetWatchedROMAreaReads() const override { return {&kToggleAddress, 1}; }
  void WriteROMArea(std::uint16_t address, std::uint8_t value) override;

 private:
  // Flips the paging when `address` is the toggle address.
  bool Decode(std::uint16_t address);
};

// The factory's builder for usource.
std::unique_ptr<Peripheral> MakeCurrahSource(Machine& machine, PeripheralType type,
                                             const std::optional<int>& parameter);
