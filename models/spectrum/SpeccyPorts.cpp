// The ULA's port: every even port address. Reads return the keyboard
// half-rows selected by the address's high byte in bits 0-4 (a pressed key
// reads 0) and the EAR input in bit 6; writes set the border (bits 0-2), MIC
// (bit 3) and the speaker (bit 4).
#include <array>

#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/AYBoards.h"
#include "peripherals/Peripheral.h"
#include "peripherals/ProfileManager.h"
#include "peripherals/sound/Beeper.h"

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

// The keys that joysticks of the keyboard-mapped kinds press, by direction
// bit (left, right, up, down, fire).
struct JoystickKeys {
  EmulatedJoystick type;
  std::array<std::array<KeyboardKey, 2>, 5> keys;  // second key kNoKey when alone
};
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

// Devices offered each port access, in this order; one value passes through
// all of them, so a later device can change what an earlier one answered.
constexpr std::array kReadOrder{
    PeripheralType::zx_printer,           PeripheralType::zx_if1,         PeripheralType::multiface,
    PeripheralType::fuller_box,           PeripheralType::fuller_orator,  PeripheralType::kempston_joystick,
    PeripheralType::kempston_55_joystick, PeripheralType::kempston_mouse, PeripheralType::didaktic_melodik,
    PeripheralType::dk_speech_synth,
};
constexpr std::array kWriteOrder{
    PeripheralType::fuller_orator,
    PeripheralType::uspeech,
    PeripheralType::zx_printer,
    PeripheralType::zx_if1,
    PeripheralType::multiface,
    PeripheralType::fuller_box,
    PeripheralType::didaktic_melodik,
    PeripheralType::cheetah_specdrum,
    PeripheralType::dk_speech_synth,
    PeripheralType::dk_3channel_sound,
    PeripheralType::cheetah_sweet_talker,
    PeripheralType::datel_vox_box,
};

}  // namespace

std::uint8_t Speccy::SetKeyInMatrix(HalfRows& halfRows, KeyboardKey key) {
  const auto bit = static_cast<std::uint8_t>(4 - key / 8);
  halfRows[7 - key % 8] |= static_cast<std::uint8_t>(1u << bit);
  return bit;
}

void Speccy::RefreshKeyboardMatrix(InputState& input) {
  input.halfRows = input.rawHalfRows;
  // The keyboard's own entry counts only when it plays a programmable
  // interface; a controller's whenever it plays any joystick.
  ProfileManager& profiles = ProfileManager::Instance();
  for (std::size_t controller = 0; controller < input.joysticks.size(); ++controller) {
    ControllerProfile* profile = profiles.GetSlot(static_cast<ControllerType>(controller)).profile;
    if (!profile) continue;
    const bool applies = controller == 0 ? profile->joystick == EmulatedJoystick::comcon
                                         : profile->joystick != EmulatedJoystick::none;
    if (applies) ApplyInputProfile(*profile, controller, input);
  }
  if (input.extraKeys) {
    const std::uint16_t flags = *input.extraKeys;
    for (const ExtraKey& extra : kExtraKeys) {
      if (flags & extra.flag) {
        SetKeyInMatrix(input.halfRows, extra.first);
        SetKeyInMatrix(input.halfRows, extra.second);
      }
    }
  }
  ApplyJoysticksAsKeys(input);
}

// Bit 4 of a controller's joystick word.
constexpr std::uint16_t kJoystickFire = 0x10;

// A profile's keys: a programmable interface presses the keys named for the
// directions held, and every profile presses the fire keys of the buttons
// held (the joystick's fire counting as button 1). "Fire" sets the
// controller's fire bit instead of pressing a key.
void Speccy::ApplyInputProfile(ControllerProfile& profile, std::size_t controller, InputState& input) const {
  static const KeyNameLookups lookups{[](const std::string& name) { return spectrum::KeyFromName(name); }, {}, {}};
  profile.ResolveKeyCodes(GetModel(), lookups);
  const std::uint16_t joystick = input.joysticks[controller];
  const auto press = [&](std::int16_t code) {
    if (code == ControllerProfile::kFireCode) {
      input.joysticks[controller] |= kJoystickFire;
    } else if (code >= 0 && code < ControllerProfile::kNoKeyCode) {
      SetKeyInMatrix(input.halfRows, static_cast<KeyboardKey>(code));
    }
  };
  if (joystick != 0 && profile.joystick == EmulatedJoystick::comcon) {
    const std::array<std::int16_t, 4>& directions = profile.GetDirectionCodes();
    for (std::size_t direction = 0; direction < directions.size(); ++direction) {
      if (joystick & (1u << direction)) press(directions[direction]);
    }
  }
  const std::uint32_t buttons = input.buttons[controller] | ((joystick & kJoystickFire) ? 1u : 0u);
  const std::vector<std::int16_t>& fire = profile.GetFireCodes();
  for (std::size_t key = 0; key < fire.size() && key < 32 && (buttons >> key) != 0; ++key) {
    if (buttons & (1u << key)) press(fire[key]);
  }
}

