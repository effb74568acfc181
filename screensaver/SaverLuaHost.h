#pragma once
// The Lua side of the screensaver: the sandboxed Lua state in which the
// current script package runs (base, table, string and math only; no io, os,
// require, load, loadfile or dofile; memory capped; top-level code watched),
// the one coroutine that runs the package's Script_Start, its instruction-count
// watchdog, and the display of the errors that end a script.
//
// A slice of a package (its top level, or a resume of Script_Start up to its
// next sleep) holds the frames until it gives control back, so besides the
// 5,000,000-instruction watchdog each slice has a budget by the clock: one
// that runs longer (in string.rep or gsub over long strings, say) ends with
// "Script not responding", and the package is left out as for any error.
//
// The packages' glim table (saverglim::OpenGlimLibrary) is the screensaver's
// own, with 24 functions and glim.status; the core's scripting table, which
// reaches files and the whole machine, never exists in this state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lua.hpp>

class LuaState;
class TextMessageList;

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
  // Gives the script coroutine a full watchdog budget before a resume, and
  // starts a new slice.
  void ArmInstructionHook();
  // Once per frame: resumes a sleeping script whose wake-up time has come
  // (not while the user plays). An error ends the script: it is shown in red
  // (unless glim.NextScript raised it), logged, and the current package is
  // left out for the rest of the run.
  void ResumeScript();
  // Called by glim.Sleep before it yields.
  void SetWakeUp(float wakeUpTime);
  // The longest a slice may run by the clock: about a second, so that the
  // saver never stops drawing and answering keys for longer.
  static constexpr std::chrono::milliseconds kSliceLimit{1000};
  // Another budget for the slices of states started from now on (tests).
  void SetSliceLimit(std::chrono::steady_clock::duration limit) { sliceLimit_ = limit; }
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

  // What one package may do, so that it can neither slow the frames down nor
  // fill the disk: texts on the screen at once (their number and their bytes
  // together: every frame draws each character), and bytes written to the log
  // and standard error (glim.Log, glim.DebugOut) in one slice (from a resume
  // to the next yield) and in the whole run of the package.
  static constexpr std::size_t kMaxLiveTexts = 64;
  static constexpr std::size_t kMaxLiveTextBytes = 2048;
  static constexpr std::size_t kMaxLogBytesPerSlice = 16u << 10;
  static constexpr std::size_t kMaxLogBytesPerRun = 256u << 10;
  // Counts bytes the package is about to write; false, with the reason, when
  // they would pass a bound.
  bool ChargeLogBytes(std::size_t bytes, std::string& reason);
  // Whether the package may show one more text of `bytes` bytes beside those
  // of its texts that `texts` still shows; false, with the reason, when not.
  bool MayShowText(const TextMessageList& texts, std::size_t bytes, std::string& reason);
  // Notes a text the package has shown.
  void NoteText(std::uint32_t id, std::size_t bytes) { liveTexts_.emplace_back(id, bytes); }
  // Ends the package at a bound it passed: `thread` raises `reason` at every
  // instruction from now on, so no pcall carries on past it.
  void EndPackage(lua_State* thread, const std::string& reason);

  LuaState* State() const { return state_.get(); }
  bool IsWaiting() const { return waiting_; }

 private:
  std::unique_ptr<LuaState> state_;
  std::chrono::steady_clock::duration sliceLimit_ = kSliceLimit;
  std::vector<std::pair<std::uint32_t, std::size_t>> liveTexts_;  // the package's texts: id, bytes
  std::size_t sliceLogBytes_ = 0;
  std::size_t runLogBytes_ = 0;
  float wakeUpTime_ = 0;
  bool waiting_ = false;
  bool nextScriptRequested_ = false;
};

// Logs "[LUAI]" directly followed by the text, at severity 0.
void LogSaverLua(const std::string& text);

// The text of the error value on top of `thread` (popped), with a stand-in
// for values that have no text.
std::string TakeSaverLuaError(lua_State* thread);
