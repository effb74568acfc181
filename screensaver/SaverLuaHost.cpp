#include "screensaver/SaverLuaHost.h"

#include <cmath>

#include "foundation/GlimmyLog.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"
#include "scripting/lua/LuaText.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverGlimLibrary.h"
#include "screensaver/ScriptManager.h"

namespace {

SaverLuaHost* g_saverLuaHost = nullptr;

// Lua's pattern matcher backtracks inside one VM instruction, so the watchdog
// never sees it: open-ended repeats over a long subject
// (string.find(string.rep("a", 1e5), ".-.-.-.-b")) would hold the screen for
// ever. The work grows as the subject's length raised to the number of
// repeats (one more when the match may start anywhere); the matching
// functions refuse a pattern whose bound passes kPatternWorkLimit.
constexpr double kPatternWorkLimit = 1e9;

enum PatternFunction { kFind = 0, kMatchOrGsub = 1, kGmatch = 2 };

int GuardedPatternFunction(lua_State* L) {
  std::size_t subjectLength = 0, patternLength = 0;
  luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  const auto kind = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  // string.find with `plain` set matches no pattern.
  const bool plain = kind == kFind && lua_toboolean(L, 4);
  if (!plain) {
    int repeats = 0;
    for (std::size_t i = 0; i < patternLength; ++i) {
      if (pattern[i] == '%') {
        ++i;  // an escaped character repeats nothing
      } else if (pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '-') {
        ++repeats;
      }
    }
    // gmatch takes a leading '^' literally.
    const bool anchored = patternLength > 0 && pattern[0] == '^' && kind != kGmatch;
    const int exponent = repeats + (anchored ? 0 : 1);
    if (repeats > 0 && std::pow(static_cast<double>(subjectLength), exponent) > kPatternWorkLimit)
      return luaL_error(L, "pattern too complex for a subject of %d bytes", static_cast<int>(subjectLength));
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Puts the guard in front of the string library's matching functions (the
// string methods reach the same table).
void GuardPatternFunctions(lua_State* L) {
  lua_getglobal(L, "string");
  struct Guarded {
    const char* name;
    PatternFunction kind;
  };
  for (const Guarded& guarded : {Guarded{"find", kFind}, Guarded{"match", kMatchOrGsub},
                                 Guarded{"gmatch", kGmatch}, Guarded{"gsub", kMatchOrGsub}}) {
    const char* name = guarded.name;
    lua_getfield(L, -1, name);
    lua_pushinteger(L, guarded.kind);
    lua_pushcclosure(L, GuardedPatternFunction, 2);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

}  // namespace

void LogSaverLua(const std::string& text) { GlimmyLog::Instance().Log(0, "[LUAI]" + text); }

std::string TakeSaverLuaError(lua_State* thread) {
  if (lua_gettop(thread) == 0) return "<nullptr error msg on Lua stack>";
  std::string text = LuaValueText(thread, -1).value_or(std::string("(error object is a ") +
                                                        luaL_typename(thread, -1) + " value)");
  lua_pop(thread, 1);
  return text;
}

SaverLuaHost::SaverLuaHost() { g_saverLuaHost = this; }

SaverLuaHost::~SaverLuaHost() {
  Shutdown();
  if (g_saverLuaHost == this) g_saverLuaHost = nullptr;
}

SaverLuaHost* SaverLuaHost::Instance() { return g_saverLuaHost; }

void SaverLuaHost::Start(bool detailsOnly) {
  if (state_) return;
  waiting_ = false;
  LogSaverLua("Firing up Lua 5.4.7");
  state_ = std::make_unique<LuaState>(true);
  if (lua_State* L = state_->Main(); L && LuaProtectedStatus(L, [&] { GuardPatternFunctions(L); }) != LUA_OK) {
    LogSaverLua("Unable to guard the pattern functions: " + TakeSaverLuaError(L));
    state_.reset();
  }
  if (!detailsOnly && state_ && state_->Main()) {
    lua_State* L = state_->Main();
    const int status = LuaProtectedStatus(L, [&] {
      luaL_requiref(L, "glim", saverglim::OpenGlimLibrary, 1);
      saverglim::AddStatusTable(L);
      lua_pop(L, 1);
    });
    if (status != LUA_OK) {
      LogSaverLua("Unable to register the script functions: " + TakeSaverLuaError(L));
    } else {
      state_->NewScriptThread();
    }
  }
  LogSaverLua("Lua fired up and functions registered");
}

void SaverLuaHost::Shutdown() {
  if (!state_) return;
  LogSaverLua("Shutting down Lua");
  waiting_ = false;
  state_.reset();
  LogSaverLua("Lua shut down OK");
}

void SaverLuaHost::ArmInstructionHook() {
  if (state_) state_->ArmWatchdog();
}

void SaverLuaHost::SetWakeUp(float wakeUpTime) {
  wakeUpTime_ = wakeUpTime;
  waiting_ = true;
}

void SaverLuaHost::ResumeScript() {
  CGlimmerbox* application = CGlimmerbox::Instance();
  if (!application || application->IsPlayMode() || !waiting_ || application->Time() < wakeUpTime_) return;
  lua_State* thread = state_ ? state_->ScriptThread() : nullptr;
  waiting_ = false;
  // Only a coroutine that yielded goes on: glim.Sleep called outside it (by
  // a package's top level) has nothing to resume.
  if (!thread || lua_status(thread) != LUA_YIELD) return;
  ArmInstructionHook();
  int results = 0;
  const int status = lua_resume(thread, nullptr, 0, &results);
  if (status == LUA_OK || status == LUA_YIELD) {
    lua_pop(thread, results);
    return;
  }
  const std::string text = TakeSaverLuaError(thread);
  if (!EndedByNextScript(text)) application->AddErrorText(text);
  LogSaverLua("Lua error while running script: " + text);
  application->GetScriptManager().OmitCurrent();
}
