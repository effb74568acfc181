// The ports of the ZX80 and ZX81: every even port read starts VSYNC (unless
// the NMI generator runs) and reads the keyboard half-rows its high byte
// selects; every port write ends VSYNC and, on the ZX81, switches the NMI
// generator by the port's two low bits.
#include <array>

#include "basic/KeyNames.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/InputState.h"
#include "machine/MachinePeripheral.h"
#include "models/InputProfileKeys.h"
#include "models/zx81/ZX81.h"
#include "peripherals/ColourBoards.h"
#include "peripherals/EmulatedJoystick.h"

namespace {

constexpr std::string_view kTag = "[ZX81] ";

// A key's number is its half-row times 5 plus its bit, which the matrix code takes apart again.
constexpr KeyboardKey Key(std::string_view name) { return zx80::KeyFromName(name); }
// The one SHIFT key, which the key-name tables call "Symbol Shift".
constexpr KeyboardKey kShift = Key("Symbol Shift");

// Extra keys of a front end's keyboard: each presses SHIFT and a key.
struct ExtraKey {
  std::uint16_t flag;
  KeyboardKey key;
};
constexpr std::array kExtraKeys{
    ExtraKey{0x0040, Key("0")},  // RUBOUT
    ExtraKey{0x0080, Key("X")},  // ;
    ExtraKey{0x0200, Key(".")},  // ,
    ExtraKey{0x0400, Key("J")},  // -
    ExtraKey{0x0800, Key("L")},  // =
    ExtraKey{0x2000, Key("V")},  // /
};

// Keys of the joysticks that play keys.
using inputprofiles::JoystickKeys;
// Each entry holds five pairs of keys, the last one for fire; kNoKey fills a pair that needs only
// one key.
constexpr std::array kJoystickKeys{
    JoystickKeys{EmulatedJoystick::native_cursor_keys,
                 {{{kShift, Key("5")},
                   {kShift, Key("8")},
                   {kShift, Key("7")},
                   {kShift, Key("6")},
                   {kShift, Key("Enter")}}}},
    JoystickKeys{
        EmulatedJoystick::cursor,
        {{{Key("5"), kNoKey}, {Key("8"), kNoKey}, {Key("7"), kNoKey}, {Key("6"), kNoKey}, {Key("0"), kNoKey}}}},
};
constexpr std::size_t kFireBit = 4;
// The ZX80's ROM has no use for SHIFT + NEWLINE: its native fire presses nothing.
static_assert(kJoystickKeys[0].type == EmulatedJoystick::native_cursor_keys);
// Works on a copy, so the ZX81's table keeps its fire keys. Index 0 is fixed here, which is why
// the entry order is asserted above.
constexpr std::array kZX80JoystickKeys = [] {
  std::array keys = kJoystickKeys;
  keys[0].keys[kFireBit] = {kNoKey, kNoKey};
  return keys;
}();

// Pins the numbering: SHIFT is half-row 0 bit 0, Enter (30) half-row 6 bit 0, B (39) half-row 7
// bit 4. A change in the name tables stops the build instead of moving keys.
static_assert(kShift == 0 && Key("Enter") == 30 && Key("B") == 39);

}  // namespace

// A set bit means pressed here; ReadPort inverts it. Numbers from 40 up leave the matrix alone,
// though a bit number is still returned.
std::uint8_t ZX81::SetKeyInMatrix(std::array<std::uint8_t, 8>& halfRows, std::uint8_t key) {
  const auto bit = static_cast<std::uint8_t>(key % 5);
  if (key < 40) halfRows[key / 5] |= static_cast<std::uint8_t>(1u << bit);
  return bit;
}

void ZX81::RefreshKeyboardMatrix(InputState& input) const {
  // Each rebuild starts from the raw rows. The steps below only add keys, so without this a
  // released joystick or extra key would stay down.
  input.halfRows = input.rawHalfRows;
  inputprofiles::Apply(GetModel(), &ZX81::SetKeyInMatrix, input);
  if (input.extraKeys) {
    const std::uint16_t flags = *input.extraKeys;
    for (const ExtraKey& extra : kExtraKeys) {
      if (flags & extra.flag) {
        SetKeyInMatrix(input.halfRows, kShift);
        SetKeyInMatrix(input.halfRows, extra.key);
      }
    }
  }
  // The table follows the fitted ROM, while the profiles above go by the model.
  inputprofiles::ApplyJoystickKeys(IsZX80System() ? kZX80JoystickKeys : kJoystickKeys, &ZX81::SetKeyInMatrix, input);
}

