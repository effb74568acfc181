#pragma once
// The Currah MicroSpeech: an SP0256-AL2 and a 2 KiB ROM on the Spectrum's
// memory bus. Every access to address 0x0038 (the maskable-interrupt entry,
// so each interrupt) flips the ROM in or out; while it is in, the ROM shows
// twice over 0x0000-0x0FFF, 0x1000-0x3FFF holds nothing, and the unit decodes
// that area: a write to 0x1xxx is an allophone command, a read of 0x1xxx its
// status (bit 0 set while two codes wait), a write to 0x3xxx sets the
// intonation by address bit 0 (even normal, odd 7 per cent higher). Memory
// and I/O cycles are decoded alike.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "peripherals/SpeechInterfaces.h"

class CurrahSpeech final : public SpeechInterface {
 public:
  static constexpr std::uint16_t kToggleAddress = 0x0038;

  explicit CurrahSpeech(Machine& owner);

  bool PagesMemory() const override { return true; }
  bool RequiresHardReset() const override { return true; }
  // The pack, then the ROM; false when either is missing.
  bool Install() override;
  // The chip only: the paging survives a reset.
  void Reset() override;
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  // Memory cycles below 0x4000, decoded as the port cycles are; a status read
  // puts the unit's byte on the bus in place of memory's.
  void AfterROMAreaRead(std::uint16_t address, bool opcodeFetch, std::uint8_t& value) override;
  void WriteROMArea(std::uint16_t address, std::uint8_t value) override;
  // The toggle address and the status area.
  std::span<const std::uint16_t> GetWatchedROMAreaReads() const override;

 private:
  void FlipPaging();
};

// The factory's builder for uspeech.
std::unique_ptr<Peripheral> MakeCurrahSpeech(Machine& machine, PeripheralType type,
                                             const std::optional<int>& parameter);
