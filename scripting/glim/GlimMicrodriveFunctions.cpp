// The Microdrive units of the machine's Interface 1 as scripts use them:
// creating, inserting, saving and ejecting cartridges, their state, the
// catalogue, reading a file and listing the BASIC programs on a cartridge.
// Without an Interface 1 (or without the unit asked for) the functions answer
// hardware_not_present, false or an empty text; without a machine no_machine.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "basic/BASICListing.h"
#include "basic/MachineTexts.h"
#include "foundation/DataSource.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"
#include "machine/MicrodriveUnits.h"
#include "peripherals/microdrive/MicrodriveUnit.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

// The Interface 1's units, or null when the host has no machine or the
// machine has no Interface 1.
MicrodriveUnits* Interface1Units(lua_State* L) {
  // Each link may be absent: the machine, the peripheral, and the units of the peripheral. Each is
  // tested before the next is followed, and callers see one null for all the cases.
  Machine* machine = Host(L).GetMachine();
  if (machine == nullptr) return nullptr;
  MachinePeripheral* device = machine->GetPeripheral(PeripheralType::zx_if1);
  return device != nullptr ? device->GetMicrodriveUnits() : nullptr;
}

// What the unit argument at `index` finds; `missing` is the status for none.
struct UnitLookup {
  // `missing` has a meaning while `unit` is null. Once a unit is found it still holds its default,
  // so callers must test `unit` first.
  MicrodriveUnit* unit = nullptr;
  Status missing = Status::hardware_not_present;
};

// Without a machine this gives no_machine. Without an Interface 1, or with a number for which it
// has no unit, the default hardware_not_present stays in place.
UnitLookup FindUnit(lua_State* L, int index) {
  const int number = GetMicrodriveUnitArg(L, index);
  UnitLookup found;
  if (Host(L).GetMachine() == nullptr) {
    found.missing = Status::no_machine;
    return found;
  }
  if (MicrodriveUnits* units = Interface1Units(L)) found.unit = units->GetUnit(static_cast<std::uint32_t>(number));
  return found;
}

// The comparison is exact and case-sensitive, so "Quick" throws. ReadCartridgeOptions calls this
// inside its try block, which turns the exception into a script error.
MicrodriveFormatter FormatterFromText(const std::string& text) {
  if (text == "none") return MicrodriveFormatter::none;
  if (text == "quick") return MicrodriveFormatter::quick;
  if (text == "command") return MicrodriveFormatter::command;
  if (text == "command_without_enter") return MicrodriveFormatter::command_without_enter;
  throw std::invalid_argument("Unknown formatting method: " + text);
}

NewCartridgeOptions ReadCartridgeOptions(lua_State* L) {
  // The values are read back below by position, not by name, so a new entry has to keep this order
  // and the indexes in step.
  std::vector<NamedParameter> parameters = {{"path", false},    {"cartname", false},      {"formatter", false},
                                            {"sectors", false}, {"add_rw_marker", false}, {"cat", false}};
  // The defaults are built with the exact types that std::get asks for below. The sector count,
  // for instance, has to be a 64-bit integer and the formatter a std::string.
  parameters[0].value = std::string();
  parameters[1].value = std::string();
  parameters[2].value = std::string("quick");
  parameters[3].value = std::int64_t{180};
  ReadNamedParameters(L, 1, parameters);
  NewCartridgeOptions options;
  // std::get throws when a value holds another type than the one asked for, and an unknown
  // formatter throws too. Both derive from std::exception and leave as one script error that
  // carries their text.
  try {
    const std::string& path = std::get<std::string>(parameters[0].value);
    // An empty path leaves options.path untouched, so it stays as the options were constructed.
    if (!path.empty()) options.path = PathArgument(path);
    options.cartname = std::get<std::string>(parameters[1].value);
    options.formatter = FormatterFromText(std::get<std::string>(parameters[2].value));
    options.sectors = static_cast<std::uint32_t>(std::get<std::int64_t>(parameters[3].value));
    options.add_rw_marker = std::get<bool>(parameters[4].value);
    options.cat = std::get<bool>(parameters[5].value);
  } catch (const std::exception& e) {
    throw ScriptError(std::string("create_mdrv_cart: incorrect value type: ") + e.what());
  }
  return options;
}

// The cartridge's own image file, which saving it may replace; empty for
// none (a new cartridge, a member of an archive).
std::filesystem::path OwnImageFile(const MicrodriveUnit& unit) {
  const std::shared_ptr<DataSource>& own = unit.GetSource();
  // The kind is tested because the path is wanted just for a plain file. A source of another kind
  // gives an empty path, so its file is not exempted when the output path is checked.
  return own && own->kind == DataSource::Kind::file ? own->path : std::filesystem::path();
}

