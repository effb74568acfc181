// The identifier tables of add-on devices and input profiles: each row sits at
// its value, so the scripting constants and the display names read the same
// row, and values outside a table name themselves.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "peripherals/PeripheralNames.h"

namespace {

// Row i holds value i and every scripting name is used once.
template <typename Table>
void ExpectValueOrderAndUniqueScriptNames(const Table& table, std::size_t named, const char* what) {
  std::set<std::string_view> scripts;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " row " + std::to_string(i));
    EXPECT_EQ(static_cast<std::size_t>(table[i].value), i);
    EXPECT_TRUE(scripts.insert(table[i].script).second) << table[i].script;
    // Every row that names a device or choice has a display name.
    if (i < named) {
      EXPECT_FALSE(table[i].display.empty());
    }
  }
}

TEST(PeripheralNames, EveryTableIsInValueOrderWithUniqueScriptNames) {
  ExpectValueOrderAndUniqueScriptNames(kPeripheralTypeNames, kPeripheralSlotCount, "peripheral");
  EXPECT_EQ(kPeripheralTypeNames.back().value, PeripheralType::none);
  ExpectValueOrderAndUniqueScriptNames(kPeripheralFeatureNames, kPeripheralFeatureNames.size(), "feature");
  ExpectValueOrderAndUniqueScriptNames(kEmulatedJoystickNames, kEmulatedJoystickNames.size(), "joystick");
  ExpectValueOrderAndUniqueScriptNames(kControllerTypeNames, kControllerTypeNames.size(), "controller");
}

TEST(PeripheralNames, NamesRoundTripThroughTheTables) {
  // Every device, feature, joystick and controller reads its own row's name.
  for (const PeripheralTypeName& row : kPeripheralTypeNames)
    if (row.value != PeripheralType::none) {
      EXPECT_EQ(GetPeripheralName(row.value), row.display);
    }
  for (const PeripheralFeatureName& row : kPeripheralFeatureNames)
    EXPECT_EQ(GetPeripheralFeatureName(row.value), row.display);
  for (const EmulatedJoystickName& row : kEmulatedJoystickNames)
    EXPECT_EQ(GetEmulatedJoystickName(row.value), row.display);
  for (const ControllerTypeName& row : kControllerTypeNames) EXPECT_EQ(GetControllerTypeName(row.value), row.display);
}

TEST(PeripheralNames, KnownNamesAndFallbacks) {
  const struct {
    std::string got;
    std::string expected;
  } cases[] = {
      {GetPeripheralName(PeripheralType::kempston_joystick), "Kempston Joystick Interface"},
      {GetPeripheralName(PeripheralType::kempston_55_joystick), "Kempston '55' Joystick Interface"},
      {GetPeripheralName(PeripheralType::dk_speech_synth), "DK'Tronics Speech Synthesizer"},
      {GetPeripheralName(PeripheralType::zebra_joystick), "Zebra Systems Joystick Interface"},
      {GetPeripheralName(PeripheralType::none), "<Unknown hardware #31>"},
      {GetPeripheralName(static_cast<PeripheralType>(4294967295u)), "<Unknown hardware #4294967295>"},
      {GetPeripheralFeatureName(PeripheralFeature::colour_board), "Colour Board"},
      {GetPeripheralFeatureName(static_cast<PeripheralFeature>(3)), "<Unknown feature 3>"},
      {GetEmulatedJoystickName(EmulatedJoystick::cursor), "Cursor / AGF / Protek"},
      {GetEmulatedJoystickName(EmulatedJoystick::zebra), "Zebra Systems Ltd. Joystick Interface"},
      {GetEmulatedJoystickName(static_cast<EmulatedJoystick>(13)), "<Unknown EmulatedJoystick type #13>"},
      {GetEmulatedJoystickName(static_cast<EmulatedJoystick>(-1)), "<Unknown EmulatedJoystick type #-1>"},
      {GetControllerTypeName(ControllerType::controller_2), "Controller 2"},
      {GetControllerTypeName(static_cast<ControllerType>(3)), "<Unknown ControllerType type #3>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
