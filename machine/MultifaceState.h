#pragma once
// A Multiface as snapshot files keep it: its model, whether it shows itself
// (a Multiface One switched off, or a 128 or 3 locked out by its software,
// answers neither its button nor its ports), the latch of a button press the
// software has not yet acknowledged (the button does nothing until then) and
// its 8 KiB of RAM. The device implements it;
// MachinePeripheral::GetMultifaceState hands it out.
#include <cstddef>
#include <cstdint>
#include <span>

class MultifaceState {
 public:
  static constexpr std::size_t kRAMSize = 0x2000;

  virtual ~MultifaceState() = default;

  // 0 Multiface One, 1 Multiface 128, 2 Multiface 3 (MultifaceModel).
  virtual std::int32_t GetModelNumber() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsButtonLatched() const = 0;
  virtual void SetButtonLatched(bool latched) = 0;
  virtual std::span<const std::uint8_t> GetRAMImage() const = 0;
  // Replaces the RAM; false, nothing changed, unless `image` is exactly
  // kRAMSize bytes.
  virtual bool SetRAMImage(std::span<const std::uint8_t> image) = 0;

 protected:
  MultifaceState() = default;
  MultifaceState(const MultifaceState&) = default;
  MultifaceState& operator=(const MultifaceState&) = default;
};
