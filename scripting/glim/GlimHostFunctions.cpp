// Messages for the user, expression evaluation, result texts, paths beside
// the running script, running Lua files, reading, loading and saving files,
// the log, the release texts and two folders.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DataSource.h"
#include "foundation/FileUtils.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "machine/DebuggerEvalExpr.h"
#include "platform/Text.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

namespace fs = std::filesystem;

// The most bytes a script may read or load from one file.
constexpr std::size_t kLoadLimit = 33'554'432;

int GetNumFramesExecutedBody(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(Host(L).GetFramesRun()));
  return 1;
}

int AddMessageForUserBody(lua_State* L) {
  std::string_view text = CheckText(L, 1);
  const MessageStyle style = GetMessageStyleArg(L);
  // Only a Lua integer counts; a negative one is 0 and the low 32 bits go on.
  std::int32_t extra = 0;
  if (lua_isinteger(L, 3)) {
    const lua_Integer value = lua_tointeger(L, 3);
    extra = value < 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  // The message ends at the first NUL, if there is one.
  text = text.substr(0, text.find('\0'));
  Host(L).MessageForUser(std::string(text), style, extra);
  return 0;
}

int FlushUserMessagesBody(lua_State* L) {
  // The hook may be unset, and then the call does nothing.
  if (MachineHost& host = Host(L); host.flushMessages) host.flushMessages();
  return 0;
}

int DeleteUserMessagesBody(lua_State* L) {
  MachineHost& host = Host(L);
  UserMessage message;
  // The loop condition does the work: each pass takes one message off and drops it, until the host
  // has none left.
  while (host.PopMessageForUser(message)) {
  }
  return 0;
}

int EnableSysvarSymbolsBody(lua_State* L) {
  const bool enable = lua_isboolean(L, 1) ? lua_toboolean(L, 1) != 0 : true;
  SettingsStore& settings = SettingsStore::Instance();
  const bool previous = settings.DebuggerExposeSysVars;
  settings.DebuggerExposeSysVars = enable;
  // The switch is written both to the shared store and to the host's settings, so that the two
  // agree. The result is the store's former value, with which a script can restore it.
  Host(L).EditSettings().DebuggerExposeSysVars = enable;
  lua_pushboolean(L, previous);
  return 1;
}

int EvalBody(lua_State* L) {
  const std::string_view expression = CheckText(L, 1);
  std::int64_t value = 0;
  // An expression that cannot be evaluated gives nil, not an error.
  if (Host(L).GetDebuggerEvaluator().Evaluate(expression, value))
    lua_pushinteger(L, value);
  else
    lua_pushnil(L);
  return 1;
}

int EvalToStrBody(lua_State* L) {
  const std::string_view expression = CheckText(L, 1);
  std::int64_t value = 0;
  std::string result;
  const bool ok = Host(L).EvalToString(std::string(expression), value, result);
  // The text is pushed whether or not the evaluation worked, so a script gets two results either
  // way, with nil as the second on failure.
  PushText(L, result);
  if (ok)
    lua_pushinteger(L, value);
  else
    lua_pushnil(L);
  return 2;
}

int StatusStrBody(lua_State* L) {
  const lua_Integer value = luaL_checkinteger(L, 1);
  PushText(L, utils::GetStatusText(static_cast<Status>(static_cast<std::uint32_t>(value))));
  return 1;
}

// Both slashes count on each platform, since scripts may carry Windows names.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Absolute here, or in the Windows sense of the names scripts may carry: a
// drive, a colon and a separator, or a network server and share.
bool IsAbsoluteName(std::string_view text) {
  if (!text.empty() && text[0] == '/') return true;
  // "C:\a" is absolute, but "C:a" is not, as it lacks the separator after the colon.
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
      IsSeparator(text[2]))
    return true;
  // Two separators must be followed by something else: "\\server" passes, three separators in a
  // row do not.
  return text.size() >= 3 && IsSeparator(text[0]) && IsSeparator(text[1]) && !IsSeparator(text[2]);
}

