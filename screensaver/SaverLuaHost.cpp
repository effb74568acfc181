#include "screensaver/SaverLuaHost.h"

#include "foundation/GlimmyLog.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"
#include "scripting/lua/LuaText.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverGlimLibrary.h"
#include "screensaver/ScriptManager.h"

namespace {

SaverLuaHost* g_saverLuaHost = nullptr;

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
  if (!detailsOnly && state_->Main()) {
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
  if (!thread) return;
  ArmInstructionHook();
  int results = 0;
  const int status = lua_resume(thread, nullptr, 0, &results);
  if (status == LUA_OK || status == LUA_YIELD) {
    lua_pop(thread, results);
    return;
  }
  const std::string text = TakeSaverLuaError(thread);
  application->AddErrorText(text);
  LogSaverLua("Lua error while running script: " + text);
  application->GetScriptManager().OmitCurrent();
}
