// BASIC listings of memory and the loaded tape, BASIC text conversion, and
// keyboard assistance: the script's view of the machine's BASIC services.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"
#include "basic/BASICListing.h"
#include "foundation/GlimmyLog.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {

// Leaves one new table on the stack: header, footer and source texts, and an array of blocks, each
// with its program lines and variables. With keyed set, a line numbered 10 is found at
// program[10]; otherwise the first line is at program[1] whatever its number. File names are added
// only when withNames is set.
void PushBASICListing(lua_State* L, const BASICListing& listing, bool keyed, bool withNames) {
  LuaProtected(L, [&] {
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, listing.header.data(), listing.header.size());
    lua_setfield(L, -2, "header");
    lua_pushlstring(L, listing.footer.data(), listing.footer.size());
    lua_setfield(L, -2, "footer");
    lua_pushlstring(L, listing.source.data(), listing.source.size());
    lua_setfield(L, -2, "source");
    lua_createtable(L, static_cast<int>(listing.blocks.size()), 0);
    lua_Integer blockIndex = 0;
    for (const BASICListingBlock& block : listing.blocks) {
      lua_createtable(L, 0, 4);
      if (withNames) {
        lua_pushlstring(L, block.fileName.data(), block.fileName.size());
        lua_setfield(L, -2, "filename");
        // Pushed with its length, so zero bytes and bytes that are not text reach the script
        // unchanged.
        lua_pushlstring(L, reinterpret_cast<const char*>(block.rawFileName.data()), block.rawFileName.size());
        lua_setfield(L, -2, "raw_filename");
      }
      // Line numbers usually have gaps, so a keyed table reserves hash space and a sequential one
      // reserves array space. These are only size hints.
      lua_createtable(L, keyed ? 0 : static_cast<int>(block.programLines.size()),
                      keyed ? static_cast<int>(block.programLines.size()) : 0);
      lua_Integer lineIndex = 0;
      for (const BASICLine& line : block.programLines) {
        lua_pushlstring(L, line.text.data(), line.text.size());
        // With keyed set, two lines of the same number share one slot and the later replaces the
        // earlier. A keyed table with gaps has no dependable length under #, so scripts should
        // walk it with pairs.
        lua_rawseti(L, -2, keyed ? static_cast<lua_Integer>(line.line_number) : ++lineIndex);
      }
      lua_setfield(L, -2, "program");
      lua_createtable(L, static_cast<int>(block.variableLines.size()), 0);
      lua_Integer varIndex = 0;
      for (const auto& [name, value] : block.variableLines) {
        const std::string text = name + "=" + value;
        lua_pushlstring(L, text.data(), text.size());
        lua_rawseti(L, -2, ++varIndex);
      }
      lua_setfield(L, -2, "vars");
      // Closes the block: its table moves from the top of the stack into the blocks array, which
      // is on top again for the next round.
      lua_rawseti(L, -2, ++blockIndex);
    }
    lua_setfield(L, -2, "blocks");
  });
}

