#include "models/spectrum/SpeccyKeyMatrix.h"

#include <string>
#include <vector>

#include "models/InputProfileKeys.h"
#include "peripherals/EmulatedJoystick.h"

namespace {

// Extra keys of a front end's keyboard and the Spectrum key pair each stands for.
struct ExtraKey {
  std::uint16_t flag;
  KeyboardKey first;
  KeyboardKey second;
};
constexpr std::array kExtraKeys{
    ExtraKey{0x0040, spectrum::KeyFromName("Caps Shift"), spectrum::KeyFromName("0")},
    ExtraKey{0x0080, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("O")},
    ExtraKey{0x0100, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("M")},
    ExtraKey{0x0200, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("N")},
    ExtraKey{0x0400, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("J")},
    ExtraKey{0x0800, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("L")},
    ExtraKey{0x1000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("3")},
    ExtraKey{0x2000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("V")},
    ExtraKey{0x4000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("7")},
};

// The keys that joysticks of the keyboard-mapped kinds press.
using inputprofiles::JoystickKeys;
constexpr KeyboardKey Key(std::string_view name) { return spectrum::KeyFromName(name); }
constexpr std::array kJoystickKeys{
    JoystickKeys{EmulatedJoystick::native_cursor_keys,
                 {{{Key("Caps Shift"), Key("5")},
                   {Key("Caps Shift"), Key("8")},
                   {Key("Caps Shift"), Key("7")},
                   {Key("Caps Shift"), Key("6")},
                   {Key("Caps Shift"), Key("Symbol Shift")}}}},
    JoystickKeys{
        EmulatedJoystick::cursor,
        {{{Key("5"), kNoKey}, {Key("8"), kNoKey}, {Key("7"), kNoKey}, {Key("6"), kNoKey}, {Key("0"), kNoKey}}}},
    JoystickKeys{
        EmulatedJoystick::sinclair_if2_port_1,
        {{{Key("6"), kNoKey}, {Key("7"), kNoKey}, {Key("9"), kNoKey}, {Key("8"), kNoKey}, {Key("0"), kNoKey}}}},
    JoystickKeys{
        EmulatedJoystick::sinclair_if2_port_2,
        {{{Key("1"), kNoKey}, {Key("2"), kNoKey}, {Key("4"), kNoKey}, {Key("3"), kNoKey}, {Key("5"), kNoKey}}}},
};

}  // namespace

std::uint8_t SpeccyKeyMatrix::SetKey(HalfRows& halfRows, KeyboardKey key) {
  const auto bit = static_cast<std::uint8_t>(4 - key / 8);
  halfRows[7 - key % 8] |= static_cast<std::uint8_t>(1u << bit);
  return bit;
}

void SpeccyKeyMatrix::Refresh(InputState& input) const {
  input.halfRows = input.rawHalfRows;
  inputprofiles::Apply(model_, &SetKey, input);
  if (input.extraKeys) {
    const std::uint16_t flags = *input.extraKeys;
    for (const ExtraKey& extra : kExtraKeys) {
      if (flags & extra.flag) {
        SetKey(input.halfRows, extra.first);
        SetKey(input.halfRows, extra.second);
      }
    }
  }
  inputprofiles::ApplyJoystickKeys(kJoystickKeys, &SetKey, input);
}