int RelativeToScriptBody(lua_State* L) {
  std::string_view text = CheckText(L, 1);
  text = text.substr(0, text.find('\0'));
  if (IsAbsoluteName(text)) {
    PushText(L, text);
    return 1;
  }
  const std::string script = platform::PathToUtf8(Host(L).CurrentScriptPath());
  const std::size_t separator = script.find_last_of("/\\");
  // The folder keeps its separator, so "dir/a.lua" gives "dir/" and the name can be appended
  // directly. A script path without a separator gives an empty folder, and the name is then taken
  // relative to the current directory.
  const std::string folder = separator == std::string::npos ? std::string() : script.substr(0, separator + 1);
  fs::path joined = PathArgument(folder + std::string(text));
  if (!utils::NormalisePath(joined)) {
    // A file that does not exist yet still gets its absolute, tidy name.
    std::error_code error;
    const fs::path absolute = fs::absolute(joined, error);
    // When even the absolute path cannot be formed, the joined name is returned as it stands.
    if (!error) joined = absolute.lexically_normal();
  }
  PushPath(L, joined);
  return 1;
}

int LogBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const MessageStyle style = GetMessageStyleArg(L);
  // The message style, as a number, is what the log takes as its first argument.
  GlimmyLog::Instance().Log(static_cast<int>(style), "[LUAI] " + std::string(text));
  return 0;
}

// Resolves dofile's path (a bare name goes beside the running script) and
// leaves it as a string on the stack.
int ResolveDofilePath(lua_State* L) {
  fs::path path = PathArgument(CheckText(L, 1));
  ResolveRelativeToScript(path, L);
  // The Lua library would open a pipe and wait on it for ever.
  const std::string refused = utils::NonRegularFileReason(path);
  if (!refused.empty()) throw ScriptError("cannot open " + platform::PathToUtf8(path) + ": " + refused);
  // A script the run runs is one of its inputs.
  Host(L).NoteRunInput(path);
  PushPath(L, path);
  return 1;
}

// Counts the results of the file that was run: slot 1 still holds the path and everything above it
// came from the file, so a stack of 4 means 3 results. Dofile uses it both on a plain return and
// as the continuation after a yield.
int DofileContinue(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// A source with the script's path whose plain ".zip" reads the archive's own bytes.
std::shared_ptr<DataSource> LoadBytes(std::string_view text, Status& status) {
  auto source = std::make_shared<DataSource>();
  source->SetPath(PathArgument(text));
  // The file, or the archive a member is read from.
  NoteReadFile(source->path);
  source->acceptedExtensions.clear();
  status = source->Load(source->data, kLoadLimit);
  // Only a plain file has its status refined by a look at the path; for other kinds, such as an
  // archive member, the status of the load stands.
  if (source->kind == DataSource::Kind::file) status = utils::ReadFailureStatus(source->path, status);
  return source;
}

// "load_as" or "read_as" with the extension `type`, a dot put in front unless it has one.
std::string NameWithType(std::string_view base, std::string_view type) {
  // With base "load_as", both "tap" and ".tap" give "load_as.tap"; an empty type gives the base
  // alone.
  std::string name(base);
  if (!type.empty() && type.front() != '.') name += '.';
  name += type;
  return name;
}

int LoadFileDataBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const bool corrupt = IsTrue(L, 2);
  std::int32_t amount = 100;
  if (lua_isinteger(L, 3)) amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(lua_tointeger(L, 3)));
  // The sign chooses the meaning: a positive amount is a number of writes, a negative one a
  // percentage of the file's size, hence the lower limit of -100.
  amount = std::clamp(amount, -100, 32767);
  MachineHost& host = Host(L);

  Status status = Status::ok;
  const std::shared_ptr<DataSource> source = LoadBytes(text, status);
  if (status != Status::ok) {
    PushStatus(L, status);
    lua_pushnil(L);
    return 2;
  }
  std::vector<std::uint8_t>& data = source->data;
  // Empty data must be kept out, because the size is the divisor of the remainder below.
  if (corrupt && !data.empty() && amount != 0) {
    const auto size = static_cast<std::int64_t>(data.size());
    // An amount of -10 on 5000 bytes gives 10 * 50 = 500 writes. The division comes first and
    // drops the remainder, so a file under 100 bytes gets none.
    const std::int64_t writes = amount > 0 ? amount : -static_cast<std::int64_t>(amount) * (size / 100);
    for (std::int64_t i = 0; i < writes; ++i) {
      // The host's seeded generator, cut to 0..32767: a run given a seed
      // damages the same bytes every time.
      const auto draw = static_cast<std::uint64_t>(host.DrawRandomValue() & 0x7FFF);
      // A draw of 1000 on 5000 bytes hits offset 9000 % 5000 = 4000. The byte stored is the low 8
      // bits of the counter, so it starts again at 0 after 256 writes. Draws may hit the same
      // offset twice, so the number of writes is an upper limit on the bytes changed.
      data[(draw * 9) % static_cast<std::uint64_t>(size)] = static_cast<std::uint8_t>(i);
    }
  }
  PushStatus(L, Status::ok);
  // The length is passed explicitly, so NUL bytes in the file reach the script.
  PushText(L, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return 2;
}

int LoadBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const bool addToRecent = IsTrue(L, 2);
  const Status status = Host(L).LoadFile(PathArgument(text), addToRecent);
  // Runs after the host's load and before the status is pushed, as in load_as and read_as, so when
  // it throws the script gets the error in place of a status.
  ThrowIfScriptsNestTooDeep(L);
  PushStatus(L, status);
  return 1;
}

int LoadAsBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const std::string_view type = CheckText(L, 2);
  Status status = Status::ok;
  const std::shared_ptr<DataSource> source = LoadBytes(text, status);
  if (status == Status::ok) {
    // Once read, the bytes are given a made-up name with the wanted extension, so that they are
    // loaded as that type whatever the file itself is called.
    source->SetMemoryName(NameWithType("load_as", type));
    status = Host(L).LoadDataSource(source, false);
    ThrowIfScriptsNestTooDeep(L);
  }
  PushStatus(L, status);
  return 1;
}

int ReadAsBody(lua_State* L) {
  const std::string_view data = CheckText(L, 1);
  const std::string_view type = CheckText(L, 2);
  auto source = std::make_shared<DataSource>();
  // The bytes are copied into a vector, so the source does not depend on the life of the Lua
  // string.
  source->SetMemoryData(std::vector<std::uint8_t>(data.begin(), data.end()), NameWithType("read_as", type));
  const Status status = Host(L).LoadDataSource(source, false);
  ThrowIfScriptsNestTooDeep(L);
  PushStatus(L, status);
  return 1;
}

int GetAttemptedLoadFileClassBody(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(Host(L).GetLastFileClass()));
  return 1;
}

int SaveBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const bool addToRecent = IsTrue(L, 2);
  PushStatus(L, Host(L).Save(PathArgument(text), addToRecent));
  return 1;
}

int SaveGifBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const bool border = IsTrue(L, 2);
  const bool flash = IsTrue(L, 3);
  Machine& machine = RequireMachine(L);
  const fs::path path = PathArgument(text);
  // The output path is checked before anything is written; a refusal becomes the script's status
  // and no picture is saved.
  Status status = Host(L).CheckOutputPath(path, "save GIF screenshot");
  if (status == Status::ok) status = AnimatedGIFRecorder::SaveScreenAsGIF(machine, path, border, flash);
  PushStatus(L, status);
  return 1;
}

int GetReleaseVersionBody(lua_State* L) {
  PushText(L, ProductVersion);
  return 1;
}

int GetReleaseManifestBody(lua_State* L) {
  PushText(L, ProductCommit);
  return 1;
}

int GetBaseFolderBody(lua_State* L) {
  PushPath(L, Folders::Instance().baseFolder);
  return 1;
}

int GetSnapshotsFolderBody(lua_State* L) {
  PushPath(L, Folders::Instance().snapshotsFolder);
  return 1;
}