namespace {

// The text argument up to its first zero byte, as the machine takes it.
std::string TextUpToZero(lua_State* L, int index) {
  const std::string_view text = CheckText(L, index);
  // When there is no zero byte, find returns npos and the whole text is kept.
  return std::string(text.substr(0, text.find('\0')));
}

int GetBASICProgramBody(lua_State* L) {
  const bool keyed = IsTrue(L, 1);
  BASICListing listing;
  // Stays in force when the host has no machine. The script then still gets a second result, a
  // table with empty texts and no blocks, so it can index the listing without a nil check.
  Status status = Status::no_machine;
  if (Machine* machine = Host(L).GetMachine()) status = machine->ListBASICInMemory(listing, true);
  PushStatus(L, status);
  PushBASICListing(L, listing, keyed, false);
  return 2;
}

int GetBASICProgramsFromTapeBody(lua_State* L) {
  const bool keyed = IsTrue(L, 1);
  BASICListing listing;
  Status status = Status::no_machine;
  MachineHost& host = Host(L);
  // The tape is read through the host's deck but listed by the machine, so a loaded tape alone is
  // not enough: without a machine the status remains no_machine.
  if (Machine* machine = host.GetMachine()) status = machine->GetBASICProgramsFromTape(host.GetDeck(), listing);
  PushStatus(L, status);
  // Differs from the memory listing in passing true for the names, so each tape block carries
  // filename and raw_filename.
  PushBASICListing(L, listing, keyed, true);
  return 2;
}

int TokeniseIntoBASICBody(lua_State* L) {
  const std::string text = TextUpToZero(L, 1);
  std::vector<std::uint8_t> bytes;
  Status status = Status::no_machine;
  if (Machine* machine = Host(L).GetMachine()) {
    // The length is measured after the cut at a zero byte, and a text of exactly the limit is
    // still accepted. A longer one never reaches the machine, and the byte result stays empty.
    status = text.size() > Machine::kMaxTypedLineBytes ? Status::too_big : machine->TokeniseIntoBASIC(text, bytes);
  }
  PushStatus(L, status);
  PushText(L, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return 2;
}

int ExpandBASICCommandBody(lua_State* L) {
  // Kept beside the shortened copy because a failed expansion hands back the argument as it was
  // given, including anything after a zero byte.
  const std::string_view given = CheckText(L, 1);
  const std::string text = TextUpToZero(L, 1);
  std::string expanded;
  Status status = Status::no_machine;
  if (Machine* machine = Host(L).GetMachine()) {
    status = text.size() > Machine::kMaxTypedLineBytes ? Status::too_big : machine->ExpandBASICCommand(text, expanded);
  }
  PushStatus(L, status);
  // On any status but ok the script gets its own text back, so it can use the second result
  // without testing the first.
  PushText(L, status == Status::ok ? std::string_view(expanded) : given);
  return 2;
}

int IsSystemReadyForKeyboardAssistBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  // The null test comes first and stops the call, so having no machine answers false.
  lua_pushboolean(L, machine != nullptr && machine->IsSystemReadyForKeyboardAssist());
  return 1;
}

int KeyboardAssistBody(lua_State* L) {
  const std::string command = TextUpToZero(L, 1);
  // Only the boolean false types the text without Enter.
  const bool withEnter = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
  Machine* machine = Host(L).GetMachine();
  // Returns before the logging below: a missing machine is reported by status alone, while a
  // refusal by the machine is also logged.
  if (machine == nullptr) {
    PushStatus(L, Status::no_machine);
    return 1;
  }
  const Status status = machine->KeyboardAssist(command, withEnter);
  if (status != Status::ok) {
    // A refused overlong command is named by its start only.
    constexpr std::size_t kShown = 200;
    // The cut counts bytes: a 250-byte command is logged as its first 200 bytes and "...".
    const std::string shown = command.size() > kShown ? command.substr(0, kShown) + "..." : command;
    GlimmyLog::Instance().Log(0, "[LUAI] Unable to queue keyboard command: \"" + shown +
                                     "\". Result: " + utils::GetStatusText(status));
  }
  PushStatus(L, status);
  return 1;
}

int KeyboardAssistSelectSystemMenuBody(lua_State* L) {
  lua_Integer item = 1;
  // Clamping comes before the narrowing to 32 bits, so -1 becomes 0 rather than a huge item
  // number, and 70000 becomes 65535. Anything that is not an integer, including 2.0 and "2",
  // leaves item 1.
  if (lua_isinteger(L, 1)) item = std::clamp<lua_Integer>(lua_tointeger(L, 1), 0, 65535);
  Machine* machine = Host(L).GetMachine();
  PushStatus(L, machine == nullptr ? Status::no_machine
                                   : machine->KeyboardAssistSelectSystemMenu(static_cast<std::uint32_t>(item)));
  return 1;
}

int IsKeyboardAssistActiveBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  // Every state other than idle counts as active; without a machine the answer is false.
  lua_pushboolean(L, machine != nullptr && machine->GetKeyboardAssistState() != Machine::KeyboardAssistState::idle);
  return 1;
}

}  // namespace

// The registered functions only wrap the bodies in LuaFunction, so C++ exceptions thrown in a body
// reach the script as Lua errors.
int GetBASICProgram(lua_State* L) { return LuaFunction<GetBASICProgramBody>(L); }
int GetBASICProgramsFromTape(lua_State* L) { return LuaFunction<GetBASICProgramsFromTapeBody>(L); }
int TokeniseIntoBASIC(lua_State* L) { return LuaFunction<TokeniseIntoBASICBody>(L); }
int ExpandBASICCommand(lua_State* L) { return LuaFunction<ExpandBASICCommandBody>(L); }
int IsSystemReadyForKeyboardAssist(lua_State* L) { return LuaFunction<IsSystemReadyForKeyboardAssistBody>(L); }
int KeyboardAssist(lua_State* L) { return LuaFunction<KeyboardAssistBody>(L); }
int KeyboardAssistSelectSystemMenu(lua_State* L) { return LuaFunction<KeyboardAssistSelectSystemMenuBody>(L); }
int IsKeyboardAssistActive(lua_State* L) { return LuaFunction<IsKeyboardAssistActiveBody>(L); }

}  // namespace glim
