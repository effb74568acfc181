#pragma once
// The three input sources served at once: the keyboard and two game controllers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ControllerType : std::uint32_t {
  keyboard = 0,
  controller_1 = 1,
  controller_2 = 2,
};

inline constexpr std::size_t kControllerTypeCount = 3;

struct ControllerTypeName {
  ControllerType value;
  std::string_view script;   // the scripting name (glim.controller)
  std::string_view display;  // GetControllerTypeName
};

// In value order.
inline constexpr std::array<ControllerTypeName, kControllerTypeCount> kControllerTypeNames{{
    {ControllerType::keyboard, "keyboard", "Keyboard"},
    {ControllerType::controller_1, "controller_1", "Controller 1"},
    {ControllerType::controller_2, "controller_2", "Controller 2"},
}};
