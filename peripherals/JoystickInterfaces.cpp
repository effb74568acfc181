#include "peripherals/JoystickInterfaces.h"

#include "foundation/SettingsStore.h"
#include "machine/InputState.h"
#include "machine/Machine.h"
#include "machine/MouseState.h"
#include "peripherals/ControllerType.h"
#include "peripherals/ProfileManager.h"

namespace {

constexpr DigitalJoystickWiring kKempstonWiring{0x00, {1, 0, 3, 2, 4}};
constexpr DigitalJoystickWiring kBoldfieldWiring{0x00, {3, 2, 0, 1, 5}};
constexpr DigitalJoystickWiring kZebraWiring{0xFF, {2, 3, 0, 1, 4}};
constexpr DigitalJoystickWiring kMikroGenDigitalWiring{0xFF, {3, 2, 0, 1, 4}};

// The analogue interface's readings: an end of travel and the centre.
constexpr std::uint8_t kAnalogueLow = 0x0A;
constexpr std::uint8_t kAnalogueHigh = 0x75;
constexpr std::uint8_t kAnalogueCentre = 0x48;
constexpr std::uint8_t kAnalogueFire = 0x80;

bool Answer(std::uint8_t byte, std::uint8_t& value) {
  value = byte;
  return true;
}

}  // namespace

std::uint16_t GetJoystickDirections(const Machine& machine, EmulatedJoystick kind) {
  const InputState* input = machine.GetInputState();
  if (!input) return 0;
  const ProfileManager& profiles = ProfileManager::Instance();
  std::uint16_t directions = 0;
  for (std::size_t controller = 0; controller < input->joysticks.size(); ++controller) {
    const ControllerProfile* profile = profiles.GetSlot(static_cast<ControllerType>(controller)).profile;
    if (profile && profile->joystick == kind) directions |= input->joysticks[controller];
  }
  return directions;
}

std::uint8_t ReadDigitalJoystick(const DigitalJoystickWiring& wiring, std::uint16_t directions) {
  std::uint8_t byte = wiring.idle;
  for (std::size_t direction = 0; direction < wiring.bits.size(); ++direction) {
    if (!(directions & (1u << direction))) continue;
    const auto bit = static_cast<std::uint8_t>(1u << wiring.bits[direction]);
    byte = wiring.idle == 0 ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
  }
  return byte;
}

KempstonJoystick::KempstonJoystick(Machine& owner, PeripheralType created) : Peripheral(owner, created) {}

bool KempstonJoystick::ReadPort(std::uint16_t address, std::uint8_t& value) {
  const bool variant55 = type == PeripheralType::kempston_55_joystick;
  const std::uint16_t mask =
      variant55 ? 0xC8 : (machine->Settings().GenuineKempstonJoystickInterface ? 0xE0 : 0x20);
  if ((address & mask) != 0) return false;
  const EmulatedJoystick kind = variant55 ? EmulatedJoystick::kempston_55 : EmulatedJoystick::kempston;
  return Answer(ReadDigitalJoystick(kKempstonWiring, GetJoystickDirections(*machine, kind)), value);
}

void KempstonJoystick::DumpDeviceState(std::vector<std::string>& lines) const {
  if (type != PeripheralType::kempston_joystick) return;
  lines.push_back(std::string("  Genuine Issue 4: ") +
                  (machine->Settings().GenuineKempstonJoystickInterface ? "true" : "false"));
}

KempstonMouse::KempstonMouse(Machine& owner) : Peripheral(owner, PeripheralType::kempston_mouse) {}

