#include "scripting/LuaInterface.h"

#include <algorithm>
#include <optional>

#include "foundation/GlimmyLog.h"
#include "foundation/MessageStyle.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "scripting/LuaFolderIterator.h"
#include "scripting/LuaTestLibrary.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/ScriptHost.h"

namespace {

void Log(MessageStyle level, const std::string& text) {
  GlimmyLog::Instance().Log(static_cast<int>(level), text);
}

// Runs a step of setting up the state; a failure (Lua is out of memory) is logged.
template <class Step>
void RunSetUpStep(LuaState& state, const char* what, Step&& step) {
  lua_State* L = state.Main();
  try {
    const int status = LuaProtectedStatus(L, step);
    if (status == LUA_OK) return;
    state.TakeError(L, status);
    Log(MessageStyle::error, std::string("[LUAI] ") + what + ": " + state.ErrorText());
  } catch (const std::exception& e) {
    Log(MessageStyle::error, std::string("[LUAI] ") + what + ": " + e.what());
  }
}

// os.exit([code [, close]]): true or no code is success (0), false failure
// (1), a number that status. Notes the status on the state in upvalue 1 and
// stops the script with an error that is not reported.
int ScriptExit(lua_State* L) {
  int code = 0;
  if (lua_isboolean(L, 1)) {
    code = lua_toboolean(L, 1) ? 0 : 1;
  } else {
    code = static_cast<int>(luaL_optinteger(L, 1, 0));
  }
  if (auto* state = static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1)))) state->RequestExit(code);
  return luaL_error(L, "os.exit(%d) ended the script", code);
}

}  // namespace

int OpenGlimLibrary(lua_State* L) {
  // Room for the functions the program adds and the twelve constant subtables.
  lua_createtable(L, 0, 187);
  return 1;
}

ScriptHost* GetHostFromLua(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kHostRegistryKey);  // the key string exists: no allocation
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return host;
}

LuaInterface::LuaInterface(ScriptHost* host) : host_(host) {
  // Verbose information lists the start-up's steps with their timings; the
  // state's is one of them, so there it is built with the host, as it always was.
  if (SettingsStore::Instance().VerboseInformation) Build();
}

LuaInterface::~LuaInterface() {
  state_.reset();
  printHandler = nullptr;
}

LuaState* LuaInterface::State() {
  if (!state_) Build();
  return state_.get();
}

void LuaInterface::AddSetUpStep(SetUpStep step) {
  setUpSteps_.push_back(std::move(step));
  if (state_) setUpSteps_.back()(*this);
}

void LuaInterface::Build() {
  std::optional<ScopedTimer> timer;
  if (SettingsStore::Instance().VerboseInformation) timer.emplace("Initialising Lua 5.4.7 and extensions");
  // The memory cap is the setting as it stands when the state is built, so
  // that a front end which makes its host before reading its settings (the
  // screensaver) gives its scripts the stored figure too. The default (1 GiB)
  // is far beyond what any script of an 8-bit machine needs and well short
  // of taking the whole computer with it.
  const std::size_t memoryLimit =
      static_cast<std::size_t>(std::clamp(SettingsStore::Instance().ScriptMemoryLimitMiB, 16, 1'048'576)) << 20;
  // Set before anything runs on it: the set-up steps reach the state through State().
  state_ = std::make_unique<LuaState>(false, memoryLimit);
  LuaState& state = *state_;
  if (lua_State* L = state.Main()) {
    RunSetUpStep(state, "could not set up the glim library", [&] {
      luaL_requiref(L, "glim", OpenGlimLibrary, 1);
      for (const ConstantList& list : GlimConstantSubtables()) {
        lua_pushlstring(L, list.name.data(), list.name.size());
        lua_createtable(L, 0, static_cast<int>(list.entries.size()));
        state.AddConstants(list.entries);
        lua_settable(L, -3);
      }
      luaL_newmetatable(L, kFolderIteratorMetatable);
      lua_pushcfunction(L, CollectFolderIterator);
      lua_setfield(L, -2, "__gc");
      lua_pushcfunction(L, FolderIteratorFunction().func);
      lua_setglobal(L, FolderIteratorFunction().name);
      luaL_requiref(L, "ktest", OpenTestLibrary, 1);
      lua_pop(L, 3);
    });
    timer.reset();
    RunSetUpStep(state, "could not register the host with Lua", [&] {
      lua_pushstring(L, kHostRegistryKey);
      lua_pushlightuserdata(L, host_);
      lua_settable(L, LUA_REGISTRYINDEX);
    });
    RunSetUpStep(state, "could not replace os.exit", [&] {
      lua_getglobal(L, LUA_OSLIBNAME);
      if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, &state);
        lua_pushcclosure(L, ScriptExit, 1);
        lua_setfield(L, -2, "exit");
      }
      lua_pop(L, 1);
    });
  } else {
    Log(MessageStyle::error, "[LUAI] could not create the Lua state");
  }
  // The steps run on a state without Lua as well: each leaves Lua alone then
  // and keeps what it sets outside it (a print handler). From a copy: a step
  // that adds another runs that one itself, through AddSetUpStep.
  const std::vector<SetUpStep> steps = setUpSteps_;
  for (const SetUpStep& step : steps) step(*this);
}

