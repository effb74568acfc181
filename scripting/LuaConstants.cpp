/*
 * Turns the enumerations' name tables into arrays of Lua constants and hands them out as spans in
 * two orders. MakeConstants runs a small entry function over each table, kRegistrationOrder ties
 * each resulting array to its subtable name, and the listing order is a list of names looked up
 * there. The arrays have static storage, so the spans stay valid for callers that keep them.
 */
#include "scripting/LuaConstants.h"

#include <tuple>

#include "foundation/EnumTexts.h"
#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "foundation/PeripheralType.h"
#include "peripherals/ControllerType.h"
#include "peripherals/EmulatedJoystick.h"
#include "peripherals/PeripheralFeature.h"
#include "z80/ExecutionStateNames.h"

namespace {

// A constant list from a name table of the enumeration's own subsystem, in its
// order. Values are widened from the enumeration's own type, so FileFormat's none
// (32-bit all ones) reads 4294967295.
template <class Table, class Entry>
constexpr auto MakeConstants(const Table& table, Entry entry) {
  // The size comes from the table's type, so a row added to a name table needs no change here.
  std::array<LuaConstant, std::tuple_size_v<Table>> constants{};
  for (std::size_t i = 0; i < constants.size(); ++i) constants[i] = entry(table[i], i);
  return constants;
}

constexpr auto kByScriptName = [](const auto& e, std::size_t) {
  return LuaConstant{e.script, static_cast<std::int64_t>(e.value)};
};

// The row's position becomes the constant: the third row gets 2, so a row inserted in the middle
// renumbers all those after it for scripts.
constexpr auto kStatusConstants = MakeConstants(kStatusTable, [](const StatusEntry& e, std::size_t i) {
  return LuaConstant{e.name, static_cast<std::int64_t>(i)};  // the table is indexed by value
});
constexpr auto kModelConstants = MakeConstants(kModelNames, kByScriptName);
constexpr auto kROMConstants = MakeConstants(kROMPageNames, kByScriptName);
constexpr auto kRAMConstants = MakeConstants(kRAMPageNames, kByScriptName);
constexpr auto kPeripheralConstants = MakeConstants(kPeripheralTypeNames, kByScriptName);
constexpr auto kPeripheralFeatureConstants = MakeConstants(kPeripheralFeatureNames, kByScriptName);
constexpr auto kJoystickConstants = MakeConstants(kEmulatedJoystickNames, kByScriptName);
constexpr auto kControllerConstants = MakeConstants(kControllerTypeNames, kByScriptName);
constexpr auto kFileTypeConstants = MakeConstants(kFileFormatNames, kByScriptName);
constexpr auto kFileClassConstants = MakeConstants(kFileClassNames, kByScriptName);
constexpr auto kZ80StateConstants = MakeConstants(glimz80::kExecutionStateNames, kByScriptName);
// These rows keep the script's name in `name`, not `script`, so kByScriptName does not fit them.
constexpr auto kMessageTypeConstants =
    MakeConstants(kMessageStyleNames, [](const MessageStyleName& e, std::size_t) {
      return LuaConstant{e.name, static_cast<std::int64_t>(e.value)};
    });

// A new subtable needs an entry here and its name in kListingOrder, whose size is written out and
// must grow with it.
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

// The constants lister prints file types first and the status codes near the end.
constexpr std::array<std::string_view, 12> kListingOrder{
    "file_type",          "file_class", "model",      "rom",       "ram",    "peripheral",
    "peripheral_feature", "joystick",   "controller", "z80_state", "status", "msg_type",
};

}  // namespace

std::span<const ConstantList> GlimConstantSubtables() { return kRegistrationOrder; }

// Matching is by name: a name in kListingOrder without a list here is skipped silently, and a list
// whose name is not there is never listed. The copies are views; the constants themselves stay in
// their arrays.
std::vector<ConstantList> ListedConstantSubtables() {
  std::vector<ConstantList> lists;
  for (std::string_view name : kListingOrder)
    for (const ConstantList& list : kRegistrationOrder)
      if (list.name == name) lists.push_back(list);
  return lists;
}

std::span<const LuaConstant> PeripheralConstants() { return kPeripheralConstants; }