int CreateMdrvCartBody(lua_State* L) {
  // The options are read before the unit is looked up, so a wrong option is an error even when
  // there is no unit.
  const NewCartridgeOptions options = ReadCartridgeOptions(L);
  const UnitLookup found = FindUnit(L, 2);
  if (found.unit == nullptr) {
    PushStatus(L, found.missing);
    return 1;
  }
  // A cartridge made in a file is an output of the run like any other.
  Status status = Host(L).CheckOutputPath(options.path, "save the cartridge", OwnImageFile(*found.unit));
  // The cartridge is made after the path has passed. A refusal goes back to the script as the
  // status and the unit is not touched.
  if (status == Status::ok) status = found.unit->CreateCartridge(options);
  PushStatus(L, status);
  return 1;
}

int SaveMdrvCartAsBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const UnitLookup found = FindUnit(L, 2);
  if (found.unit == nullptr) {
    PushStatus(L, found.missing);
    return 1;
  }
  // The cartridge may be written to its own image file, as save_mdrv_cart
  // does; over any other input of the run it is refused.
  const std::filesystem::path path = PathArgument(text);
  Status status = Host(L).CheckOutputPath(path, "save the cartridge", OwnImageFile(*found.unit));
  // Saving depends on the check above; if it refuses, its status is what the script receives.
  if (status == Status::ok) status = found.unit->SaveCartridgeAs(path);
  PushStatus(L, status);
  return 1;
}

int SaveMdrvCartBody(lua_State* L) {
  const UnitLookup found = FindUnit(L, 1);
  // The lookup's own status is used when there is no unit; otherwise the result of the save is
  // passed on.
  PushStatus(L, found.unit != nullptr ? found.unit->SaveCartridge() : found.missing);
  return 1;
}

int GetBASICProgramsFromMdrvBody(lua_State* L) {
  const bool keyed = IsTrue(L, 1);
  const UnitLookup found = FindUnit(L, 2);
  // Starts empty and stays so without a unit, so the second result is pushed in the same way in
  // every case.
  BASICListing listing;
  Status status = found.missing;
  if (found.unit != nullptr) {
    found.unit->ListBASICPrograms(listing);
    // The status depends on the cartridge being there, not on what was listed. A cartridge without
    // BASIC programs gives ok with an empty listing.
    status = found.unit->IsCartridgePresent() ? Status::ok : Status::no_media;
  }
  PushStatus(L, status);
  PushBASICListing(L, listing, keyed, true);
  return 2;
}

int IsMdrvUnitPresentBody(lua_State* L) {
  lua_pushboolean(L, FindUnit(L, 1).unit != nullptr);
  return 1;
}

int IsMdrvCartInsertedBody(lua_State* L) {
  const MicrodriveUnit* unit = FindUnit(L, 1).unit;
  // The null test must come first, since it covers a missing machine, interface or unit. All of
  // these count as no cartridge.
  lua_pushboolean(L, unit != nullptr && unit->IsCartridgePresent());
  return 1;
}

int IsMdrvCartModifiedBody(lua_State* L) {
  const MicrodriveUnit* unit = FindUnit(L, 1).unit;
  lua_pushboolean(L, unit != nullptr && unit->IsModified());
  return 1;
}

int InsertMdrvCartBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const bool noAutosave = IsTrue(L, 2);
  // The number is needed beside the unit, because the insertion goes through the Interface 1's
  // units and picks one by number.
  const int number = GetMicrodriveUnitArg(L, 3);
  const UnitLookup found = FindUnit(L, 3);
  if (found.unit == nullptr) {
    PushStatus(L, found.missing);
    return 1;
  }
  auto source = std::make_shared<DataSource>();
  source->SetPath(PathArgument(text));
  // Interface1Units cannot be null here: a unit was found above, and FindUnit gets it through the
  // same call.
  const Status status = Interface1Units(L)->InsertCartridge(static_cast<std::uint32_t>(number), source, false);
  // Set after a successful insertion, so a failed one leaves the unit's setting as it was.
  if (status == Status::ok) found.unit->SetNoAutosave(noAutosave);
  PushStatus(L, status);
  return 1;
}

int GetMdrvCartImagePathBody(lua_State* L) {
  const MicrodriveUnit* unit = FindUnit(L, 1).unit;
  std::string text;
  // The source is tested separately because a cartridge can be present without one, as a newly
  // created one may be. The text then stays empty, as it does for an empty unit.
  if (unit != nullptr && unit->IsCartridgePresent() && unit->GetSource()) text = unit->GetSource()->GetLocationUtf8();
  PushText(L, text);
  return 1;
}

