#include "models/InputProfileKeys.h"

#include "peripherals/ControllerProfile.h"
#include "peripherals/KeyNameLookup.h"
#include "peripherals/ProfileManager.h"

namespace inputprofiles {

namespace {

// Bit 4 of a controller's joystick word.
constexpr std::uint16_t kJoystickFire = 0x10;

const KeyNameLookups& Lookups() {
  static const KeyNameLookups lookups{[](const std::string& name) { return spectrum::KeyFromName(name); },
                                      [](const std::string& name) { return zx80::KeyFromName(name); },
                                      [](const std::string& name) { return jupiter::KeyFromName(name); }};
  return lookups;
}

void ApplyProfile(ControllerProfile& profile, std::size_t controller, Model model, PressKey press,
                  InputState& input) {
  profile.ResolveKeyCodes(model, Lookups());
  const std::uint16_t joystick = input.joysticks[controller];
  const auto pressCode = [&](std::int16_t code) {
    if (code == ControllerProfile::kFireCode) {
      input.joysticks[controller] |= kJoystickFire;
    } else if (code >= 0 && code < ControllerProfile::kNoKeyCode) {
      press(input.halfRows, static_cast<KeyboardKey>(code));
    }
  };
  if (joystick != 0 && profile.joystick == EmulatedJoystick::comcon) {
    const std::array<std::int16_t, 4>& directions = profile.GetDirectionCodes();
    for (std::size_t direction = 0; direction < directions.size(); ++direction) {
      if (joystick & (1u << direction)) pressCode(directions[direction]);
    }
  }
  const std::uint32_t buttons = input.buttons[controller] | ((joystick & kJoystickFire) ? 1u : 0u);
  const std::vector<std::int16_t>& fire = profile.GetFireCodes();
  for (std::size_t key = 0; key < fire.size() && key < 32 && (buttons >> key) != 0; ++key) {
    if (buttons & (1u << key)) pressCode(fire[key]);
  }
}

}  // namespace

void ApplyJoystickKeys(std::span<const JoystickKeys> kinds, PressKey press, InputState& input) {
  // The directions held on all controllers together, by the kind they play.
  std::array<std::uint16_t, kEmulatedJoystickNames.size()> held{};
  const ProfileManager& profiles = ProfileManager::Instance();
  for (std::size_t controller = 0; controller < input.joysticks.size(); ++controller) {
    const ControllerProfile* profile = profiles.GetSlot(static_cast<ControllerType>(controller)).profile;
    if (!profile) continue;
    const auto kind = static_cast<std::size_t>(profile->joystick);
    if (kind < held.size()) held[kind] |= input.joysticks[controller];
  }
  for (const JoystickKeys& kind : kinds) {
    const auto index = static_cast<std::size_t>(kind.type);
    const std::uint16_t directions = index < held.size() ? held[index] : 0;
    for (std::size_t bit = 0; bit < kind.keys.size(); ++bit) {
      if (!(directions & (1u << bit))) continue;
      for (const KeyboardKey key : kind.keys[bit]) {
        if (key != kNoKey) press(input.halfRows, key);
      }
    }
  }
}

void Apply(Model model, PressKey press, InputState& input) {
  ProfileManager& profiles = ProfileManager::Instance();
  for (std::size_t controller = 0; controller < input.joysticks.size(); ++controller) {
    ControllerProfile* profile = profiles.GetSlot(static_cast<ControllerType>(controller)).profile;
    if (!profile) continue;
    const bool applies = controller == 0 ? profile->joystick == EmulatedJoystick::comcon
                                         : profile->joystick != EmulatedJoystick::none;
    if (applies) ApplyProfile(*profile, controller, model, press, input);
  }
}

}  // namespace inputprofiles
