/*
 * Numbers the joystick interfaces and pairs each number with a scripting name and a display name.
 * The values run from 0 without gaps and the table lists them in the same order, so a value is
 * also its row index: kempston, 5, is the sixth row.
 */
#pragma once
// The joystick interface that an input device plays in the emulated machine.
#include <array>
#include <cstdint>
#include <string_view>

// A new interface takes the next free value and a row at the end of the table; a number inserted
// in between would shift the later ones away from their rows.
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
  // Spelled exactly like the enumerator in each row.
  std::string_view script;   // the scripting name (glim.joystick)
  // Free text for people, which may differ from the enumerator: cursor shows as "Cursor / AGF /
  // Protek".
  std::string_view display;  // GetEmulatedJoystickName
};

// In value order.
inline constexpr std::array kEmulatedJoystickNames{
    EmulatedJoystickName{EmulatedJoystick::none, "none", "None"},
    EmulatedJoystickName{EmulatedJoystick::native_cursor_keys, "native_cursor_keys", "Native Cursor Keys"},
    EmulatedJoystickName{EmulatedJoystick::cursor, "cursor", "Cursor / AGF / Protek"},
    EmulatedJoystickName{EmulatedJoystick::sinclair_if2_port_1, "sinclair_if2_port_1", "Sinclair Interface 2, Port 1"},
    EmulatedJoystickName{EmulatedJoystick::sinclair_if2_port_2, "sinclair_if2_port_2", "Sinclair Interface 2, Port 2"},
    EmulatedJoystickName{EmulatedJoystick::kempston, "kempston", "Kempston Interface"},
    EmulatedJoystickName{EmulatedJoystick::fuller, "fuller", "Fuller Joystick"},
    EmulatedJoystickName{EmulatedJoystick::boldfield, "boldfield", "Boldfield Joystick"},
    EmulatedJoystickName{EmulatedJoystick::comcon, "comcon", "COMCON Interface"},
    EmulatedJoystickName{EmulatedJoystick::kempston_55, "kempston_55", "Kempston '55' Interface"},
    EmulatedJoystickName{EmulatedJoystick::mikrogen_analogue, "mikrogen_analogue", "Mikro-Gen Analogue Joystick Interface"},
    EmulatedJoystickName{EmulatedJoystick::mikrogen_digital, "mikrogen_digital", "Mikro-Gen Digital Joystick Interface"},
    EmulatedJoystickName{EmulatedJoystick::zebra, "zebra", "Zebra Systems Ltd. Joystick Interface"},
};
