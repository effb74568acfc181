// The RZX input-recording functions: start, resume, stop, rollback points,
// rolling back, saving and discarding the host's recording.
#include <filesystem>
#include <string_view>

#include "host/MachineHost.h"
#include "host/RZXRecorder.h"
#include "machine/ObserverEvents.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

// A string or a number at 1 names the file to start from; anything else
// starts from the machine as it is (or, resuming, from the last snapshot).
bool HasStartFile(lua_State* L) { return lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER; }

// The shared body of start and resume: `fresh` decides only whether the existing recording is
// dropped first.
Status StartOrResume(lua_State* L, bool fresh) {
  const bool fromFile = HasStartFile(L);
  // Read before the recorder is touched, so an argument error cannot leave the recording already
  // cleared.
  const std::string_view text = fromFile ? CheckText(L, 1) : std::string_view();
  RZXRecorder& recorder = Host(L).GetRZXRecorder();
  // Clearing comes before the start, so a fresh start that then fails has still discarded the
  // earlier recording. Resuming keeps it.
  if (fresh) recorder.Clear();
  return fromFile ? recorder.StartFromFile(ReadPathArgument(text)) : recorder.Start();
}

int IsRecordingRZXBody(lua_State* L) {
  lua_pushboolean(L, Host(L).GetRZXRecorder().IsActive());
  return 1;
}

int StartRecordingRZXBody(lua_State* L) {
  PushStatus(L, StartOrResume(L, true));
  return 1;
}

int ResumeRZXRecordingBody(lua_State* L) {
  PushStatus(L, StartOrResume(L, false));
  return 1;
}

int StopRecordingRZXBody(lua_State* L) {
  Host(L).GetRZXRecorder().Stop();
  return 0;
}

int AddRZXRollbackBody(lua_State* L) {
  PushStatus(L, Host(L).GetRZXRecorder().AddRollbackPoint());
  return 1;
}

int RollbackRZXRecordingBody(lua_State* L) {
  // -1 is what Rollback receives when no integer is given; that includes 2.0 and "2", which
  // lua_isinteger does not accept.
  int n = -1;
  if (lua_isinteger(L, 1)) {
    // Kept at full width until it is clamped: a plain cast would turn 4294967296 into 0, where the
    // clamp gives 0x7FFFFFFF.
    const lua_Integer value = lua_tointeger(L, 1);
    // Beyond an int no snapshot part can be meant: keep the sign, lose nothing.
    n = value > 0x7FFFFFFF ? 0x7FFFFFFF : value < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(value);
  }
  PushStatus(L, Host(L).GetRZXRecorder().Rollback(n));
  return 1;
}

int GetNumRZXRollbacksBody(lua_State* L) {
  lua_pushinteger(L, Host(L).GetRZXRecorder().CountSnapshotParts());
  return 1;
}

int SaveRZXRecordingBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  MachineHost& host = Host(L);
  RZXRecorder& recorder = host.GetRZXRecorder();
  // Recording stops before the path is checked, so it has ended even when the save is refused or
  // fails. The argument is read earlier still, so an argument error leaves it running.
  recorder.Stop();
  const std::filesystem::path path = PathArgument(text);
  // Save runs only after the host has accepted the path; otherwise the host's status is the
  // result.
  Status status = host.CheckOutputPath(path, "save the input recording");
  if (status == Status::ok) status = recorder.Save(path);
  PushStatus(L, status);
  return 1;
}

int DeleteRZXRecordingBody(lua_State* L) {
  MachineHost& host = Host(L);
  RZXRecorder& recorder = host.GetRZXRecorder();
  // Ended before the parts are examined, so the test below sees the recording in its final form.
  recorder.EndRecording();
  // With nothing recorded there is nothing to discard, and observers are not told of a change.
  if (!recorder.GetParts().empty()) {
    recorder.Clear();
    // Sent after Clear, so an observer that looks at the recorder finds it already emptied.
    host.NotifyObservers(ObserverEvent::RZXRecordingChanged, 0);
  }
  return 0;
}

}  // namespace

int IsRecordingRZX(lua_State* L) { return LuaFunction<IsRecordingRZXBody>(L); }
int StartRecordingRZX(lua_State* L) { return LuaFunction<StartRecordingRZXBody>(L); }
int StopRecordingRZX(lua_State* L) { return LuaFunction<StopRecordingRZXBody>(L); }
int ResumeRZXRecording(lua_State* L) { return LuaFunction<ResumeRZXRecordingBody>(L); }
int AddRZXRollback(lua_State* L) { return LuaFunction<AddRZXRollbackBody>(L); }
int RollbackRZXRecording(lua_State* L) { return LuaFunction<RollbackRZXRecordingBody>(L); }
int GetNumRZXRollbacks(lua_State* L) { return LuaFunction<GetNumRZXRollbacksBody>(L); }
int SaveRZXRecording(lua_State* L) { return LuaFunction<SaveRZXRecordingBody>(L); }
int DeleteRZXRecording(lua_State* L) { return LuaFunction<DeleteRZXRecordingBody>(L); }

}  // namespace glim
