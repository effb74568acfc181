// Breakpoints: defining them from tables of named keys, amending, listing,
// looking up, enabling and deleting them.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "platform/Text.h"
#include "scripting/LuaConstants.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

using Breakpoint = Machine::Breakpoint;

// Highest page number a breakpoint can name. Valid ROM pages run from 0 to 20 inclusive, so the
// name list below holds kLastROM + 1 entries.
constexpr std::uint32_t kLastROM = 20;
constexpr std::uint32_t kLastRAMPage = 9;
// The one number past the last page that the "rom" and "ram" keys accept. A script can also write
// -1, because the cut to 8 bits turns -1 into 255.
constexpr std::uint32_t kAnyPage = 255;

// Strips white space at both ends and leaves inner spaces alone; a text of nothing but spaces
// becomes empty. The cast to unsigned char is needed because std::isspace is undefined for
// negative char values, which bytes above 127 can be.
std::string Trimmed(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Reports a key whose value has the wrong kind, naming the key and the value. It does not return,
// and ApplyBreakpointParameter relies on that: it dereferences the text, integer or flag pointer
// straight after the test that calls this.
[[noreturn]] void BadKind(const NamedParameter& parameter) {
  std::ostringstream text;
  text << std::boolalpha << "Invalid breakpoint \"" << parameter.name << "\" parameter: ";
  WriteNamedParameterValue(text, parameter.value);
  throw ScriptError(text.str());
}

// Null when the value holds something other than a string. The pointer goes into the parameter
// itself, so it must not outlive it.
const std::string* TextValue(const NamedParameter& parameter) { return std::get_if<std::string>(&parameter.value); }
const std::int64_t* IntegerValue(const NamedParameter& parameter) {
  return std::get_if<std::int64_t>(&parameter.value);
}

// The short ROM name without its leading spaces. The "rom" key compares against this form and
// ValidROMNames lists the same form, so a name copied from the error message matches. A name of
// spaces only becomes empty, as erase then gets npos as its count.
std::string ROMTag(std::uint32_t rom) {
  std::string tag = utils::GetROMPageShortName(static_cast<ROMPage>(rom));
  tag.erase(0, tag.find_first_not_of(' '));
  return tag;
}

// " (valid ...: a, b, c)": appended to the message for a word that is not
// one of a key's words, so that a script's author sees the choices.
template <typename Names, typename Pick>
std::string ValidWords(std::string_view what, const Names& names, Pick pick) {
  std::string list = " (valid " + std::string(what) + ":";
  for (const auto& entry : names) {
    const std::string word(pick(entry));
    // An empty word is left out, which lets a caller's pick hide an entry. Words are parted by one
    // space: two words a and b under "types" give " (valid types: a b)".
    if (!word.empty()) list += " " + word;
  }
  return list + ")";
}

// The entry with value 0 is turned into an empty word and so drops out of the list, in step with
// the "type" key, which refuses that entry as if it were unknown.
std::string ValidTypes() {
  return ValidWords("types", kBreakpointTypeNames,
                    [](const BreakpointName& entry) { return entry.value == 0 ? std::string_view() : entry.name; });
}

std::string ValidHitModes() {
  return ValidWords("values", kBreakpointHitModeNames, [](const BreakpointName& entry) { return entry.name; });
}

// Builds the numbers 0 to 20 first because ValidWords walks a range, while the ROM names come from
// a function and not from a table.
std::string ValidROMNames() {
  std::vector<std::uint32_t> roms(kLastROM + 1);
  for (std::uint32_t rom = 0; rom <= kLastROM; ++rom) roms[rom] = rom;
  return ValidWords("names", roms, [](std::uint32_t rom) { return ROMTag(rom); });
}

std::string ValidRAMNames() {
  std::vector<std::uint32_t> pages(kLastRAMPage + 1);
  for (std::uint32_t page = 0; page <= kLastRAMPage; ++page) pages[page] = page;
  return ValidWords("names", pages,
                    [](std::uint32_t page) { return utils::GetRAMPageShortName(static_cast<RAMPage>(page)); });
}

// Applies one key of a definition table to the record.
void ApplyBreakpointParameter(MachineHost& host, Breakpoint& record, const NamedParameter& parameter) {
  const std::string& key = parameter.name;
  // The value is a variant, so at most one of text, integer and flag is set. Each branch takes the
  // kinds it knows and passes the rest to BadKind.
  const std::string* text = TextValue(parameter);
  const std::int64_t* integer = IntegerValue(parameter);
  const bool* flag = std::get_if<bool>(&parameter.value);
  if (key == "type") {
    if (!text) BadKind(parameter);
    const auto* found = std::find_if(kBreakpointTypeNames.begin(), kBreakpointTypeNames.end(),
                                     [&](const BreakpointName& entry) { return entry.name == *text; });
    if (found == kBreakpointTypeNames.end() || found->value == 0)
      throw ScriptError("Invalid breakpoint type: " + *text + ValidTypes());
    record.type = static_cast<std::uint32_t>(found->value);
  } else if (key == "address") {
    if (integer) {
      // Replaces the address alone, cut to its low 16 bits, so -1 becomes 65535. The pages in the
      // descriptor stay as they are. The text form below hands the whole descriptor to the parser
      // instead.
      record.address.address = static_cast<std::uint16_t>(*integer);
    } else if (!text) {
      BadKind(parameter);
    } else if (!host.ParseFullAddress(*text, record.address)) {
      throw ScriptError("Invalid breakpoint address: " + *text);
    }
  } else if (key == "address_mask") {
    if (integer) {
      record.address_mask = static_cast<std::uint16_t>(*integer);
    } else if (!text) {
      BadKind(parameter);
    } else {
      // The mask is parsed like an address but into a scratch descriptor, so that the parser
      // cannot touch the pages of the record; the 16-bit address part is then taken as the mask.
      PageDescriptor scratch{0, RAMPage::any, ROMPage::any};
      if (!host.ParseFullAddress(*text, scratch)) throw ScriptError("Invalid breakpoint address mask: " + *text);
      record.address_mask = scratch.address;
    }
  } else if (key == "rom") {
    std::uint32_t rom = kAnyPage;
    if (integer) {
      rom = static_cast<std::uint8_t>(*integer);
      // Checked after the cut to 8 bits: 20 passes, 21 is refused and 255 passes.
      if (rom > kLastROM && rom != kAnyPage) throw ScriptError("Invalid ROM value: " + std::to_string(rom));
    } else if (text) {
      // Tries each page in turn. The counter ends at kLastROM + 1, which is 21, when no name
      // matches, and the next line tests for that.
      rom = 0;
      while (rom <= kLastROM && ROMTag(rom) != *text) ++rom;
      if (rom > kLastROM) throw ScriptError("Invalid ROM name: " + *text + ValidROMNames());
    } else {
      BadKind(parameter);
    }
    record.address.romPage = static_cast<ROMPage>(rom);
    // A breakpoint names a ROM page or a RAM page, not both, so each key resets the other. As keys
    // are applied in ascending order, "ram" comes before "rom": a table with ram = 5 and rom = 1
    // ends with ROM 1 and any RAM page. Both come after "address" and so override pages set there.
    record.address.ramPage = RAMPage::any;
  } else if (key == "ram") {
    std::uint32_t ram = kAnyPage;
    if (integer) {
      ram = static_cast<std::uint8_t>(*integer);
      if (ram > kLastRAMPage && ram != kAnyPage) throw ScriptError("Invalid RAM value: " + std::to_string(ram));
    } else if (text) {
      ram = 0;
      while (ram <= kLastRAMPage && utils::GetRAMPageShortName(static_cast<RAMPage>(ram)) != *text) ++ram;
      if (ram > kLastRAMPage) throw ScriptError("Invalid RAM page name: " + *text + ValidRAMNames());
    } else {
      BadKind(parameter);
    }
    record.address.ramPage = static_cast<RAMPage>(ram);
    record.address.romPage = ROMPage::any;
  } else if (key == "condition" || key == "comment") {
    if (!text) BadKind(parameter);
    (key == "condition" ? record.condition : record.comment) = Trimmed(*text);
  } else if (key == "snippet") {
    if (integer) {
      // The upper bound is inclusive because stored snippet numbers start at 1; 0 stands for no
      // snippet.
      if (*integer < 0 || *integer > static_cast<std::int64_t>(SettingsStore::kSnippetCount))
        throw ScriptError("Invalid snippet number: " + std::to_string(*integer));
      record.snippet = static_cast<std::uint64_t>(*integer);
    } else if (text) {
      const auto& snippets = SettingsStore::Instance().Snippets;
      const auto match = std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& snippet) {
        return platform::EqualsIgnoreCaseAscii(snippet.name, *text);
      });
      // Turns the index into the stored number: a match at index 0 is stored as 1. An unknown name
      // is no error here, unlike an unknown type or page name; it stores 0.
      record.snippet = match == snippets.end() ? 0 : static_cast<std::uint64_t>(match - snippets.begin()) + 1;
    } else {
      BadKind(parameter);
    }
  } else if (key == "break_when") {
    if (!text) BadKind(parameter);
    const auto* found = std::find_if(kBreakpointHitModeNames.begin(), kBreakpointHitModeNames.end(),
                                     [&](const BreakpointName& entry) { return entry.name == *text; });
    // Unlike "type", this key accepts each entry of its table, one with value 0 included, so
    // ValidHitModes hides none.
    if (found == kBreakpointHitModeNames.end())
      throw ScriptError("Invalid " + key + " value of \"" + *text + "\"" + ValidHitModes());
    record.hit_count_mode = static_cast<std::uint32_t>(found->value);
  } else if (key == "break_when_count" || key == "id") {
    // Both keys need an integer and keep its low 32 bits.
    if (!integer) BadKind(parameter);
    (key == "id" ? record.id : record.break_when_count) = static_cast<std::uint32_t>(*integer);
  } else if (key == "one_shot" || key == "notify" || key == "pause") {
    // Needs a real boolean; the integers 0 and 1 are refused.
    if (!flag) BadKind(parameter);
    (key == "one_shot" ? record.one_shot : key == "notify" ? record.notify : record.pause) = *flag;
  } else {
    // An unknown key is logged and skipped, so the other keys of the table still take effect.
    GlimmyLog::Instance().Log(1, "[LUAI] Ignoring unknown breakpoint parameter with name \"" + key + "\"");
  }
}

