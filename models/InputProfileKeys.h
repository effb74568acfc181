#pragma once
// Input profiles pressing keys, for every machine family's keyboard matrix:
// the profile's keys are named by the family's key names and pressed in the
// family's own numbering.
#include <array>
#include <cstdint>
#include <span>

#include "basic/KeyNames.h"
#include "foundation/Enums.h"
#include "machine/InputState.h"
#include "peripherals/EmulatedJoystick.h"

namespace inputprofiles {

// Presses a key of the family's numbering in a half-row array; returns its bit.
using PressKey = std::uint8_t (*)(std::array<std::uint8_t, 8>& halfRows, KeyboardKey key);

// The selected profiles of the profile manager's three devices applied to
// `input`: the keyboard's only when it plays the programmable interface
// (comcon), each controller's whenever it plays any joystick. A programmable
// interface presses the keys named for the directions held; every profile
// presses the fire keys of the buttons held (the joystick's fire counting as
// button 1), and "Fire" sets the controller's fire bit instead of a key.
// Key names are resolved for `model`.
void Apply(Model model, PressKey press, InputState& input);

// The keys that a joystick of a keyboard-mapped kind presses, by direction
// bit (left, right, up, down, fire): one or two keys a direction, kNoKey in a
// slot that presses nothing.
struct JoystickKeys {
  EmulatedJoystick type;
  std::array<std::array<KeyboardKey, 2>, 5> keys;
};

// Presses the keys of the joystick kinds in `kinds`: every controller whose
// profile plays one of them adds its directions to those of the others of
// the same kind, and each direction held presses its keys.
void ApplyJoystickKeys(std::span<const JoystickKeys> kinds, PressKey press, InputState& input);

}  // namespace inputprofiles
