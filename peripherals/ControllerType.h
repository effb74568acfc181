#pragma once
// The three input sources served at once: the keyboard and two game controllers.
#include <array>
#include <cstdint>
#include <string_view>

enum class ControllerType : std::uint32_t {
  keyboard = 0,
  controller_1 = 1,
  controller_2 = 2,
};

struct ControllerTypeName {
  ControllerType value;
  std::string_view script;  // the scripting name
};

// Scripting names (glim.controller), in value order.
inline constexpr std::array kControllerTypeNames{
    ControllerTypeName{ControllerType::keyboard, "keyboard"},
    ControllerTypeName{ControllerType::controller_1, "controller_1"},
    ControllerTypeName{ControllerType::controller_2, "controller_2"},
};