// Every controller whose profile plays a keyboard-mapped joystick adds its
// directions to those of the others of the same kind.
void Speccy::ApplyJoysticksAsKeys(InputState& input) const {
  const ProfileManager& profiles = ProfileManager::Instance();
  std::array<std::uint16_t, kJoystickKeys.size()> directions{};
  for (std::size_t controller = 0; controller < input.joysticks.size(); ++controller) {
    const ControllerProfile* profile = profiles.GetSlot(static_cast<ControllerType>(controller)).profile;
    if (!profile) continue;
    for (std::size_t kind = 0; kind < kJoystickKeys.size(); ++kind) {
      if (profile->joystick == kJoystickKeys[kind].type) directions[kind] |= input.joysticks[controller];
    }
  }
  for (std::size_t kind = 0; kind < kJoystickKeys.size(); ++kind) {
    for (std::size_t bit = 0; bit < 5; ++bit) {
      if (!(directions[kind] & (1u << bit))) continue;
      for (const KeyboardKey key : kJoystickKeys[kind].keys[bit]) {
        if (key != ::kNoKey) SetKeyInMatrix(input.halfRows, key);  // not Machine::kNoKey
      }
    }
  }
}

std::uint8_t Speccy::ReadPort(std::uint16_t port) {
  if (input_ && input_->frame != lastInputFrame_) {
    RefreshKeyboardMatrix(*input_);
    lastInputFrame_ = input_->frame;
    keyboardCacheValid_ = false;
  }
  std::uint8_t value = 0xFF;
  if (GetAttachedMask() != 0 || builtInAY_) {
    bool answered = false;
    for (const PeripheralType type : kReadOrder) {
      if (Peripheral* device = GetDevice(type)) answered = device->ReadPort(port, value) || answered;
    }
    if (builtInAY_) answered = builtInAY_->ReadPort(port, value) || answered;
    if (Peripheral* speech = GetDevice(PeripheralType::uspeech)) answered = speech->ReadPort(port, value) || answered;
    if (Peripheral* source = GetDevice(PeripheralType::usource)) {
      if (source->ReadPort(port, value)) return value;
    }
    if (answered) return value;
  }
  // Nobody answers an odd port: the data bus holds what the ULA is fetching.
  if (port & 1) return GetFloatingBusValue();

  // Bit 6 follows the EAR line, which the speaker output (bit 4) pulls high;
  // on an Issue 2 board the MIC output (bit 3) is enough.
  value = 0xBF;
  const bool issue2Board = issue2_ && (GetModel() == Model::spectrum_16k || GetModel() == Model::spectrum_48k);
  if ((lastPortFE_ & 0x10) || (issue2Board && (lastPortFE_ & 0x08))) value = 0xFF;

  if (TapeDeckLink* deck = GetHost().GetTapeDeck()) {
    if (ReadTapeEar(*deck, value)) return value;
  }

  // Keys typed by keyboard assistance; the front end's keys wait until it is done.
  value = ApplyKeyboardAssist(port, value);
  if (!input_ || GetKeyboardAssistState() != KeyboardAssistState::idle) return value;
  const auto highByte = static_cast<std::uint8_t>(port >> 8);
  if (keyboardCacheValid_ && highByte == keyboardCacheHighByte_) {
    return static_cast<std::uint8_t>((value & 0xE0) | keyboardCacheBits_);
  }
  // Every half-row whose address line is low is read at once.
  for (std::uint32_t row = 0; row < 8; ++row) {
    if (!(highByte & (1u << row))) value = static_cast<std::uint8_t>(value & ~input_->halfRows[row]);
  }
  keyboardCacheValid_ = true;
  keyboardCacheHighByte_ = highByte;
  keyboardCacheBits_ = value & 0x1F;
  return value;
}

void Speccy::WritePort(std::uint16_t port, std::uint8_t value) {
  bool answered = false;
  if (GetAttachedMask() != 0) {
    for (const PeripheralType type : kWriteOrder) {
      if (Peripheral* device = GetDevice(type)) answered = device->WritePort(port, value) || answered;
    }
  }
  if (builtInAY_ && builtInAY_->WritePort(port, value)) return;
  if (answered || (port & 1)) return;
  const std::uint32_t now = cpu_.tStates;
  lastPortFE_ = value;
  std::int16_t level = 0;
  if (value & 0x10) level = (value & 0x08) ? beeper_->GetLoudAmplitude() : beeper_->GetAmplitude();
  beeper_->SetLevel(now, level);

  const auto colour = static_cast<std::uint8_t>(value & 7);
  std::vector<BorderChange>& border = screen_.borderChanges;
  if (border.empty() || border.back().colour != colour) {
    border.push_back({static_cast<std::int32_t>(now), colour});
  }
  // SA-BYTES writes its first pulse with MIC (bit 3) low, interrupts off and
  // B counted down to 0; the register tests keep the deck out of other OUTs.
  if ((port & 0xFF) == 0xFE && !(value & 0x08) && cpu_.iff1 == 0 && (cpu_.bc >> 8) == 0) SaveTrap();
}
