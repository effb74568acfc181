#pragma once
// Display names of the identifiers of add-on devices and input profiles, read
// from their one table each. A value outside its table names itself in a
// fallback text that says which table it missed.
#include <cstdint>
#include <string>

#include "foundation/PeripheralType.h"
#include "peripherals/ControllerType.h"
#include "peripherals/EmulatedJoystick.h"
#include "peripherals/PeripheralFeature.h"

// "<Unknown hardware #31>" for none and anything else beyond 30.
std::string GetPeripheralName(PeripheralType type);
// "<Unknown feature 3>" beyond 2.
std::string GetPeripheralFeatureName(PeripheralFeature feature);
// "<Unknown EmulatedJoystick type #13>" outside 0..12.
std::string GetEmulatedJoystickName(EmulatedJoystick joystick);
// "<Unknown ControllerType type #3>" outside 0..2.
std::string GetControllerTypeName(ControllerType type);
