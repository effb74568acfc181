#pragma once
// The joystick interface that an input device plays in the emulated machine.
#include <array>
#include <cstdint>
#include <string_view>

enum class EmulatedJoystick : std::int32_t {
  none = 0,
  native_cursor_keys = 1,
  cursor = 2,
  sinclair_if2_port_1 = 3,
  sinclair_if2_port_2 = 4,
  kempston = 5,
  fuller = 6,
  boldfield = 7,
  comcon = 8,
  kempston_55 = 9,
  mikrogen_analogue = 10,
  mikrogen_digital = 11,
  zebra = 12,
};

struct EmulatedJoystickName {
  EmulatedJoystick value;
  std::string_view script;  // the scripting name
};

// Scripting names (glim.joystick), in value order.
inline constexpr std::array kEmulatedJoystickNames{
    EmulatedJoystickName{EmulatedJoystick::none, "none"},
    EmulatedJoystickName{EmulatedJoystick::native_cursor_keys, "native_cursor_keys"},
    EmulatedJoystickName{EmulatedJoystick::cursor, "cursor"},
    EmulatedJoystickName{EmulatedJoystick::sinclair_if2_port_1, "sinclair_if2_port_1"},
    EmulatedJoystickName{EmulatedJoystick::sinclair_if2_port_2, "sinclair_if2_port_2"},
    EmulatedJoystickName{EmulatedJoystick::kempston, "kempston"},
    EmulatedJoystickName{EmulatedJoystick::fuller, "fuller"},
    EmulatedJoystickName{EmulatedJoystick::boldfield, "boldfield"},
    EmulatedJoystickName{EmulatedJoystick::comcon, "comcon"},
    EmulatedJoystickName{EmulatedJoystick::kempston_55, "kempston_55"},
    EmulatedJoystickName{EmulatedJoystick::mikrogen_analogue, "mikrogen_analogue"},
    EmulatedJoystickName{EmulatedJoystick::mikrogen_digital, "mikrogen_digital"},
    EmulatedJoystickName{EmulatedJoystick::zebra, "zebra"},
};
