// Machine creation and reset, attaching and detaching devices, their optional
// features, and the input profiles with their emulated joysticks.
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "foundation/EnumTexts.h"
#include "host/MachineHost.h"
#include "peripherals/Peripheral.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/ProfileManager.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaText.h"

namespace glim {
namespace {

// These are the highest values a script may pass for each kind of argument; the casts to enum
// types below rely on that check having run first. create_machine alone accepts one value more,
// kPeripheralSlotCount itself.
constexpr std::uint32_t kLastPeripheral = kPeripheralSlotCount - 1;
constexpr std::uint32_t kLastFeature = 2;
constexpr std::uint32_t kLastController = 2;
constexpr std::uint32_t kLastJoystick = 12;

std::uint32_t CheckPeripheral(lua_State* L, int index) {
  return CheckRange(L, index, kLastPeripheral, "invalid peripheral value");
}

PeripheralFeature CheckFeature(lua_State* L, int index) {
  return static_cast<PeripheralFeature>(CheckRange(L, index, kLastFeature, "invalid peripheral feature value"));
}

// The device of the type in argument 1 when one is attached.
Peripheral* AttachedDevice(lua_State* L, std::uint32_t type) {
  // The result is null both for an empty slot and for an attached device that is not a Peripheral,
  // so callers test it before use. A machine is required first, so its absence is not reported as
  // null.
  return dynamic_cast<Peripheral*>(RequireMachine(L).GetPeripheral(static_cast<PeripheralType>(type)));
}

// The device of the type in argument 1 (null when none is attached) and the
// feature in argument 2.
std::pair<Peripheral*, PeripheralFeature> DeviceAndFeatureArgs(lua_State* L) {
  // Both numbers are checked before the machine is asked for its device, so a bad feature number
  // is reported even when nothing is attached.
  const std::uint32_t type = CheckPeripheral(L, 1);
  const PeripheralFeature feature = CheckFeature(L, 2);
  return {AttachedDevice(L, type), feature};
}

// The profile name in `index` when that is a string, else the default one.
std::string ProfileNameArg(lua_State* L, int index) {
  // Testing the type rather than converting means that a number such as 5 selects the default
  // profile, not one named "5". An empty string is returned as it is; the two callers treat it
  // differently.
  if (lua_type(L, index) == LUA_TSTRING) return std::string(GetStringArg(L, index));
  return std::string(ProfileManager::kDefaultProfileName);
}

int ResetMachineBody(lua_State* L) {
  const bool hard = IsTrue(L, 1);
  // Called only for its check that a machine exists; the reset itself goes through the host.
  RequireMachine(L);
  Host(L).Reset(hard);
  return 0;
}

int CreateMachineBody(lua_State* L) {
  // Model::none marks "not recognised" from here on. Whatever the first argument was, it is tested
  // once, after the peripherals have been read.
  auto model = Model::none;
  // Only a number of Lua's integer subtype is an id: 3 is one, while 3.0 and "3" take the other
  // branch and are looked up as names.
  if (lua_isinteger(L, 1)) {
    const lua_Integer value = lua_tointeger(L, 1);
    // The range is tested at full width before the cast, so 4294967296 is left unrecognised rather
    // than narrowed to 0.
    if (value >= 0 && value < static_cast<lua_Integer>(Model::none)) model = static_cast<Model>(value);
  } else if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    model = utils::GetModelFromName(LuaValueText(L, 1).value_or(std::string()));
  }
  std::set<PeripheralType> peripherals;
  // The list ends at the first argument that is not an integer, which includes the position past
  // the last one. In (model, 1, nil, 2) the 2 is therefore not read.
  for (int index = 2; lua_isinteger(L, index); ++index) {
    const auto value = static_cast<std::uint32_t>(lua_tointeger(L, index));
    if (value > kPeripheralSlotCount)
      throw ScriptError("create_machine: invalid peripheral constant at position " + std::to_string(index) + ": ");
    // A set, so a peripheral given twice is asked for once.
    peripherals.insert(static_cast<PeripheralType>(value));
  }
  // Tested after the peripheral list, so a call with both a bad model and a bad peripheral reports
  // the peripheral.
  if (model == Model::none) {
    // The option names are the short ones a script is likely to try.
    std::string message = "create_machine: unrecognised machine name or id (valid names:";
    for (const ModelNames& entry : kModelNames)
      if (!entry.option.empty()) message.append(" ").append(entry.option);
    throw ScriptError(message + "; or a value of glim.model)");
  }
  MachineHost& host = Host(L);
  const Machine* made = host.CreateMachineWithPeripherals(model, peripherals);
  // True only if the machine handed back is also the one the host now holds. A null result gives
  // false, not an error.
  lua_pushboolean(L, made != nullptr && made == host.GetMachine());
  return 1;
}

// The body of attach_peripheral and detach_peripheral.
int ChangePeripherals(lua_State* L, bool attach) {
  const char* name = attach ? "attach_peripheral" : "detach_peripheral";
  // The whole list is gathered and checked before the machine is touched, so an invalid third
  // constant leaves the first two devices as they were.
  std::vector<PeripheralType> types;
  for (int index = 1; lua_isinteger(L, index); ++index) {
    const auto value = static_cast<std::uint32_t>(lua_tointeger(L, index));
    if (value > kLastPeripheral)
      throw ScriptError(std::string(name) + ": invalid peripheral constant at position " + std::to_string(index));
    types.push_back(static_cast<PeripheralType>(value));
  }
  // Reached with no arguments, or when the first one is not an integer: the loop above then ends
  // before it has stored anything.
  if (types.empty()) throw ScriptError(std::string(name) + ": no valid peripherals specified");
  // GetMachine rather than RequireMachine: without a machine the valid list is accepted and the
  // result is 0 changes, not an error.
  Machine* machine = Host(L).GetMachine();
  lua_Integer changed = 0;
  if (machine != nullptr) {
    for (const PeripheralType type : types)
      if (machine->AttachPeripheral(type, attach)) ++changed;
    // The memory map is rebuilt once, after the last change, and left alone when no device
    // changed.
    if (changed > 0) machine->UpdateMemoryMap();
  }
  // Counts the calls that reported a change, so it can be smaller than the number of arguments. A
  // type given twice is tried twice, since the vector keeps duplicates.
  lua_pushinteger(L, changed);
  return 1;
}

int AttachPeripheralBody(lua_State* L) { return ChangePeripherals(L, true); }
int DetachPeripheralBody(lua_State* L) { return ChangePeripherals(L, false); }

int IsPeripheralAttachedBody(lua_State* L) {
  const std::uint32_t type = CheckPeripheral(L, 1);
  // Having no machine is an ordinary answer here, false, where most queries below require one.
  const Machine* machine = Host(L).GetMachine();
  lua_pushboolean(L, machine != nullptr && machine->GetPeripheral(static_cast<PeripheralType>(type)) != nullptr);
  return 1;
}

int GetAttachedPeripheralsBody(lua_State* L) {
  const Machine& machine = RequireMachine(L);
  // Types above kLastPeripheral are dropped, so each number a script gets here can be passed back
  // to the other peripheral functions.
  std::vector<std::uint32_t> types;
  for (const std::uint32_t type : machine.GetAttachedList())
    if (type <= kLastPeripheral) types.push_back(type);
  PushIntegerArray(L, types);
  return 1;
}

int PeripheralNameBody(lua_State* L) {
  PushText(L, GetPeripheralName(static_cast<PeripheralType>(CheckPeripheral(L, 1))));
  return 1;
}

int PeripheralFeatureNameBody(lua_State* L) {
  PushText(L, GetPeripheralFeatureName(CheckFeature(L, 1)));
  return 1;
}

int GetPeripheralFeaturesBody(lua_State* L) {
  const std::uint32_t type = CheckPeripheral(L, 1);
  const Peripheral* device = AttachedDevice(L, type);
  // Nil means that no device is attached, as distinct from the array an attached device gives.
  if (device == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  PushIntegerArray(L, device->GetSupportedFeatures());
  return 1;
}

int QueryPeripheralFeatureBody(lua_State* L) {
  const auto [device, feature] = DeviceAndFeatureArgs(L);
  // Two nils, so the call yields two results whether or not a device is there.
  if (device == nullptr) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  // The first result is whether the feature is supported, the second its on/off state. The second
  // is nil for a feature that keeps no state, which differs from false, meaning off.
  lua_pushboolean(L, device->IsFeatureSupported(feature));
  if (device->IsFeatureStateful(feature))
    lua_pushboolean(L, device->GetFeatureState(feature));
  else
    lua_pushnil(L);
  return 2;
}

int QueryPeripheralFeatureStateBody(lua_State* L) {
  const auto [device, feature] = DeviceAndFeatureArgs(L);
  // Nil covers three cases: no device, a feature it does not support, and a feature without a
  // state. query_peripheral_feature's first result tells them apart. The null test must stay
  // first, as the others use the device.
  if (device != nullptr && device->IsFeatureSupported(feature) && device->IsFeatureStateful(feature))
    lua_pushboolean(L, device->GetFeatureState(feature));
  else
    lua_pushnil(L);
  return 1;
}

int SetPeripheralFeatureStateBody(lua_State* L) {
  const auto [device, feature] = DeviceAndFeatureArgs(L);
  const bool on = IsTrue(L, 3);
  Status status = Status::ok;
  // The order of these tests matters: the device must exist before it is asked anything, and
  // support is settled before the feature is set or triggered, so an unsupported one is never
  // acted on.
  if (device == nullptr) {
    status = Status::hardware_not_present;
  } else if (!device->IsFeatureSupported(feature)) {
    status = Status::unsupported;
  } else if (device->IsFeatureStateful(feature)) {
    device->SetFeatureState(feature, on);
  } else {
    // A button: pressing it is all there is, so `on` plays no part.
    device->TriggerFeature(feature, 1);
  }
  PushStatus(L, status);
  return 1;
}

int DefaultProfileNameBody(lua_State* L) {
  PushText(L, ProfileManager::kDefaultProfileName);
  return 1;
}

int DumpProfilesBody(lua_State*) {
  ProfileManager::Instance().DumpProfiles();
  return 0;
}

int SetProfileBody(lua_State* L) {
  const auto controller = static_cast<ControllerType>(CheckRange(L, 1, kLastController, "invalid controller type value"));
  const std::string name = ProfileNameArg(L, 2);
  ProfileManager& profiles = ProfileManager::Instance();
  // Held until the function returns, because `selected` refers into the slot shared through the
  // manager. The arguments are read before it, so an argument error is raised without the lock.
  const auto lock = profiles.Lock();
  std::string& selected = profiles.GetSlot(controller).profileName;
  // A changed selection is stored with the settings at the end of the run.
  if (selected != name) profiles.SetChanged(true);
  // Assigned after the comparison, which needs the old name. An empty name is stored as given.
  selected = name;
  return 0;
}

int SetProfileJoystickBody(lua_State* L) {
  const auto controller = static_cast<ControllerType>(CheckRange(L, 1, kLastController, "invalid controller type value"));
  const auto joystick = static_cast<EmulatedJoystick>(CheckRange(L, 2, kLastJoystick, "invalid emulated joystick value"));
  std::string name = ProfileNameArg(L, 3);
  // An empty name has to become the default here, because it is the key for the lookup below.
  if (name.empty()) name = ProfileManager::kDefaultProfileName;
  ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  // A reference into the shared slot, used up to the last step, so the lock above must outlive it.
  ProfileManager::Slot& slot = profiles.GetSlot(controller);
  const ProfileManager::ProfileMap& all = profiles.GetProfiles();
  const auto profile = all.find(name);
  // Both levels must exist: a profile of that name, and in it an entry for the slot's controller.
  // Testing first means that FindOrCreateProfile below finds an entry, and a mistyped name yields
  // not_found instead of a new profile.
  if (profile == all.end() || profile->second.find(slot.controllerName) == profile->second.end()) {
    PushStatus(L, Status::not_found);
    return 1;
  }
  profiles.FindOrCreateProfile(name, slot.controllerName).joystick = joystick;
  // The entry was stamped anew, so the profiles are stored again whatever the joystick was.
  profiles.SetChanged(true);
  if (slot.profile != nullptr) {
    // The slot's entry is looked up again under its own selected name.
    const std::string selected =
        slot.profileName.empty() ? std::string(ProfileManager::kDefaultProfileName) : slot.profileName;
    const auto chosen = all.find(selected);
    const bool present = chosen != all.end() && chosen->second.find(slot.controllerName) != chosen->second.end();
    // `selected` and slot.profileName differ only when the latter is empty. So an empty selection
    // uses the default profile if that has an entry for this controller, and otherwise passes the
    // empty name on. A slot without a profile pointer keeps it null.
    slot.profile = &profiles.FindOrCreateProfile(present ? selected : slot.profileName, slot.controllerName);
  }
  PushStatus(L, Status::ok);
  return 1;
}

int JoystickNameBody(lua_State* L) {
  PushText(L, GetEmulatedJoystickName(
                  static_cast<EmulatedJoystick>(CheckRange(L, 1, kLastJoystick, "invalid emulated joystick value"))));
  return 1;
}

}  // namespace

// The bodies above are local to this file and may throw ScriptError, so Lua is given these
// LuaFunction wrappers and not the bodies themselves. A new function needs both.
int ResetMachine(lua_State* L) { return LuaFunction<ResetMachineBody>(L); }
int CreateMachine(lua_State* L) { return LuaFunction<CreateMachineBody>(L); }
int AttachPeripheral(lua_State* L) { return LuaFunction<AttachPeripheralBody>(L); }
int DetachPeripheral(lua_State* L) { return LuaFunction<DetachPeripheralBody>(L); }
int IsPeripheralAttached(lua_State* L) { return LuaFunction<IsPeripheralAttachedBody>(L); }
int GetAttachedPeripherals(lua_State* L) { return LuaFunction<GetAttachedPeripheralsBody>(L); }
int PeripheralName(lua_State* L) { return LuaFunction<PeripheralNameBody>(L); }
int PeripheralFeatureName(lua_State* L) { return LuaFunction<PeripheralFeatureNameBody>(L); }
int GetPeripheralFeatures(lua_State* L) { return LuaFunction<GetPeripheralFeaturesBody>(L); }
int QueryPeripheralFeature(lua_State* L) { return LuaFunction<QueryPeripheralFeatureBody>(L); }
int QueryPeripheralFeatureState(lua_State* L) { return LuaFunction<QueryPeripheralFeatureStateBody>(L); }
int SetPeripheralFeatureState(lua_State* L) { return LuaFunction<SetPeripheralFeatureStateBody>(L); }
int DefaultProfileName(lua_State* L) { return LuaFunction<DefaultProfileNameBody>(L); }
int DumpProfiles(lua_State* L) { return LuaFunction<DumpProfilesBody>(L); }
int SetProfile(lua_State* L) { return LuaFunction<SetProfileBody>(L); }
int SetProfileJoystick(lua_State* L) { return LuaFunction<SetProfileJoystickBody>(L); }
int JoystickName(lua_State* L) { return LuaFunction<JoystickNameBody>(L); }

}  // namespace glim