std::uint8_t ZX81::ReadPort(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  InputState* input = GetInputState();
  // The matrix is rebuilt at most once per input frame; further reads in that frame reuse it.
  if (input && input->frame != lastInputFrame_) {
    RefreshKeyboardMatrix(*input);
    lastInputFrame_ = input->frame;
  }
  for (const PeripheralType type : {PeripheralType::zx_printer, PeripheralType::chroma_81,
                                    PeripheralType::mikrogen_digital_joystick, PeripheralType::zebra_joystick}) {
    if (MachinePeripheral* device = GetPeripheral(type)) device->ReadPort(port, value);
  }
  // Odd ports stop here: they reach the devices but neither start VSYNC nor see keys or tape.
  if (port & 1) return value;

  // Starting VSYNC zeroes the line counter and display origin, so a keyboard read while the NMI
  // generator runs must not do it.
  if (!nmiGenerator_ && !vsync_) SetVSync(true);

  const std::uint8_t highByte = static_cast<std::uint8_t>(port >> 8);
  const std::uint16_t assisted = GetKeyboardAssistKey();
  if (assisted != kNoKey) {
    // The assist packs two keys into one word, a byte each. Key 30 shows only when bit 6 of the
    // high byte is low, as in port 0xBFFE, and then clears bit 0.
    for (const std::uint8_t key : {static_cast<std::uint8_t>(assisted >> 8), static_cast<std::uint8_t>(assisted)}) {
      if (key >= 40) continue;
      if ((highByte & (1u << (key / 5))) == 0) value &= static_cast<std::uint8_t>(~(1u << (key % 5)));
    }
  }
  // The user's own keys are held back while the assist is busy, so they cannot mix with its keys.
  if (input && GetKeyboardAssistState() == KeyboardAssistState::idle) {
    for (std::uint32_t row = 0; row < 8; ++row) {
      // Several rows may be selected at once and their keys merge: port 0x00FE reads all eight.
      if ((highByte & (1u << row)) == 0) value &= static_cast<std::uint8_t>(~input->halfRows[row]);
    }
  }
  ServeTape(value);
  return value;
}

void ZX81::WriteDevicePorts(std::uint16_t port, std::uint8_t value) {
  if (MachinePeripheral* printer = GetPeripheral(PeripheralType::zx_printer)) printer->WritePort(port, value);
  if (Chroma81* chroma = GetChroma(); chroma && chroma->WritePort(port, value)) {
    // DrawColourCharacter takes the mode from this copy, so it must be renewed whenever the board
    // accepts a write.
    colourMode_ = static_cast<std::uint32_t>(chroma->GetColourMode());
  }
  if (MachinePeripheral* zonx = GetPeripheral(PeripheralType::zon_x81)) zonx->WritePort(port, value);
}

void ZX81::WritePort(std::uint16_t port, std::uint8_t value) {
  RecordPortWrite(port, value);
  const bool log = Settings().HardwareLogLevel >= 3;
  if (log) {
    GlimmyLog::Instance().Log(0, std::string(kTag) + "Stopping VSYNC due to writing to any port. m _linecntr = " +
                                     std::to_string(lineCounter_) + ". ts = " + std::to_string(cpu_.tStates));
  }
  SetVSync(false);
  WriteDevicePorts(port, value);
  // The generator belongs to the hardware, so the model decides here and not the fitted ROM.
  if (GetModel() != Model::zx81) return;
  // The two bits are tested separately: port 0xFD switches the generator off, 0xFE on, and 0xFF
  // changes nothing. With both bits low the second test wins and it ends up on, with its next NMI
  // one line away.
  if ((port & 2) == 0) {
    if (log) GlimmyLog::Instance().Log(0, std::string(kTag) + "Disabling NMI generator");
    EnableNMIGenerator(false);
  }
  if ((port & 1) == 0) {
    if (log) GlimmyLog::Instance().Log(0, std::string(kTag) + "Enabling NMI generator");
    EnableNMIGenerator(true);
  }
}