// Applies the definition table in argument 1 to the record, key by key in
// ascending byte order of the keys.
void ApplyBreakpointTable(lua_State* L, MachineHost& host, Breakpoint& record) {
  std::vector<NamedParameter> parameters;
  RequireNamedParameters(L, parameters);
  // A bad value throws in the middle of the loop, with the earlier keys already applied. Callers
  // therefore pass a local record and hand it to the machine once the whole table has gone
  // through.
  for (const NamedParameter& parameter : parameters) ApplyBreakpointParameter(host, record, parameter);
}

// A fresh record: op_read at address 0 on any page, always, enabled,
// notifying and pausing.
Breakpoint DefaultBreakpoint() {
  // Sets the address and pages only; the other defaults come from the record's own initialisers.
  Breakpoint record;
  record.address = PageDescriptor{0, RAMPage::any, ROMPage::any};
  return record;
}

int AddBreakpointBody(lua_State* L) {
  Machine& machine = RequireMachine(L);
  Breakpoint record = DefaultBreakpoint();
  ApplyBreakpointTable(L, Host(L), record);
  // The machine refuses the record beyond its 500 and gives 0 then.
  lua_pushinteger(L, machine.AddBreakpoint(std::move(record)));
  return 1;
}

// Scripts rely on the sense of this result, which is the reverse of
// delete_breakpoint's and enable_breakpoint's: false when the breakpoint was
// amended, true when it was not.
int AmendBreakpointBody(lua_State* L) {
  Machine& machine = RequireMachine(L);
  MachineHost& host = Host(L);
  // The table is applied twice. This first pass, on a default record, serves to validate the
  // values and to find out which id is meant; a table without "id" looks for the default record's
  // id.
  Breakpoint record = DefaultBreakpoint();
  ApplyBreakpointTable(L, host, record);
  const std::vector<Breakpoint>& list = machine.GetBreakpoints();
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const Breakpoint& entry) { return entry.id == record.id; });
  if (found == list.end()) {
    lua_pushboolean(L, true);
    return 1;
  }
  // The second pass starts from a copy of the existing breakpoint, so keys missing from the table
  // keep their present values. Working on a copy leaves the listed entry untouched until
  // AmendBreakpoint is called.
  record = *found;
  ApplyBreakpointTable(L, host, record);
  lua_pushboolean(L, !machine.AmendBreakpoint(record));
  return 1;
}

