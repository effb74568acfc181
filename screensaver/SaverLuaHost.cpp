#include "screensaver/SaverLuaHost.h"

#include <algorithm>

#include "foundation/GlimmyLog.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"
#include "scripting/lua/LuaText.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverGlimLibrary.h"
#include "screensaver/ScriptManager.h"
#include "screensaver/TextMessageList.h"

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
  // The sandbox bounds the pattern functions and guards xpcall itself.
  state_ = std::make_unique<LuaState>(true);
  // The run limit's clock starts whenever the saver enters Lua (the top
  // level in RunText, each resume in ResumeThread) and stops when Lua gives
  // control back: it is the slice's budget.
  state_->SetRunLimit(sliceLimit_);
  sliceLogBytes_ = runLogBytes_ = 0;
  liveTexts_.clear();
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
  sliceLogBytes_ = 0;
  if (state_) state_->ArmWatchdog();
}

bool SaverLuaHost::ChargeLogBytes(std::size_t bytes, std::string& reason) {
  if (bytes > kMaxLogBytesPerSlice - std::min(sliceLogBytes_, kMaxLogBytesPerSlice)) {
    reason = "more than " + std::to_string(kMaxLogBytesPerSlice) + " bytes logged between two sleeps";
    return false;
  }
  if (bytes > kMaxLogBytesPerRun - std::min(runLogBytes_, kMaxLogBytesPerRun)) {
    reason = "more than " + std::to_string(kMaxLogBytesPerRun) + " bytes logged by one package";
    return false;
  }
  sliceLogBytes_ += bytes;
  runLogBytes_ += bytes;
  return true;
}

bool SaverLuaHost::MayShowText(const TextMessageList& texts, std::size_t bytes, std::string& reason) {
  // Texts whose time is up are gone from the list; those of an earlier
  // package are not this one's.
  std::erase_if(liveTexts_, [&](const auto& text) { return !texts.IsActive(text.first); });
  if (liveTexts_.size() >= kMaxLiveTexts) {
    reason = "Text error: more than " + std::to_string(kMaxLiveTexts) + " texts at once";
    return false;
  }
  std::size_t shown = 0;
  for (const auto& text : liveTexts_) shown += text.second;
  if (bytes > kMaxLiveTextBytes - std::min(shown, kMaxLiveTextBytes)) {
    reason = "Text error: more than " + std::to_string(kMaxLiveTextBytes) + " bytes of text at once";
    return false;
  }
  return true;
}

void SaverLuaHost::EndPackage(lua_State* thread, const std::string& reason) {
  if (state_) state_->KeepRaising(thread, reason);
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
  const int status = state_->ResumeThread(thread, results);
  if (status == LUA_OK || status == LUA_YIELD) {
    lua_pop(thread, results);
    return;
  }
  const std::string text = TakeSaverLuaError(thread);
  const bool stepsAside = EndedByNextScript(text);
  if (!stepsAside) application->AddErrorText(text);
  LogSaverLua("Lua error while running script: " + text);
  if (!stepsAside) application->PackageFailed(text, true);
  application->GetScriptManager().OmitCurrent();
}
