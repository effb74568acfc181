#pragma once
// The input a front end hands over for one frame: the keyboard as eight
// half-rows, extra keys that stand for shifted key pairs, and the joystick
// directions of each controller. The machine reads it on keyboard-port reads
// and rebuilds its matrix whenever the frame number changes.
#include <array>
#include <cstdint>

struct InputState {
  // A new number tells the machine that the rest has changed.
  std::uint32_t frame = 0;
  // As the front end scanned them: index h answers address line A(8+h), bits
  // 0-4 set for keys held.
  std::array<std::uint8_t, 8> rawHalfRows{};
  // What the machine's keyboard port reads: the raw rows plus the keys that
  // extra keys and emulated joysticks press; rebuilt by the machine.
  std::array<std::uint8_t, 8> halfRows{};
  // Extra-key flags (0x0040 ... 0x4000), or null when the front end has none.
  const std::uint16_t* extraKeys = nullptr;
  // Per controller (keyboard, controller 1, controller 2): bit 0 left, 1 right,
  // 2 up, 3 down, 4 fire.
  std::array<std::uint16_t, 3> joysticks{};
  // Per controller: the buttons held, bit n for the profile's fire key n+1.
  std::array<std::uint32_t, 3> buttons{};
};
