// Spooling: BASIC programs typed into the machine's editor line by line, from
// a text file or from a table of lines, and the state of that typing.
#include <optional>
#include <string>
#include <vector>

#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

int GetLastSpoolResultBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  PushStatus(L, machine != nullptr ? machine->GetLastSpoolResult() : Status::no_machine);
  return 1;
}

int IsSpoolingBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  lua_pushboolean(L, machine != nullptr && machine->IsSpooling());
  return 1;
}

int MaySpoolBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  lua_pushboolean(L, machine != nullptr && machine->GetKeyboardAssistMode() != 0);
  return 1;
}

// The string values of the table at `index` in traversal order. Every value
// is checked, but no more lines are kept than the machine could take, so an
// oversized table is refused by the machine without being copied whole.
std::vector<std::string> TableLines(lua_State* L, int index) {
  std::vector<std::string> lines;
  bool allStrings = true;
  LuaProtected(L, [&] {
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      if (lua_type(L, -1) != LUA_TSTRING) {
        allStrings = false;
        lua_pop(L, 2);
        break;
      }
      if (lines.size() <= Machine::kMaxSpoolLines) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        lines.emplace_back(text, length);
      }
      lua_pop(L, 1);
    }
  });
  if (!allStrings) throw ScriptError("glim.spool: expected string in table");
  return lines;
}

int SpoolBody(lua_State* L) {
  const bool includeCommands = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
  Machine* machine = Host(L).GetMachine();
  if (machine == nullptr) {
    PushStatus(L, Status::no_machine);
    return 1;
  }
  Status status = Status::ok;
  if (lua_type(L, 1) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    status = machine->SpoolFile(ReadPathArgument(std::string_view(text, length)), includeCommands);
  } else if (lua_type(L, 1) == LUA_TTABLE) {
    const std::vector<std::string> lines = TableLines(L, 1);
    status = machine->SpoolLines(lines, includeCommands);
  } else {
    throw ScriptError("glim.spool: expected a string or table");
  }
  PushStatus(L, status);
  return 1;
}

int StopSpoolingBody(lua_State* L) {
  if (Machine* machine = Host(L).GetMachine()) machine->StopSpooling();
  return 0;
}

int IsReadyToSpoolLineBody(lua_State* L) {
  Machine* machine = Host(L).GetMachine();
  std::optional<std::uint8_t> errorCode;
  lua_pushboolean(L, machine != nullptr && machine->IsReadyToSpoolLine(errorCode) == 0);
  return 1;
}

}  // namespace

int GetLastSpoolResult(lua_State* L) { return LuaFunction<GetLastSpoolResultBody>(L); }
int IsSpooling(lua_State* L) { return LuaFunction<IsSpoolingBody>(L); }
int MaySpool(lua_State* L) { return LuaFunction<MaySpoolBody>(L); }
int Spool(lua_State* L) { return LuaFunction<SpoolBody>(L); }
int StopSpooling(lua_State* L) { return LuaFunction<StopSpoolingBody>(L); }
int IsReadyToSpoolLine(lua_State* L) { return LuaFunction<IsReadyToSpoolLineBody>(L); }

}  // namespace glim
