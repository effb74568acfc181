#pragma once
// A slot that takes a ROM cartridge (the Interface 2's). The device
// implements it; MachinePeripheral::GetCartridgeSlot hands it out.
#include <cstddef>
#include <cstdint>
#include <span>

class CartridgeSlot {
 public:
  // The slot maps 16 KiB from 0x0000.
  static constexpr std::size_t kCartridgeSize = 0x4000;

  virtual ~CartridgeSlot() = default;

  // The cartridge's image takes the place of the slot's ROM.
  virtual void InsertROM(std::span<const std::uint8_t> cartridge) = 0;

 protected:
  CartridgeSlot() = default;
  CartridgeSlot(const CartridgeSlot&) = default;
  CartridgeSlot& operator=(const CartridgeSlot&) = default;
};
