// Peripheral::Create: the device class of each type and the factory's own
// steps around its construction.
#include <array>

#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "peripherals/AYBoards.h"
#include "peripherals/CheetahSpecDrum.h"
#include "peripherals/ColourBoards.h"
#include "peripherals/CurrahSource.h"
#include "peripherals/CurrahSpeech.h"
#include "peripherals/Interface1.h"
#include "peripherals/Interface2.h"
#include "peripherals/JoystickInterfaces.h"
#include "peripherals/Multiface.h"
#include "peripherals/MultifaceModel.h"
#include "peripherals/Peripheral.h"
#include "peripherals/SpecMate.h"
#include "peripherals/SpeechInterfaces.h"
#include "peripherals/ZXPrinter.h"

namespace {

using BuildFunction = std::unique_ptr<Peripheral> (*)(Machine&, PeripheralType, const std::optional<int>&);

// The class of each type, indexed by type. A type with an empty entry has no
// device class: Create refuses it with
// unsupported_hardware rather than hand out a device that does nothing.
constexpr std::array<BuildFunction, kPeripheralSlotCount> kBuilders{{
    MakeJoystickInterface,  //  0 KempstonJoystick
    MakeJoystickInterface,  //  1 KempstonMouse
    MakeAYBoard,  //  2 FullerBox
    MakeSpeechInterface,  //  3 FullerOrator
    MakeInterface1,  //  4 Interface1
    MakeInterface2,  //  5 Interface2
    MakeZXPrinter,  //  6 ZXPrinter
    MakeCurrahSpeech,  //  7 CurrahSpeech
    MakeCurrahSource,  //  8 CurrahSource
    MakeAYBoard,  //  9 QSSoundBoard
    MakeAYBoard,  // 10 EMESoundBox
    MakeColourBoard,  // 11 ETIColourVideo
    MakeAYBoard,  // 12 DidaktikMelodik
    MakeMultiface,  // 13 Multiface
    MakeSpecDrum,  // 14 CheetahSpecDrum
    MakeJoystickInterface,  // 15 BoldfieldJoystick
    MakeSpeechInterface,  // 16 DKSpeechSynth
    MakeAYBoard,  // 17 DK3ChannelSound
    MakeColourBoard,  // 18 Chroma80
    MakeColourBoard,  // 19 Chroma81
    MakeSpeechInterface,  // 20 BigMouth
    MakeAYBoard,  // 21 ZX128AY
    MakeJoystickInterface,  // 22 KempstonJoystick, the '55' variant: the same class as 0
    MakeAYBoard,  // 23 TobrinAY
    MakeAYBoard,  // 24 ZONX81
    MakeSpecMate,  // 25 SpecMate
    MakeSpeechInterface,  // 26 CheetahSweetTalker
    MakeSpeechInterface,  // 27 DatelVoxBox
    MakeJoystickInterface,  // 28 MikroGenAnalogueJoystick
    MakeJoystickInterface,  // 29 MikroGenDigitalJoystick
    MakeJoystickInterface,  // 30 ZebraJoystick
}};

constexpr std::uint32_t FeatureBit(PeripheralFeature feature) { return 1u << static_cast<std::uint32_t>(feature); }

std::unique_ptr<Peripheral> Refuse(Status reason, Status* status) {
  if (status) *status = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<Peripheral> Peripheral::Create(Machine& machine, PeripheralType type,
                                               const std::optional<int>& parameter, Status* status,
                                               std::string* reason) {
  const auto index = static_cast<std::uint32_t>(type);
  const BuildFunction build = index < kPeripheralSlotCount ? kBuilders[index] : nullptr;
  return CreateWith(build ? Builder(build) : Builder(), machine, type, parameter, status, reason);
}

std::unique_ptr<Peripheral> Peripheral::CreateWith(const Builder& builder, Machine& machine, PeripheralType type,
                                                   const std::optional<int>& parameter, Status* status,
                                                   std::string* reason) {
  if (static_cast<std::uint32_t>(type) >= kPeripheralSlotCount) return Refuse(Status::bad_param, status);

  std::optional<int> resolved;
  switch (type) {
    case PeripheralType::zx_if1:
      resolved = parameter.value_or(machine.Settings().IF1Microdrives);
      break;
    case PeripheralType::multiface:
      resolved = parameter.value_or(static_cast<int>(GetDefaultMultifaceModel(machine.GetModel(), machine.Settings().Multiface128For48kSpectrum)));
      // A negative model taken unsigned is as far out of range as a large one.
      if (static_cast<unsigned>(*resolved) > static_cast<unsigned>(MultifaceModel::multiface_3))
        return Refuse(Status::bad_param, status);
      break;
    default:
      break;
  }

  std::unique_ptr<Peripheral> device = builder ? builder(machine, type, resolved) : nullptr;
  if (!device) return Refuse(Status::unsupported_hardware, status);

  switch (type) {
    case PeripheralType::multiface:
    case PeripheralType::specmate:
      // The red button: pressed, never held.
      device->supported_features = FeatureBit(PeripheralFeature::activation_button);
      device->stateful_features = 0;
      break;
    case PeripheralType::chroma_81:
      // Two switches on the board, both off at power-on.
      device->supported_features =
          FeatureBit(PeripheralFeature::character_generator) | FeatureBit(PeripheralFeature::colour_board);
      device->stateful_features = device->supported_features;
      device->feature_state = 0;
      break;
    default:
      break;
  }

  if (!device->Install()) {
    if (reason) *reason = device->refusal;
    return Refuse(Status::not_found, status);
  }
  device->installed = true;
  if (status) *status = Status::ok;
  return device;
}