void LuaInterface::AddGlimFunctions(const luaL_Reg* functions) {
  lua_State* L = State()->Main();
  if (!L) return;
  RunSetUpStep(*state_, "could not add the glim functions", [&] {
    lua_getglobal(L, "glim");
    luaL_setfuncs(L, functions, 0);
    lua_pop(L, 1);
  });
}

bool LuaInterface::RunScriptFile(const std::filesystem::path& path) {
  return ReportScriptStart(State()->StartScriptFile(path));
}

bool LuaInterface::RunScriptFileText(std::string_view text, std::string_view name) {
  return ReportScriptStart(State()->StartScriptText(text, name));
}

bool LuaInterface::ReportScriptStart(int status) {
  if (status == LUA_OK || status == LUA_YIELD || EndedAsAsked()) return true;
  // A start refused for nesting too deep fails every script that started it;
  // only the outermost says why.
  if (state_->NestingTooDeep()) return false;
  // Why the script did not start is an error: it stays visible under a
  // console filter that drops information.
  Log(MessageStyle::error, "[LUAI] error while loading script: " + state_->ErrorText());
  return false;
}

bool LuaInterface::RunScriptText(std::string_view text) {
  std::string copy(text);
  std::replace(copy.begin(), copy.end(), '`', '"');
  const int status = State()->RunText(copy.data(), copy.size());
  return status == LUA_OK || status == LUA_YIELD || EndedAsAsked();
}

bool LuaInterface::EndedAsAsked() const { return state_ && (state_->exitCode || state_->StoppedOnRequest()); }

void LuaInterface::Print(lua_State* L) {
  if (!printHandler) return;
  // A line may be megabytes long (a memory dump, a file's text): the usual
  // print of one value is not copied.
  std::string joined;
  std::string_view line;
  const int count = lua_gettop(L);
  LuaProtected(L, [&] {
    for (int i = 1; i <= count; ++i) {
      std::size_t length = 0;
      const char* text = luaL_tolstring(L, i, &length);
      if (count == 1) {
        line = std::string_view(text, length);
        return;
      }
      if (i > 1) joined.push_back('\t');
      joined.append(text, length);
      lua_pop(L, 1);
    }
    line = joined;
  });
  printHandler(line);
}

std::vector<ConstantTable> BuildConstantsList() {
  std::vector<ConstantTable> tables;
  for (const ConstantList& list : ListedConstantSubtables())
    tables.push_back(
        ConstantTable{list.name, std::vector<LuaConstant>(list.entries.begin(), list.entries.end())});
  return tables;
}

std::optional<std::int32_t> LookupPeripheralName(std::string_view name) {
  for (const LuaConstant& constant : PeripheralConstants())
    if (constant.name == name) return static_cast<std::int32_t>(constant.value);
  return std::nullopt;
}
