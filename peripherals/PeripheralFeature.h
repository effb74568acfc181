#pragma once
// Optional features of a peripheral; each is a bit number in the device's
// supported, switched-on and stateful feature masks.
#include <array>
#include <cstdint>
#include <string_view>

enum class PeripheralFeature : std::uint32_t {
  activation_button = 0,
  character_generator = 1,
  colour_board = 2,
};

struct PeripheralFeatureName {
  PeripheralFeature value;
  std::string_view script;   // the scripting name (glim.peripheral_feature)
  std::string_view display;  // GetPeripheralFeatureName
};

// In value order.
inline constexpr std::array kPeripheralFeatureNames{
    PeripheralFeatureName{PeripheralFeature::activation_button, "activation_button", "Activation Button"},
    PeripheralFeatureName{PeripheralFeature::character_generator, "character_generator", "Character Generator"},
    PeripheralFeatureName{PeripheralFeature::colour_board, "colour_board", "Colour Board"},
};
