// The machine's memory as scripts see it: page digests and names, digests of
// address ranges, full addresses (an address with a RAM page or ROM), peek
// and poke through them, filling the RAM, the state report, the model, the
// system variables and the ROM's report codes.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/AddressText.h"
#include "foundation/EnumTexts.h"
#include "host/MachineHost.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

// These two limits are inclusive and shared by the name lookups and the address arguments. The ROM
// limit also bounds the page number that poke takes.
constexpr std::uint32_t kLastROM = 20;
constexpr std::uint32_t kLastRAMPage = 9;
// Accepted next to the real page numbers when a full address is read, and turned into nil by
// PushPage on the way out.
constexpr lua_Integer kAnyPage = 255;

// Pushes page -> SHA-1 for every page; nil without a machine.
int PushMemoryPages(lua_State* L, bool rom) {
  Machine* machine = Host(L).GetMachine();
  // This query answers nil when there is no machine, where most of the functions below go through
  // RequireMachine.
  if (machine == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  Machine::PageDigests pages;
  if (rom)
    machine->GetROMPages(pages);
  else
    machine->GetRAMPages(pages);
  // Building the table can raise a Lua error while `pages` is alive, so the Lua calls run inside
  // LuaProtected instead of bare. The digests are collected beforehand.
  LuaProtected(L, [&] {
    // The page numbers go in the hash part, sized up front with one slot per page.
    lua_createtable(L, 0, static_cast<int>(pages.size()));
    for (const auto& [page, digest] : pages) {
      lua_pushlstring(L, digest.data(), digest.size());
      // The digest is on top and the table below it, hence -2. The call pops the digest, which
      // leaves the table on top for the next page and finally as the result.
      lua_rawseti(L, -2, page);
    }
  });
  return 1;
}

int GetROMPagesBody(lua_State* L) { return PushMemoryPages(L, true); }
int GetRAMPagesBody(lua_State* L) { return PushMemoryPages(L, false); }

int GetROMNameBody(lua_State* L) {
  const auto rom = static_cast<std::uint8_t>(luaL_checkinteger(L, 1));
  if (rom > kLastROM) throw ScriptError("invalid rom at parameter #1");
  PushText(L, utils::GetROMPageName(static_cast<ROMPage>(rom)));
  return 1;
}

int GetRAMNameBody(lua_State* L) {
  const auto ram = static_cast<std::uint8_t>(luaL_checkinteger(L, 1));
  if (ram > kLastRAMPage) throw ScriptError("invalid ram page at parameter #1");
  PushText(L, utils::GetRAMPageName(static_cast<RAMPage>(ram)));
  return 1;
}

int Sha1FromMemoryBody(lua_State* L) {
  // A missing or unconvertible argument reads as 0 and raises no error, so a call without
  // arguments asks for the digest of zero bytes at address 0.
  const lua_Integer start = lua_tointegerx(L, 1, nullptr);
  const lua_Integer size = lua_tointegerx(L, 2, nullptr);
  if (start < 0 || start > 0xFFFF) throw ScriptError("Start out of range");
  // The size may be one more than the highest address, so that start 0 with size 65536 covers the
  // whole address space. That value does not fit in 16 bits, which is why the size is passed on as
  // 32 bits.
  if (size < 0 || size > 0x10000) throw ScriptError("Size out of range");
  PushText(L, RequireMachine(L).GetMemorySHA1(static_cast<std::uint16_t>(start), static_cast<std::uint32_t>(size)));
  return 1;
}

int GetMachineStateBody(lua_State* L) {
  std::vector<std::string> lines;
  RequireMachine(L).DumpState(lines);
  PushTextArray(L, lines);
  return 1;
}

// Gives three results in this order: the model's number, its short name and its full name.
int GetMachineModelBody(lua_State* L) {
  const Model model = RequireMachine(L).GetModel();
  lua_pushinteger(L, static_cast<lua_Integer>(model));
  PushText(L, utils::GetModelShortName(model));
  PushText(L, utils::GetModelName(model));
  return 3;
}

int SysvarBody(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  // The search uses the tables of the current machine, so the same name may give another answer
  // once the machine changes.
  const SysVar* variable = FindSysVar(RequireMachine(L).GetSysVarTables(), name);
  if (variable == nullptr) {
    // Two nils keep the number of results the same as for a variable that is found, whose address
    // and description come back.
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  lua_pushinteger(L, variable->address);
  PushText(L, variable->description);
  return 2;
}

// A report code: an integer 0..255 (else 255), or the one-letter report as
// the ROM prints it ("0"-"9", "A"-"R", "a"-"p"); anything else is 127.
std::uint8_t GetSystemErrorCodeArg(lua_State* L) {
  // This tests for a real Lua integer. The text "5" does not pass and is read below as a printed
  // report, which also gives 5.
  if (lua_isinteger(L, 1)) {
    const lua_Integer value = lua_tointeger(L, 1);
    return value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : 255;
  }
  if (lua_type(L, 1) == LUA_TSTRING) {
    const std::string_view text = GetStringArg(L, 1);
    if (text.size() == 1) {
      const char c = text[0];
      // The three ranges follow on from each other without a gap: "0" to "9" give 0 to 9, "A" to
      // "R" give 10 to 27, and "a" to "p" give 28 to 43. For example "C" is 67 - 65 + 10 = 12.
      if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
      if (c >= 'A' && c <= 'R') return static_cast<std::uint8_t>(c - 'A' + 10);
      if (c >= 'a' && c <= 'p') return static_cast<std::uint8_t>(c - 'a' + 28);
    }
  }
  // Reached by an absent argument, a float, an empty text, a longer text such as "10", and single
  // characters outside the ranges, such as "S" or "q".
  return 127;
}

int IsSystemErrorCodeBody(lua_State* L) {
  const std::uint8_t code = GetSystemErrorCodeArg(L);
  lua_pushboolean(L, RequireMachine(L).IsSystemErrorCode(code));
  return 1;
}

int SystemErrorStrBody(lua_State* L) {
  // Takes the same forms of argument as the test for a valid code, so a script can pass one value
  // to both.
  const std::uint8_t code = GetSystemErrorCodeArg(L);
  PushText(L, RequireMachine(L).GetSystemErrorText(code));
  return 1;
}

// Pushes a page number, or nil for any (255).
void PushPage(lua_State* L, std::uint8_t page) {
  // Real page numbers stay well below 255, so nil cannot be mistaken for one of them.
  if (page == kAnyPage)
    lua_pushnil(L);
  else
    lua_pushinteger(L, page);
}

// Pushes the address, the RAM page and the ROM (nil for any); returns 3.
int PushFullAddress(lua_State* L, const PageDescriptor& where) {
  lua_pushinteger(L, where.address);
  PushPage(L, static_cast<std::uint8_t>(where.ramPage));
  PushPage(L, static_cast<std::uint8_t>(where.romPage));
  return 3;
}

// Reads arguments 1 to 3 as a full address, a text or an address with
// optional RAM page and ROM, and returns the byte there, with the
// descriptor's pages resolved to those read.
std::uint8_t ReadFullAddressArgs(lua_State* L, PageDescriptor& where) {
  where = PageDescriptor{0, RAMPage::any, ROMPage::any};
  // The type is compared directly because lua_isstring also accepts numbers, and an address such
  // as 32768 would then be parsed as text.
  if (lua_type(L, 1) == LUA_TSTRING) {
    const std::string_view text = GetStringArg(L, 1);
    if (!Host(L).ParseFullAddress(text, where))
      throw ScriptError("invalid page descriptor (" + std::string(text) + ")");
  } else {
    // A float with an integral value is accepted here and other values raise a Lua argument error.
    // The range is checked on the wide integer, before narrowing, so 65536 is refused and does not
    // wrap to 0.
    const lua_Integer address = luaL_checkinteger(L, 1);
    if (address < 0 || address > 0xFFFF) throw ScriptError("address out of range (" + std::to_string(address) + ")");
    where.address = static_cast<std::uint16_t>(address);
    // Anything but an integer leaves the RAM page at any. A script can therefore pass nil here and
    // still give a ROM as the third argument.
    if (lua_isinteger(L, 2)) {
      const lua_Integer ram = lua_tointeger(L, 2);
      // Valid are 0 to 9, and 255 for any; 10 is refused.
      if ((ram < 0 || ram > kLastRAMPage) && ram != kAnyPage)
        throw ScriptError("invalid ram value (" + std::to_string(ram) + ")");
      where.ramPage = static_cast<RAMPage>(ram);
    }
    if (lua_isinteger(L, 3)) {
      const lua_Integer rom = lua_tointeger(L, 3);
      // Valid are 0 to 20, and 255 for any; 21 is refused.
      if ((rom < 0 || rom > kLastROM) && rom != kAnyPage)
        throw ScriptError("invalid rom value (" + std::to_string(rom) + ")");
      where.romPage = static_cast<ROMPage>(rom);
    }
  }
  // The read fills in the pages as well as fetching the byte, so callers that want just the
  // address still have to go through it.
  return RequireMachine(L).ReadPagedByte(where);
}

int GetFullAddressFromStrBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  PageDescriptor where{0, RAMPage::any, ROMPage::any};
  // A text that cannot be parsed is reported as false, not as a script error. The descriptor is
  // pushed either way, so there are four results in both cases. No memory is read, so pages the
  // text leaves open are not resolved.
  const bool parsed = Host(L).ParseFullAddress(text, where);
  lua_pushboolean(L, parsed);
  return 1 + PushFullAddress(L, where);
}

int GetFullAddressBody(lua_State* L) {
  PageDescriptor where;
  // The byte is discarded; the call is made for the checked arguments and the resolved pages.
  ReadFullAddressArgs(L, where);
  return PushFullAddress(L, where);
}

int GetFullAddressStrBody(lua_State* L) {
  PageDescriptor where;
  ReadFullAddressArgs(L, where);
  std::string text = utils::GetMemoryMapEntryText(where);
  // Removes the padding in front. For a text of nothing but spaces the search gives npos, and the
  // erase then empties it.
  text.erase(0, text.find_first_not_of(' '));
  PushText(L, text);
  return 1;
}

int PeekBody(lua_State* L) {
  PageDescriptor where;
  lua_pushinteger(L, ReadFullAddressArgs(L, where));
  return 1;
}

int PeekABody(lua_State* L) {
  PageDescriptor where;
  // The byte is pushed first, and the read has finished by the time the descriptor is pushed. The
  // results are the byte, the address, the RAM page and the ROM.
  lua_pushinteger(L, ReadFullAddressArgs(L, where));
  return 1 + PushFullAddress(L, where);
}

// The body of poke (one result) and poke_a (four).
int PokeFullAddress(lua_State* L, bool all) {
  // Lua's own argument checks come first, while no C++ object lives.
  if (lua_type(L, 1) != LUA_TSTRING) luaL_checkinteger(L, 1);
  // The value always sits at index 2, so for a numeric address the page moves to index 3.
  const lua_Integer value = luaL_checkinteger(L, 2);
  PageDescriptor where{0, RAMPage::any, ROMPage::any};
  if (lua_type(L, 1) == LUA_TSTRING) {
    const std::string_view text = GetStringArg(L, 1);
    if (!Host(L).ParseFullAddress(text, where))
      throw ScriptError("poke: invalid page descriptor (" + std::string(text) + ")");
  } else {
    // The check at the top has already established that this converts to an integer, so no Lua
    // error can arise here.
    const lua_Integer address = lua_tointeger(L, 1);
    if (address < 0 || address > 0xFFFF)
      throw ScriptError("poke: address out of range (" + std::to_string(address) + ")");
    where.address = static_cast<std::uint16_t>(address);
    // One page can be given here, and it goes to the RAM page. The ROM stays at any, unlike in the
    // peek functions, which take both.
    if (lua_isinteger(L, 3)) {
      // Pages 10 to 20 name no RAM page: the write then finds no page.
      const lua_Integer page = lua_tointeger(L, 3);
      if (page < 0 || page > kLastROM)
        throw ScriptError("poke: page number out of range (" + std::to_string(page) + ")");
      where.ramPage = static_cast<RAMPage>(page);
    }
  }
  Machine& machine = RequireMachine(L);
  // The read must come before the write: it saves the byte that is about to be replaced, and it
  // resolves the pages so that the write uses the same descriptor.
  const std::uint8_t previous = machine.ReadPagedByte(where);
  // The low 8 bits of the value are stored: 257 writes 1 and -1 writes 255.
  machine.WritePagedByte(where, static_cast<std::uint8_t>(value));
  // Sent for each completed poke, even when the new byte equals the old one.
  Host(L).DeferNotification(ObserverEvent::MemoryChanged, 0);
  // The result is the byte from before the write, so a script can undo a poke by writing it back.
  lua_pushinteger(L, previous);
  return all ? 1 + PushFullAddress(L, where) : 1;
}

int PokeBody(lua_State* L) { return PokeFullAddress(L, false); }
int PokeABody(lua_State* L) { return PokeFullAddress(L, true); }

int ClearRAMBody(lua_State* L) {
  // Only a Lua integer counts; anything else fills with 0.
  const lua_Integer fill = lua_isinteger(L, 1) ? lua_tointeger(L, 1) : 0;
  // The value is checked before the machine is asked for, so 256 is an error whatever the host's
  // state.
  if (fill < 0 || fill > 255)
    throw ScriptError("clear_ram: initialisation value out of range (" + std::to_string(fill) + ")");
  Machine& machine = RequireMachine(L);
  // Asked before anything is written, so a refusal leaves the RAM as it was. Neither outcome gives
  // the script a result.
  if (Host(L).RefusedWhileRecording("Clearing the RAM")) return 0;
  machine.FillRAM(static_cast<std::uint8_t>(fill));
  return 0;
}

int RandomiseRAMBody(lua_State* L) {
  const bool useHost = IsTrue(L, 1);
  Machine& machine = RequireMachine(L);
  if (Host(L).RefusedWhileRecording("Filling the RAM with noise")) return 0;
  // The boolean true selects the host's random values; otherwise the machine makes its own noise.
  if (!useHost) {
    machine.FillRAMWithNoise();
    return 0;
  }
  MachineHost& host = Host(L);
  // The machine calls back for its values, and 16 bits of each draw are used.
  machine.FillRAMWithNoise([&host] { return static_cast<std::uint16_t>(host.DrawRandomValue()); });
  return 0;
}

}  // namespace

