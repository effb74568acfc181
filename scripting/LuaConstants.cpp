#include "scripting/LuaConstants.h"

#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"
#include "foundation/Status.h"
#include "peripherals/ControllerType.h"
#include "peripherals/EmulatedJoystick.h"
#include "peripherals/PeripheralFeature.h"
#include "peripherals/PeripheralType.h"
#include "z80/ExecutionState.h"

namespace {

using lua_constants_detail::FromNameTable;

template <class Enum>
struct ValueName {
  Enum value;
  std::string_view name;
};

constexpr auto MakeStatusConstants() {
  std::array<LuaConstant, kStatusCount> constants{};
  for (std::size_t i = 0; i < constants.size(); ++i)
    constants[i] = LuaConstant{kStatusTable[i].name, static_cast<std::int64_t>(i)};
  return constants;
}

// Scripting names of the foundation's small enumerations.
constexpr std::array kModelNames{
    ValueName<Model>{Model::spectrum_16k, "spectrum_16k"},
    ValueName<Model>{Model::spectrum_48k, "spectrum_48k"},
    ValueName<Model>{Model::spectrum_128k, "spectrum_128k"},
    ValueName<Model>{Model::spectrum_plus2, "spectrum_plus2"},
    ValueName<Model>{Model::spectrum_plus2A, "spectrum_plus2A"},
    ValueName<Model>{Model::spectrum_plus3, "spectrum_plus3"},
    ValueName<Model>{Model::zx80, "zx80"},
    ValueName<Model>{Model::zx81, "zx81"},
    ValueName<Model>{Model::ace, "ace"},
    ValueName<Model>{Model::none, "none"},
};

constexpr std::array kROMPageNames{
    ValueName<ROMPage>{ROMPage::zx_48k, "zx_48k"},
    ValueName<ROMPage>{ROMPage::zx_128k_0, "zx_128k_0"},
    ValueName<ROMPage>{ROMPage::zx_128k_1, "zx_128k_1"},
    ValueName<ROMPage>{ROMPage::zx_plus2_0, "zx_plus2_0"},
    ValueName<ROMPage>{ROMPage::zx_plus2_1, "zx_plus2_1"},
    ValueName<ROMPage>{ROMPage::zx_if1, "zx_if1"},
    ValueName<ROMPage>{ROMPage::zx_if2, "zx_if2"},
    ValueName<ROMPage>{ROMPage::zx80, "zx80"},
    ValueName<ROMPage>{ROMPage::zx81, "zx81"},
    ValueName<ROMPage>{ROMPage::zx_plus3_0, "zx_plus3_0"},
    ValueName<ROMPage>{ROMPage::zx_plus3_1, "zx_plus3_1"},
    ValueName<ROMPage>{ROMPage::zx_plus3_2, "zx_plus3_2"},
    ValueName<ROMPage>{ROMPage::zx_plus3_3, "zx_plus3_3"},
    ValueName<ROMPage>{ROMPage::ace, "ace"},
    ValueName<ROMPage>{ROMPage::uspeech, "uspeech"},
    ValueName<ROMPage>{ROMPage::usource, "usource"},
    ValueName<ROMPage>{ROMPage::mf1, "mf1"},
    ValueName<ROMPage>{ROMPage::mf128, "mf128"},
    ValueName<ROMPage>{ROMPage::mf3, "mf3"},
    ValueName<ROMPage>{ROMPage::specmate, "specmate"},
    ValueName<ROMPage>{ROMPage::snapshot, "snapshot"},
    ValueName<ROMPage>{ROMPage::any, "any"},
};

constexpr std::array kRAMPageNames{
    ValueName<RAMPage>{RAMPage::page_0, "page_0"},
    ValueName<RAMPage>{RAMPage::page_1, "page_1"},
    ValueName<RAMPage>{RAMPage::page_2, "page_2"},
    ValueName<RAMPage>{RAMPage::page_3, "page_3"},
    ValueName<RAMPage>{RAMPage::page_4, "page_4"},
    ValueName<RAMPage>{RAMPage::page_5, "page_5"},
    ValueName<RAMPage>{RAMPage::page_6, "page_6"},
    ValueName<RAMPage>{RAMPage::page_7, "page_7"},
    ValueName<RAMPage>{RAMPage::page_mf, "page_mf"},
    ValueName<RAMPage>{RAMPage::page_chroma, "page_chroma"},
    ValueName<RAMPage>{RAMPage::any, "any"},
};

constexpr std::array kFileFormatNames{
    ValueName<FileFormat>{FileFormat::sna, "sna"},
    ValueName<FileFormat>{FileFormat::snx, "snx"},
    ValueName<FileFormat>{FileFormat::z80, "z80"},
    ValueName<FileFormat>{FileFormat::slt, "slt"},
    ValueName<FileFormat>{FileFormat::rzx, "rzx"},
    ValueName<FileFormat>{FileFormat::scr, "scr"},
    ValueName<FileFormat>{FileFormat::mlt, "mlt"},
    ValueName<FileFormat>{FileFormat::szx, "szx"},
    ValueName<FileFormat>{FileFormat::rom, "rom"},
    ValueName<FileFormat>{FileFormat::sp, "sp"},
    ValueName<FileFormat>{FileFormat::tap, "tap"},
    ValueName<FileFormat>{FileFormat::csw, "csw"},
    ValueName<FileFormat>{FileFormat::tzx, "tzx"},
    ValueName<FileFormat>{FileFormat::pzx, "pzx"},
    ValueName<FileFormat>{FileFormat::wav, "wav"},
    ValueName<FileFormat>{FileFormat::dsk, "dsk"},
    ValueName<FileFormat>{FileFormat::e80, "e80"},
    ValueName<FileFormat>{FileFormat::o, "o"},
    ValueName<FileFormat>{FileFormat::e81, "e81"},
    ValueName<FileFormat>{FileFormat::p, "p"},
    ValueName<FileFormat>{FileFormat::p81, "p81"},
    ValueName<FileFormat>{FileFormat::ace, "ace"},
    ValueName<FileFormat>{FileFormat::mdr, "mdr"},
    ValueName<FileFormat>{FileFormat::pok, "pok"},
    ValueName<FileFormat>{FileFormat::lua, "lua"},
    ValueName<FileFormat>{FileFormat::s, "s"},
    ValueName<FileFormat>{FileFormat::asm_, "asm"},
    ValueName<FileFormat>{FileFormat::zxs, "zxs"},
    ValueName<FileFormat>{FileFormat::z81, "z81"},
    ValueName<FileFormat>{FileFormat::none, "none"},
};

constexpr std::array kFileClassNames{
    ValueName<FileClass>{FileClass::unknown, "unknown"},
    ValueName<FileClass>{FileClass::snapshot, "snapshot"},
    ValueName<FileClass>{FileClass::tape, "tape"},
    ValueName<FileClass>{FileClass::mdrv, "mdrv"},
    ValueName<FileClass>{FileClass::disk, "disk"},
    ValueName<FileClass>{FileClass::poke, "poke"},
    ValueName<FileClass>{FileClass::script, "script"},
    ValueName<FileClass>{FileClass::assembly, "assembly"},
    ValueName<FileClass>{FileClass::screenshot, "screenshot"},
};

constexpr auto kStatusConstants = MakeStatusConstants();
constexpr auto kModelConstants = FromNameTable(kModelNames);
constexpr auto kROMConstants = FromNameTable(kROMPageNames);
constexpr auto kRAMConstants = FromNameTable(kRAMPageNames);
constexpr auto kPeripheralConstants = FromNameTable(kPeripheralTypeNames);
constexpr auto kPeripheralFeatureConstants = FromNameTable(kPeripheralFeatureNames);
constexpr auto kJoystickConstants = FromNameTable(kEmulatedJoystickNames);
constexpr auto kControllerConstants = FromNameTable(kControllerTypeNames);
constexpr auto kFileTypeConstants = FromNameTable(kFileFormatNames);
constexpr auto kFileClassConstants = FromNameTable(kFileClassNames);
constexpr auto kZ80StateConstants = FromNameTable(glimz80::kExecutionStateNames);
constexpr auto kMessageTypeConstants = FromNameTable(kMessageStyleNames);

const std::array kRegistrationOrder{
    ConstantList{"status", kStatusConstants},
    ConstantList{"model", kModelConstants},
    ConstantList{"rom", kROMConstants},
    ConstantList{"ram", kRAMConstants},
    ConstantList{"peripheral", kPeripheralConstants},
    ConstantList{"peripheral_feature", kPeripheralFeatureConstants},
    ConstantList{"joystick", kJoystickConstants},
    ConstantList{"controller", kControllerConstants},
    ConstantList{"file_type", kFileTypeConstants},
    ConstantList{"file_class", kFileClassConstants},
    ConstantList{"z80_state", kZ80StateConstants},
    ConstantList{"msg_type", kMessageTypeConstants},
};

const std::array kListingOrder{
    ConstantList{"file_type", kFileTypeConstants},
    ConstantList{"file_class", kFileClassConstants},
    ConstantList{"model", kModelConstants},
    ConstantList{"rom", kROMConstants},
    ConstantList{"ram", kRAMConstants},
    ConstantList{"peripheral", kPeripheralConstants},
    ConstantList{"peripheral_feature", kPeripheralFeatureConstants},
    ConstantList{"joystick", kJoystickConstants},
    ConstantList{"controller", kControllerConstants},
    ConstantList{"z80_state", kZ80StateConstants},
    ConstantList{"status", kStatusConstants},
    ConstantList{"msg_type", kMessageTypeConstants},
};

}  // namespace

std::span<const ConstantList> GlimConstantSubtables() { return kRegistrationOrder; }

std::span<const ConstantList> ListedConstantSubtables() { return kListingOrder; }

std::span<const LuaConstant> PeripheralConstants() { return kPeripheralConstants; }