// Raises a Lua error when the argument is no integer and cannot be converted to one. The low 32
// bits are the id.
std::uint32_t CheckId(lua_State* L, int index) { return static_cast<std::uint32_t>(luaL_checkinteger(L, index)); }

// The first breakpoint with the id, internal ones included; null when none.
Breakpoint* FindBreakpoint(Machine& machine, std::uint32_t id) {
  std::vector<Breakpoint>& list = machine.GetBreakpoints();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Breakpoint& entry) { return entry.id == id; });
  // Points into the machine's own vector, so callers can change the entry in place, but adding or
  // erasing entries can leave the pointer dangling.
  return found == list.end() ? nullptr : &*found;
}

int DeleteAllBreakpointsBody(lua_State* L) {
  RequireMachine(L).DeleteAllBreakpoints();
  return 0;
}

int DeleteBreakpointBody(lua_State* L) {
  const std::uint32_t id = CheckId(L, 1);
  Machine& machine = RequireMachine(L);
  const Breakpoint* found = FindBreakpoint(machine, id);
  // An internal breakpoint is treated like a missing one: it stays, and the script gets false.
  const bool removed = found != nullptr && !found->internal;
  if (removed) {
    std::vector<Breakpoint>& list = machine.GetBreakpoints();
    // The distance from the start of the vector's storage is the index, so the third entry gives
    // 2. The erase invalidates found, which is not used afterwards.
    list.erase(list.begin() + (found - list.data()));
    machine.UpdateBreakpointFlags();
  }
  lua_pushboolean(L, removed);
  return 1;
}