int GetROMPages(lua_State* L) { return LuaFunction<GetROMPagesBody>(L); }
int GetRAMPages(lua_State* L) { return LuaFunction<GetRAMPagesBody>(L); }
int GetROMName(lua_State* L) { return LuaFunction<GetROMNameBody>(L); }
int GetRAMName(lua_State* L) { return LuaFunction<GetRAMNameBody>(L); }
int Sha1FromMemory(lua_State* L) { return LuaFunction<Sha1FromMemoryBody>(L); }
int GetMachineState(lua_State* L) { return LuaFunction<GetMachineStateBody>(L); }
int GetMachineModel(lua_State* L) { return LuaFunction<GetMachineModelBody>(L); }
int Sysvar(lua_State* L) { return LuaFunction<SysvarBody>(L); }
int IsSystemErrorCode(lua_State* L) { return LuaFunction<IsSystemErrorCodeBody>(L); }
int SystemErrorStr(lua_State* L) { return LuaFunction<SystemErrorStrBody>(L); }
int GetFullAddressFromStr(lua_State* L) { return LuaFunction<GetFullAddressFromStrBody>(L); }
int GetFullAddress(lua_State* L) { return LuaFunction<GetFullAddressBody>(L); }
int GetFullAddressStr(lua_State* L) { return LuaFunction<GetFullAddressStrBody>(L); }
int Peek(lua_State* L) { return LuaFunction<PeekBody>(L); }
int PeekA(lua_State* L) { return LuaFunction<PeekABody>(L); }
int Poke(lua_State* L) { return LuaFunction<PokeBody>(L); }
int PokeA(lua_State* L) { return LuaFunction<PokeABody>(L); }
int ClearRAM(lua_State* L) { return LuaFunction<ClearRAMBody>(L); }
int RandomiseRAM(lua_State* L) { return LuaFunction<RandomiseRAMBody>(L); }

}  // namespace glim
