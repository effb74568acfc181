// The disassembler over the host's machine and the recording-playback query.
#include <filesystem>
#include <string_view>

#include "host/MachineHost.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/glim/MachineDisassembler.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

// Arguments are text, start and end, then two optional flags. Whether the path is refused or the
// disassembler runs, the script gets back one status.
int DisassembleBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const auto start = static_cast<std::uint16_t>(luaL_checkinteger(L, 2));
  const auto end = static_cast<std::uint16_t>(luaL_checkinteger(L, 3));
  // Addresses are shown unless the boolean false says otherwise; labels only
  // for the boolean true.
  const bool withAddresses = lua_isboolean(L, 4) ? lua_toboolean(L, 4) != 0 : true;
  const bool labelled = IsTrue(L, 5);
  // The returned reference is dropped here, because the disassembler asks the host for the machine
  // itself.
  RequireMachine(L);
  MachineHost& host = Host(L);
  const std::filesystem::path path = PathArgument(text);
  // The path is checked before the disassembler exists, so a refusal ends the call without any
  // disassembly.
  if (const Status refused = host.CheckOutputPath(path, "write the disassembly"); refused != Status::ok) {
    PushStatus(L, refused);
    return 1;
  }
  // The callback looks the machine up when it is called instead of keeping a pointer. It captures
  // the host by reference.
  MachineDisassembler disassembler([&host] { return host.GetMachine(); });
  // With both pages set to any, the start is given by its address alone.
  const PageDescriptor from{start, RAMPage::any, ROMPage::any};
  PushStatus(L, disassembler.Disassemble(path, from, end, withAddresses, labelled));
  return 1;
}

int IsPlayingRecordingBody(lua_State* L) {
  lua_pushboolean(L, Host(L).IsPlayingRecording());
  return 1;
}

}  // namespace

int Disassemble(lua_State* L) { return LuaFunction<DisassembleBody>(L); }
int IsPlayingRecording(lua_State* L) { return LuaFunction<IsPlayingRecordingBody>(L); }

}  // namespace glim