// A single false means there was no cartridge or the ejection did not happen. False followed by a
// text means that the cartridge is out but its changes were lost.
int EjectMdrvCartBody(lua_State* L) {
  MicrodriveUnit* unit = FindUnit(L, 1).unit;
  if (unit == nullptr || !unit->IsCartridgePresent()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  std::string lost;
  const bool ejected = unit->EjectCartridge(&lost);
  // A cartridge whose changes could not be written back is out, but the
  // call failed: false and the reason.
  if (!lost.empty()) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, lost.c_str());
    return 2;
  }
  lua_pushboolean(L, ejected ? 1 : 0);
  return 1;
}

int CheckMdrvCartBody(lua_State* L) {
  const UnitLookup found = FindUnit(L, 1);
  if (found.unit == nullptr) {
    PushStatus(L, found.missing);
    // The -1 marks that no check took place, which a script can tell from a check that found
    // nothing, 0.
    lua_pushinteger(L, -1);
    return 2;
  }
  // An empty unit is checked too, so that the log says there is nothing.
  const std::uint64_t withErrors = found.unit->CheckCartridge();
  // An empty unit reports no_media together with whatever the check returned.
  PushStatus(L, found.unit->IsCartridgePresent() ? Status::ok : Status::no_media);
  lua_pushinteger(L, static_cast<lua_Integer>(withErrors));
  return 2;
}

int GetMdrvCartNameBody(lua_State* L) {
  const MicrodriveUnit* unit = FindUnit(L, 1).unit;
  PushText(L, unit != nullptr ? unit->GetVolumeName() : std::string());
  return 1;
}