int EnableBreakpointBody(lua_State* L) {
  const std::uint32_t id = CheckId(L, 1);
  // Only a boolean false disables.
  const bool enable = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
  Machine& machine = RequireMachine(L);
  Breakpoint* found = FindBreakpoint(machine, id);
  const bool changed = found != nullptr && !found->internal;
  if (changed) {
    // Changed in place through the pointer, which is why the flags must be updated here, just as
    // after the erase in DeleteBreakpointBody.
    found->enabled = enable;
    machine.UpdateBreakpointFlags();
  }
  lua_pushboolean(L, changed);
  return 1;
}

int IsBreakpointBody(lua_State* L) {
  const std::uint32_t id = CheckId(L, 1);
  // Internal breakpoints count here, so a script can get true for an id that delete_breakpoint and
  // enable_breakpoint answer with false.
  lua_pushboolean(L, FindBreakpoint(RequireMachine(L), id) != nullptr);
  return 1;
}

int GetBreakpointIdsBody(lua_State* L) {
  PushIntegerArray(L, RequireMachine(L).GetBreakpointIds());
  return 1;
}

int GetBreakpointBody(lua_State* L) {
  const std::uint32_t id = CheckId(L, 1);
  const Breakpoint* found = FindBreakpoint(RequireMachine(L), id);
  // An unknown id is answered with nil and not with an error.
  if (found == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  return PushBreakpointTable(L, *found);
}

int GetAllBreakpointsBody(lua_State* L) {
  const Machine& machine = RequireMachine(L);
  // The later of two breakpoints with one id wins.
  std::map<std::uint32_t, const Breakpoint*> byId;
  for (const Breakpoint& entry : machine.GetBreakpoints())
    if (!entry.internal) byId[entry.id] = &entry;
  // The size is a hint for the hash part. Creating a table can raise a Lua memory error, so it
  // goes through LuaProtected while the map is alive.
  LuaProtected(L, [&] { lua_createtable(L, 0, static_cast<int>(byId.size())); });
  for (const auto& [key, entry] : byId) {
    const std::uint32_t id = key;  // a copy: clang before 16 cannot capture a structured binding
    PushBreakpointTable(L, *entry);
    // The breakpoint's table is on top and the result table below it, hence -2; lua_rawseti pops
    // the former. Keys are ids, not positions: breakpoints 3 and 7 give entries [3] and [7], so
    // the length operator is no count of them.
    LuaProtected(L, [&] { lua_rawseti(L, -2, id); });
  }
  return 1;
}

int GetLastBreakpointHitBody(lua_State* L) { return PushBreakpointTable(L, RequireMachine(L).GetLastBreakpointHit()); }

}  // namespace

// Lua gets these wrappers and not the bodies, which are local to this source file and throw C++
// exceptions such as ScriptError.
int AddBreakpoint(lua_State* L) { return LuaFunction<AddBreakpointBody>(L); }
int AmendBreakpoint(lua_State* L) { return LuaFunction<AmendBreakpointBody>(L); }
int DeleteAllBreakpoints(lua_State* L) { return LuaFunction<DeleteAllBreakpointsBody>(L); }
int DeleteBreakpoint(lua_State* L) { return LuaFunction<DeleteBreakpointBody>(L); }
int EnableBreakpoint(lua_State* L) { return LuaFunction<EnableBreakpointBody>(L); }
int IsBreakpoint(lua_State* L) { return LuaFunction<IsBreakpointBody>(L); }
int GetBreakpointIds(lua_State* L) { return LuaFunction<GetBreakpointIdsBody>(L); }
int GetBreakpoint(lua_State* L) { return LuaFunction<GetBreakpointBody>(L); }
int GetAllBreakpoints(lua_State* L) { return LuaFunction<GetAllBreakpointsBody>(L); }
int GetLastBreakpointHit(lua_State* L) { return LuaFunction<GetLastBreakpointHitBody>(L); }

}  // namespace glim
