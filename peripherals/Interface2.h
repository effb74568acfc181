#pragma once
// The ZX Interface 2: a ROM cartridge slot and two joystick sockets. The
// joysticks are wired to the keyboard lines of keys 6-0 and 1-5, so the
// machine's keyboard reads them through the input profiles (sinclair_if2_port_1
// and _2); the device itself only holds the cartridge. A cartridge is 16 KiB
// of ROM that, once inserted, lies over the Spectrum's own ROM at 0x0000.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "machine/CartridgeSlot.h"
#include "peripherals/Peripheral.h"

class Interface2 final : public Peripheral, public CartridgeSlot {
 public:
  explicit Interface2(Machine& owner);

  bool PagesMemory() const override { return true; }
  // Copies the cartridge into the slot (at most 16 KiB; a shorter image
  // leaves the rest 0xFF, as an unprogrammed EPROM reads), marks it custom,
  // pages it in and rebuilds the machine's page tables.
  void InsertROM(std::span<const std::uint8_t> cartridge) override;
  CartridgeSlot* GetCartridgeSlot() override { return this; }
};

// The factory's builder for zx_if2.
std::unique_ptr<Peripheral> MakeInterface2(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