int ReadMdrvCartFileBody(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  const UnitLookup found = FindUnit(L, 2);
  if (found.unit == nullptr) {
    // The empty text and the 0 keep three results in place, so a script can unpack them before it
    // looks at the status.
    PushStatus(L, found.missing);
    PushText(L, "");
    lua_pushinteger(L, 0);
    return 3;
  }
  // ReadFile looks for a name field of fixed size, not for a text of any length, so the script's
  // name is converted first. The field starts zeroed.
  std::array<std::uint8_t, MDRSector::kNameSize> field{};
  spectrum::WriteTapeFilename(field, name);
  MicrodriveFile file;
  const Status status = found.unit->ReadFile(field, file, false);
  PushStatus(L, status);
  // The length is passed explicitly because file data may contain zero bytes. Whatever ReadFile
  // stored is pushed, also when the status is not ok.
  PushText(L, std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  lua_pushinteger(L, static_cast<lua_Integer>(file.issues));
  return 3;
}

// Expects the table on top of the stack and leaves it there: once the value is pushed the table is
// at -2, and lua_setfield pops the value. It may raise a Lua error, so its callers run it inside
// LuaProtected.
void SetInteger(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

int MdrvCatBody(lua_State* L) {
  const UnitLookup found = FindUnit(L, 1);
  const MicrodriveUnit* unit = found.unit;
  // An empty unit reports no_media but still goes on to the full table below; the short way out is
  // for a missing unit.
  PushStatus(L, unit == nullptr ? found.missing : unit->IsCartridgePresent() ? Status::ok : Status::no_media);
  if (unit == nullptr) {
    // An empty table rather than nil, so a script can index the second result without testing it.
    LuaProtected(L, [&] { lua_newtable(L); });
    return 2;
  }
  std::uint32_t total = 0;
  std::uint32_t available = 0;
  for (const MDRSector& sector : unit->GetSectors()) {
    // A sector counts towards the totals when both its header and its record are marked as
    // formatted. Others are neither available nor part of the total.
    if (!sector.hdformatted || !sector.recformatted) continue;
    ++total;
    // Both conditions are needed for a sector to be in use: bit 0 of the header flag and the
    // record's own mark. If either fails, the sector is counted as available.
    const bool inUse = (sector.HdFlag() & 0x01) != 0 && sector.IsRecordInUse();
    if (!inUse) ++available;
  }
  // The catalogue and the volume name are gathered before LuaProtected, so the block below is left
  // with little more than Lua calls.
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit->GetCatalogue(catalogue);
  const std::string volume = unit->GetVolumeName();
  LuaProtected(L, [&] {
    // The entries use the array part and the six named fields the hash part of one table.
    lua_createtable(L, static_cast<int>(catalogue.size()), 6);
    lua_pushlstring(L, volume.data(), volume.size());
    lua_setfield(L, -2, "cartname");
    SetInteger(L, "sectors_available", available);
    // A sector holds 512 bytes, so 180 free sectors give 92160. The count is widened before the
    // multiplication so that the product is not limited to 32 bits.
    SetInteger(L, "bytes_available", static_cast<lua_Integer>(available) * 512);
    // Two sectors make one kilobyte, an odd one is dropped, and the result wraps at 128. So 181
    // free sectors give 90, while 256 give 128 % 128 = 0; bytes_available does not wrap.
    SetInteger(L, "cat_kbytes_available", (available / 2) % 128);
    SetInteger(L, "sectors_total", total);
    SetInteger(L, "bytes_total", static_cast<lua_Integer>(total) * 512);
    lua_Integer index = 0;
    for (const MicrodriveCatalogueEntry& entry : catalogue) {
      // Nine is the most an entry can have: six fields that are always set and three optional
      // ones.
      lua_createtable(L, 0, 9);
      lua_pushlstring(L, entry.filename.data(), entry.filename.size());
      lua_setfield(L, -2, "filename");
      // The name's raw bytes go over with their length, so unprintable and zero bytes are kept.
      lua_pushlstring(L, reinterpret_cast<const char*>(entry.raw_filename.data()), entry.raw_filename.size());
      lua_setfield(L, -2, "raw_filename");
      SetInteger(L, "length", entry.length);
      SetInteger(L, "type", entry.type);
      SetInteger(L, "num_sectors", entry.num_sectors);
      lua_pushboolean(L, entry.hidden);
      lua_setfield(L, -2, "hidden");
      // The three optional fields are left out when they have no value, so a script reads nil for
      // them and not a misleading 0.
      if (entry.autorun_line) SetInteger(L, "autorun_line", *entry.autorun_line);
      if (entry.program_length) SetInteger(L, "program_length", *entry.program_length);
      if (entry.load_address) SetInteger(L, "load_address", *entry.load_address);
      // Counts from 1, as Lua arrays do. The call pops the finished entry and leaves the outer
      // table on top for the next one.
      lua_rawseti(L, -2, ++index);
    }
  });
  return 2;
}

int GetActiveMdrvBody(lua_State* L) {
  MicrodriveUnits* units = Interface1Units(L);
  // There are three kinds of answer: -1 without a machine or an Interface 1, 0 when no motor runs,
  // otherwise the number of the unit.
  lua_Integer active = -1;
  if (units != nullptr) {
    active = 0;
    // Units are numbered from 1 and the loop ends at the first number without one. It does not
    // stop at a running motor, so with the motors of 2 and 5 on the answer would be 5.
    for (std::uint32_t number = 1; const MicrodriveUnit* unit = units->GetUnit(number); ++number)
      if (unit->IsMotorOn()) active = number;
  }
  lua_pushinteger(L, active);
  return 1;
}

}  // namespace

int CreateMdrvCart(lua_State* L) { return LuaFunction<CreateMdrvCartBody>(L); }
int SaveMdrvCartAs(lua_State* L) { return LuaFunction<SaveMdrvCartAsBody>(L); }
int SaveMdrvCart(lua_State* L) { return LuaFunction<SaveMdrvCartBody>(L); }
int GetBASICProgramsFromMdrv(lua_State* L) { return LuaFunction<GetBASICProgramsFromMdrvBody>(L); }
int IsMdrvUnitPresent(lua_State* L) { return LuaFunction<IsMdrvUnitPresentBody>(L); }
int IsMdrvCartInserted(lua_State* L) { return LuaFunction<IsMdrvCartInsertedBody>(L); }
int IsMdrvCartModified(lua_State* L) { return LuaFunction<IsMdrvCartModifiedBody>(L); }
int InsertMdrvCart(lua_State* L) { return LuaFunction<InsertMdrvCartBody>(L); }
int GetMdrvCartImagePath(lua_State* L) { return LuaFunction<GetMdrvCartImagePathBody>(L); }
int EjectMdrvCart(lua_State* L) { return LuaFunction<EjectMdrvCartBody>(L); }
int CheckMdrvCart(lua_State* L) { return LuaFunction<CheckMdrvCartBody>(L); }
int GetMdrvCartName(lua_State* L) { return LuaFunction<GetMdrvCartNameBody>(L); }
int ReadMdrvCartFile(lua_State* L) { return LuaFunction<ReadMdrvCartFileBody>(L); }
int MdrvCat(lua_State* L) { return LuaFunction<MdrvCatBody>(L); }
int GetActiveMdrv(lua_State* L) { return LuaFunction<GetActiveMdrvBody>(L); }

}  // namespace glim
