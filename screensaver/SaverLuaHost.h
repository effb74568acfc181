#pragma once
// The Lua side of the screensaver: the sandboxed Lua state in which the
// current script package runs (base, table, string and math only; no io, os,
// require, load, loadfile or dofile; memory capped; top-level code watched),
// the one coroutine that runs the package's Script_Start, its instruction-count
// watchdog, and the display of the errors that end a script.
//
// The packages' glim table (saverglim::OpenGlimLibrary) is the screensaver's
// own, with 24 functions and glim.status; the core's scripting table, which
// reaches files and the whole machine, never exists in this state.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <lua.hpp>

class LuaState;

class SaverLuaHost {
 public:
  SaverLuaHost();
  ~SaverLuaHost();
  SaverLuaHost(const SaverLuaHost&) = delete;
  SaverLuaHost& operator=(const SaverLuaHost&) = delete;

  // The process's one host (set by the constructor), or null.
  static SaverLuaHost* Instance();

  // Makes the sandboxed state unless one exists. Unless `detailsOnly`, the
  // state also gets the glim table and a fresh script coroutine.
  void Start(bool detailsOnly);
  void Shutdown();
  // Gives the script coroutine a full watchdog budget before a resume.
  void ArmInstructionHook();
  // Once per frame: resumes a sleeping script whose wake-up time has come
  // (not while the user plays). An error ends the script: it is shown in red
  // (unless glim.NextScript raised it), logged, and the current package is
  // left out for the rest of the run.
  void ResumeScript();
  // Called by glim.Sleep before it yields.
  void SetWakeUp(float wakeUpTime);
  // The error glim.NextScript raises to end the script.
  static constexpr std::string_view kNextScriptError = "Script aborted by NextScript()";
  // Called by glim.NextScript before it raises kNextScriptError: a package
  // that steps aside is no failure, so that error is logged, not shown.
  void RequestNextScript() { nextScriptRequested_ = true; }
  // Whether the script that just ended with `error` asked to (a request that
  // a pcall caught counts no more); forgets the request.
  bool EndedByNextScript(const std::string& error) {
    return std::exchange(nextScriptRequested_, false) && error == kNextScriptError;
  }

  LuaState* State() const { return state_.get(); }
  bool IsWaiting() const { return waiting_; }

 private:
  std::unique_ptr<LuaState> state_;
  float wakeUpTime_ = 0;
  bool waiting_ = false;
  bool nextScriptRequested_ = false;
};

// Logs "[LUAI]" directly followed by the text, at severity 0.
void LogSaverLua(const std::string& text);

// The text of the error value on top of `thread` (popped), with a stand-in
// for values that have no text.
std::string TakeSaverLuaError(lua_State* thread);
