// Recording the running emulation as an animated GIF or as WAV audio, and
// switching the host's screen updates (the canvas) off and on.
#include <algorithm>

#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

// A flag whose boolean gives its value and anything else (none included)
// counts as true.
bool FlagDefaultTrue(lua_State* L, int index) { return lua_isboolean(L, index) ? lua_toboolean(L, index) != 0 : true; }

// Returns the host's status for the start of the recording. The frame rate and the border flag are
// optional.
int StartRecordingGifBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  lua_Integer fps = 50;
  // Lua integers alone replace the default: 25 is kept, -5 becomes 0 and 70000 becomes 65535. A
  // float such as 25.0 or the text "25" is no Lua integer and leaves 50.
  if (lua_isinteger(L, 2)) fps = std::clamp<lua_Integer>(lua_tointeger(L, 2), 0, 65535);
  const bool includeBorder = FlagDefaultTrue(L, 3);
  PushStatus(L, Host(L).StartRecordingGIF(PathArgument(text), static_cast<int>(fps), includeBorder));
  return 1;
}

int StopRecordingGifBody(lua_State* L) {
  // Gives the script no result, so whether a recording is still open has to be asked separately.
  Host(L).StopRecordingGIF();
  return 0;
}

int IsRecordingGifBody(lua_State* L) {
  const AnimatedGIFRecorder* recorder = Host(L).GetGIFRecorder();
  // The pointer is tested first because the host may have no recorder. A recorder that exists but
  // is not open counts as not recording.
  lua_pushboolean(L, recorder != nullptr && recorder->IsOpen());
  return 1;
}

int StartRecordingAudioBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  PushStatus(L, Host(L).StartRecordingAudio(PathArgument(text)));
  return 1;
}

int StopRecordingAudioBody(lua_State* L) {
  Host(L).StopRecordingAudio();
  return 0;
}

int IsRecordingAudioBody(lua_State* L) {
  const WAVRecorder* recorder = Host(L).GetWAVRecorder();
  // Same rule as for the GIF: both a recorder and an open one are needed for true.
  lua_pushboolean(L, recorder != nullptr && recorder->IsOpen());
  return 1;
}

int IsCanvasEnabledBody(lua_State* L) {
  lua_pushboolean(L, Host(L).canvasUpdates);
  return 1;
}

int EnableCanvasBody(lua_State* L) {
  // Called without an argument, this switches the updates on; the boolean false is what switches
  // them off.
  const bool on = FlagDefaultTrue(L, 1);
  MachineHost& host = Host(L);
  // The old value is pushed before the new one is stored, so the script receives the previous
  // setting and can pass it back later to restore it.
  lua_pushboolean(L, host.canvasUpdates);
  host.canvasUpdates = on;
  return 1;
}

}  // namespace

int StartRecordingGif(lua_State* L) { return LuaFunction<StartRecordingGifBody>(L); }
int StopRecordingGif(lua_State* L) { return LuaFunction<StopRecordingGifBody>(L); }
int IsRecordingGif(lua_State* L) { return LuaFunction<IsRecordingGifBody>(L); }
int StartRecordingAudio(lua_State* L) { return LuaFunction<StartRecordingAudioBody>(L); }
int StopRecordingAudio(lua_State* L) { return LuaFunction<StopRecordingAudioBody>(L); }
int IsRecordingAudio(lua_State* L) { return LuaFunction<IsRecordingAudioBody>(L); }
int IsCanvasEnabled(lua_State* L) { return LuaFunction<IsCanvasEnabledBody>(L); }
int EnableCanvas(lua_State* L) { return LuaFunction<EnableCanvasBody>(L); }

}  // namespace glim