bool KempstonMouse::ReadPort(std::uint16_t address, std::uint8_t& value) {
  const MouseState* mouse = machine->GetMouseState();
  if ((address & 0x0720) == 0x0300) return Answer(mouse ? static_cast<std::uint8_t>(mouse->x) : 0, value);
  if ((address & 0x0720) == 0x0700) {
    // Negated as unsigned, so that the most negative count does not overflow.
    return Answer(mouse ? static_cast<std::uint8_t>(0u - static_cast<std::uint32_t>(mouse->y)) : 0, value);
  }
  if ((address & 0x0320) == 0x0200) {
    std::uint8_t buttons = 0xFF;
    if (mouse && mouse->left) buttons &= static_cast<std::uint8_t>(~0x02);
    if (mouse && mouse->right) buttons &= static_cast<std::uint8_t>(~0x01);
    return Answer(buttons, value);
  }
  return false;
}

BoldfieldJoystick::BoldfieldJoystick(Machine& owner) : Peripheral(owner, PeripheralType::boldfield_joystick) {}

bool BoldfieldJoystick::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (!(address & 1)) return false;
  return Answer(ReadDigitalJoystick(kBoldfieldWiring, GetJoystickDirections(*machine, EmulatedJoystick::boldfield)),
                value);
}

ZebraJoystick::ZebraJoystick(Machine& owner) : Peripheral(owner, PeripheralType::zebra_joystick) {}

bool ZebraJoystick::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if ((address & 0xFF) != 0x1D) return false;
  return Answer(ReadDigitalJoystick(kZebraWiring, GetJoystickDirections(*machine, EmulatedJoystick::zebra)), value);
}

MikroGenDigitalJoystick::MikroGenDigitalJoystick(Machine& owner)
    : Peripheral(owner, PeripheralType::mikrogen_digital_joystick) {}

bool MikroGenDigitalJoystick::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if ((address & 0xFF) != 0xDF) return false;
  return Answer(
      ReadDigitalJoystick(kMikroGenDigitalWiring, GetJoystickDirections(*machine, EmulatedJoystick::mikrogen_digital)),
      value);
}

MikroGenAnalogueJoystick::MikroGenAnalogueJoystick(Machine& owner)
    : Peripheral(owner, PeripheralType::mikrogen_analogue_joystick) {}

bool MikroGenAnalogueJoystick::ReadPort(std::uint16_t address, std::uint8_t& value) {
  if (address != kAddress) return false;
  if (axis_ > 1) return Answer(kAnalogueCentre, value);
  const std::uint16_t directions = GetJoystickDirections(*machine, EmulatedJoystick::mikrogen_analogue);
  // Axis 0 is up/down, axis 1 left/right; the first of each pair wins.
  const std::uint16_t low = axis_ == 0 ? kJoystickUp : kJoystickLeft;
  const std::uint16_t high = axis_ == 0 ? kJoystickDown : kJoystickRight;
  std::uint8_t byte = (directions & kJoystickFireButton) ? kAnalogueFire : 0;
  byte |= (directions & low) ? kAnalogueLow : (directions & high) ? kAnalogueHigh : kAnalogueCentre;
  return Answer(byte, value);
}

bool MikroGenAnalogueJoystick::WritePort(std::uint16_t address, std::uint8_t value) {
  if (address != kAddress) return false;
  axis_ = value;
  return true;
}

std::unique_ptr<Peripheral> MakeJoystickInterface(Machine& machine, PeripheralType type, const std::optional<int>&) {
  switch (type) {
    case PeripheralType::kempston_joystick:
    case PeripheralType::kempston_55_joystick:
      return std::make_unique<KempstonJoystick>(machine, type);
    case PeripheralType::kempston_mouse:
      return std::make_unique<KempstonMouse>(machine);
    case PeripheralType::boldfield_joystick:
      return std::make_unique<BoldfieldJoystick>(machine);
    case PeripheralType::zebra_joystick:
      return std::make_unique<ZebraJoystick>(machine);
    case PeripheralType::mikrogen_digital_joystick:
      return std::make_unique<MikroGenDigitalJoystick>(machine);
    case PeripheralType::mikrogen_analogue_joystick:
      return std::make_unique<MikroGenAnalogueJoystick>(machine);
    default:
      return nullptr;
  }
}
