#include "peripherals/PeripheralNames.h"

#include <string_view>
#include <type_traits>
#include <utility>

namespace {

// The display text of `value` in a table whose rows are in value order, or
// `prefix` + the value in decimal + ">" when no row with a name holds it.
template <typename Table, typename Value>
std::string NameFromTable(const Table& table, Value value, std::string_view prefix) {
  using Number = std::underlying_type_t<Value>;
  const auto number = static_cast<Number>(value);
  if (std::in_range<std::size_t>(number) && static_cast<std::size_t>(number) < table.size()) {
    const auto& row = table[static_cast<std::size_t>(number)];
    if (row.value == value && !row.display.empty()) return std::string(row.display);
  }
  return std::string(prefix) + std::to_string(number) + ">";
}

}  // namespace

std::string GetPeripheralName(PeripheralType type) {
  return NameFromTable(kPeripheralTypeNames, type, "<Unknown hardware #");
}

std::string GetPeripheralFeatureName(PeripheralFeature feature) {
  return NameFromTable(kPeripheralFeatureNames, feature, "<Unknown feature ");
}

std::string GetEmulatedJoystickName(EmulatedJoystick joystick) {
  return NameFromTable(kEmulatedJoystickNames, joystick, "<Unknown EmulatedJoystick type #");
}

std::string GetControllerTypeName(ControllerType type) {
  return NameFromTable(kControllerTypeNames, type, "<Unknown ControllerType type #");
}
