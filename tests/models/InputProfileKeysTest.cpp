// Joysticks played as keys on any family's keyboard: the directions of all
// controllers playing one kind are gathered, and each direction held presses
// the keys the family's table names for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "models/InputProfileKeys.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/ProfileManager.h"

namespace {

using inputprofiles::JoystickKeys;

// Key numbers of a made-up family; 20 and 21 only together (a shifted key).
constexpr std::array kKinds{
    JoystickKeys{EmulatedJoystick::cursor, {{{1, kNoKey}, {2, kNoKey}, {3, kNoKey}, {4, kNoKey}, {5, kNoKey}}}},
    JoystickKeys{EmulatedJoystick::native_cursor_keys,
                 {{{20, 11}, {20, 12}, {20, 13}, {20, 14}, {kNoKey, kNoKey}}}},
};

std::vector<KeyboardKey> pressed;
std::uint8_t Record(std::array<std::uint8_t, 8>&, KeyboardKey key) {
  pressed.push_back(key);
  return 0;
}

// Sets the profiles of the three controllers for one test and puts the
// previous ones back afterwards.
class ControllerProfiles {
 public:
  ControllerProfiles() {
    for (std::size_t n = 0; n < 3; ++n) saved_[n] = Slot(n).profile;
  }
  ~ControllerProfiles() {
    for (std::size_t n = 0; n < 3; ++n) Slot(n).profile = saved_[n];
  }
  // A profile playing `kind` on controller `n`; a null kind leaves none.
  void Set(std::size_t n, const EmulatedJoystick* kind) {
    if (kind) profiles_[n].joystick = *kind;
    Slot(n).profile = kind ? &profiles_[n] : nullptr;
  }

 private:
  static ProfileManager::Slot& Slot(std::size_t n) {
    return ProfileManager::Instance().GetSlot(static_cast<ControllerType>(n));
  }
  std::array<ControllerProfile*, 3> saved_{};
  std::array<ControllerProfile, 3> profiles_;
};

TEST(InputProfileKeys, JoysticksPlayingAKindPressItsKeys) {
  constexpr EmulatedJoystick cursor = EmulatedJoystick::cursor;
  constexpr EmulatedJoystick native = EmulatedJoystick::native_cursor_keys;
  constexpr EmulatedJoystick kempston = EmulatedJoystick::kempston;
  constexpr auto unknown = static_cast<EmulatedJoystick>(99);
  struct Case {
    const char* name;
    std::array<const EmulatedJoystick*, 3> kinds;
    std::array<std::uint16_t, 3> joysticks;
    std::vector<KeyboardKey> expected;  // sorted, once a key and direction
  } cases[] = {
      {"one controller, left and fire", {nullptr, &cursor, nullptr}, {0, 0x11, 0}, {1, 5}},
      {"two of a kind add up", {nullptr, &cursor, &cursor}, {0, 0x01, 0x0A}, {1, 2, 4}},
      {"one direction on both presses once", {nullptr, &cursor, &cursor}, {0, 0x04, 0x04}, {3}},
      {"no profile: nothing", {nullptr, nullptr, &cursor}, {0, 0x1F, 0}, {}},
      {"a kind outside the table: nothing", {&kempston, &kempston, nullptr}, {0x1F, 0x1F, 0}, {}},
      {"an unknown kind: nothing", {&unknown, nullptr, nullptr}, {0x1F, 0, 0}, {}},
      {"two keys a direction, none for fire", {&native, nullptr, nullptr}, {0x13, 0, 0}, {11, 12, 20, 20}},
      {"each kind its own keys", {&native, &cursor, nullptr}, {0x08, 0x08, 0}, {4, 14, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerProfiles profiles;
    for (std::size_t n = 0; n < 3; ++n) profiles.Set(n, c.kinds[n]);
    InputState input;
    input.joysticks = c.joysticks;
    pressed.clear();
    inputprofiles::ApplyJoystickKeys(kKinds, &Record, input);
    std::sort(pressed.begin(), pressed.end());
    EXPECT_EQ(pressed, c.expected);
  }
}

}  // namespace