// Queues the optional message; the caller raises the stop.
int QueueStopMessage(lua_State* L) {
  const MessageStyle style = GetMessageStyleArg(L);
  // Only a real Lua string is queued. A number is not converted, and a call without a message
  // queues nothing.
  if (lua_type(L, 1) == LUA_TSTRING) Host(L).MessageForUser(std::string(GetStringArg(L, 1)), style, 0);
  return 0;
}

}  // namespace

int Dofile(lua_State* L) {
  // Raises a Lua error for a bad argument before any work is done. Cutting the stack to one slot
  // then drops extra arguments, which DofileContinue would otherwise count as results.
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  // The path is resolved in a Lua call of its own, so its C++ strings and paths are destroyed
  // before the file runs. Dofile itself must hold no such objects, because a Lua error or a yield
  // may leave it without running destructors.
  lua_pushcfunction(L, LuaFunction<ResolveDofilePath>);
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  // The resolved path takes the place of the argument. Keeping it in slot 1 also keeps the string
  // alive while lua_tostring's pointer is in use.
  lua_replace(L, 1);
  // Mode "t" admits source text only and refuses precompiled chunks. On failure the message is
  // already on top of the stack, where lua_error takes it from.
  if (luaL_loadfilex(L, lua_tostring(L, 1), "t") != LUA_OK) return lua_error(L);
  // The continuation lets the script yield inside the file; after a resume, Lua calls
  // DofileContinue and does not come back to the line below.
  lua_callk(L, 0, LUA_MULTRET, 0, DofileContinue);
  return DofileContinue(L, 0, 0);
}

int StopScript(lua_State* L) {
  // Called as a plain function for its effect, with its result count ignored. The stop itself is
  // an ordinary Lua error, raised after the message is queued; luaL_error does not return.
  LuaFunction<QueueStopMessage>(L);
  return luaL_error(L, "Stopping script due to glim.stop_script being called.");
}

int IsDebugBuild(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// The functions from here on go through LuaFunction. Dofile and StopScript above do not, because
// they raise Lua errors themselves and Dofile must also be able to yield.
int GetNumFramesExecuted(lua_State* L) { return LuaFunction<GetNumFramesExecutedBody>(L); }
int AddMessageForUser(lua_State* L) { return LuaFunction<AddMessageForUserBody>(L); }
int FlushUserMessages(lua_State* L) { return LuaFunction<FlushUserMessagesBody>(L); }
int DeleteUserMessages(lua_State* L) { return LuaFunction<DeleteUserMessagesBody>(L); }
int EnableSysvarSymbols(lua_State* L) { return LuaFunction<EnableSysvarSymbolsBody>(L); }
int Eval(lua_State* L) { return LuaFunction<EvalBody>(L); }
int EvalToStr(lua_State* L) { return LuaFunction<EvalToStrBody>(L); }
int StatusStr(lua_State* L) { return LuaFunction<StatusStrBody>(L); }
int RelativeToScript(lua_State* L) { return LuaFunction<RelativeToScriptBody>(L); }
int Log(lua_State* L) { return LuaFunction<LogBody>(L); }
int LoadFileData(lua_State* L) { return LuaFunction<LoadFileDataBody>(L); }
int Load(lua_State* L) { return LuaFunction<LoadBody>(L); }
int LoadAs(lua_State* L) { return LuaFunction<LoadAsBody>(L); }
int ReadAs(lua_State* L) { return LuaFunction<ReadAsBody>(L); }
int GetAttemptedLoadFileClass(lua_State* L) { return LuaFunction<GetAttemptedLoadFileClassBody>(L); }
int Save(lua_State* L) { return LuaFunction<SaveBody>(L); }
int SaveGif(lua_State* L) { return LuaFunction<SaveGifBody>(L); }
int GetReleaseVersion(lua_State* L) { return LuaFunction<GetReleaseVersionBody>(L); }
int GetReleaseManifest(lua_State* L) { return LuaFunction<GetReleaseManifestBody>(L); }
int GetBaseFolder(lua_State* L) { return LuaFunction<GetBaseFolderBody>(L); }
int GetSnapshotsFolder(lua_State* L) { return LuaFunction<GetSnapshotsFolderBody>(L); }

}  // namespace glim
