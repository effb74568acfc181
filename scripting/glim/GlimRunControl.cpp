// Steering the emulation (throttle, pause, speed) and the cassette deck
// (playing from a block, ejecting, queries).
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "models/spectrum/Speccy.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"
#include "tape/CassetteDeck.h"

namespace glim {
namespace {

constexpr lua_Integer kMaxSpeedPercent = 100000;

// A switch argument: a boolean gives its value, anything else (none
// included) counts as on.
bool SwitchArg(lua_State* L, int index) { return lua_isboolean(L, index) ? lua_toboolean(L, index) != 0 : true; }

int ThrottleBody(lua_State* L) {
  const bool on = SwitchArg(L, 1);
  MachineHost& host = Host(L);
  const bool previous = host.IsThrottled();
  host.SetThrottle(on);
  lua_pushboolean(L, previous);
  return 1;
}

int PauseBody(lua_State* L) {
  const bool on = SwitchArg(L, 1);
  lua_pushboolean(L, Host(L).Pause(on));
  return 1;
}

int IsPausedBody(lua_State* L) {
  lua_pushboolean(L, Host(L).IsPaused());
  return 1;
}

int GetSpeedBody(lua_State* L) {
  lua_pushinteger(L, Host(L).GetSettings().EmulationSpeedPercent);
  return 1;
}

int SetSpeedBody(lua_State* L) {
  const lua_Integer speed = luaL_checkinteger(L, 1);
  if (speed < 1) throw ScriptError("set_speed: speed out of range (" + std::to_string(speed) + ")");
  const lua_Integer stored = speed > kMaxSpeedPercent ? kMaxSpeedPercent : speed;
  // The host runs at the new speed; the store keeps it as the user's setting.
  Host(L).EditSettings().EmulationSpeedPercent = static_cast<std::int32_t>(stored);
  SettingsStore::Instance().EmulationSpeedPercent = static_cast<std::int32_t>(stored);
  lua_pushinteger(L, stored);
  return 1;
}

int TapePlayFromBlockBody(lua_State* L) {
  const lua_Integer block = luaL_checkinteger(L, 1);
  CassetteDeck& deck = Host(L).GetDeck();
  const bool play = block > 0 && deck.IsLoaded() && static_cast<std::uint64_t>(block) <= deck.GetBlockCount() &&
                    deck.MoveToBlock(static_cast<std::uint64_t>(block) - 1);
  if (play) deck.Resume();
  lua_pushboolean(L, play);
  return 1;
}

int TapeIsCodeLoaderBody(lua_State* L) {
  const CassetteDeck& deck = Host(L).GetDeck();
  lua_pushboolean(L, deck.IsLoaded() && Speccy::TapeIsCodeLoader(deck));
  return 1;
}

int EjectTapeBody(lua_State* L) {
  // Observers hear the change stamp of the tape that leaves; with no tape
  // nothing happens and nobody is told.
  Host(L).GetDeck().RemoveTape();
  return 0;
}

int IsTapePresentBody(lua_State* L) {
  lua_pushboolean(L, Host(L).GetDeck().IsLoaded());
  return 1;
}

}  // namespace

int Throttle(lua_State* L) { return LuaFunction<ThrottleBody>(L); }
int Pause(lua_State* L) { return LuaFunction<PauseBody>(L); }
int IsPaused(lua_State* L) { return LuaFunction<IsPausedBody>(L); }
int GetSpeed(lua_State* L) { return LuaFunction<GetSpeedBody>(L); }
int SetSpeed(lua_State* L) { return LuaFunction<SetSpeedBody>(L); }
int TapePlayFromBlock(lua_State* L) { return LuaFunction<TapePlayFromBlockBody>(L); }
int TapeIsCodeLoader(lua_State* L) { return LuaFunction<TapeIsCodeLoaderBody>(L); }
int EjectTape(lua_State* L) { return LuaFunction<EjectTapeBody>(L); }
int IsTapePresent(lua_State* L) { return LuaFunction<IsTapePresentBody>(L); }

}  // namespace glim
