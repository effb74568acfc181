#pragma once
// One Lua 5.4 interpreter with at most one script coroutine.
//
// A script file runs in its own Lua thread (the script thread) that the owner
// resumes until it ends; it never blocks the owner for more than one resume, and a
// count-hook watchdog stops a resume that runs for 5,000,000 VM instructions without
// giving control back. Text runs to completion on the main state.
//
// The full state opens all ten standard libraries. The sandbox opens only the base,
// table, string and math libraries, removes require, load, loadfile, loadstring and
// dofile, refuses __gc metamethods (finalizers run without hooks, so one could
// never be stopped), caps the interpreter's memory at 64 MiB and puts the watchdog
// around its top-level code too.
//
// Every Lua call that can raise runs under lua_pcall or lua_resume; the results are
// Lua status codes: 0 ok, 1 yield, 2 run-time error, 3 syntax error, 4 memory error,
// 5 error in error handling, 6 file error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <lua.hpp>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/lua/LuaConstant.h"

inline constexpr int kWatchdogInstructions = 5'000'000;
inline constexpr std::size_t kSandboxMemoryLimit = 64u << 20;

class LuaState {
 public:
  // When the interpreter cannot be made, Main() is null and every run reports a
  // memory error.
  explicit LuaState(bool sandbox);
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  // Loads a text script file into a new script thread and runs it to its first
  // yield. 0: it ended; 1: it yielded and waits for Resume.
  int StartScriptFile(const std::filesystem::path& path);
  // As StartScriptFile for script text already in memory (a member of an
  // archive, bytes given by a script); `chunkName` names it in error texts.
  int StartScriptText(std::string_view text, std::string_view chunkName);

  // Resumes the script thread once; 5 when there is nothing to resume.
  int Resume();

  // Loads and runs text on the main state to completion; a failure is logged.
  int RunText(const char* text, std::size_t length);

  // Runs the chunk just loaded on the main state (or takes its load error), logging
  // a failure with the given name.
  int CallLoadedChunk(int loadStatus, std::string_view name);

  // Records the error text after an operation on `thread`: emptied for status 0 and
  // 1, otherwise taken from the value on top, which is popped.
  void TakeError(lua_State* thread, int status);

  // Sets name = integer pairs into the table on top of the main stack; returns the
  // number set. A Lua failure is thrown as LuaRaised.
  int AddConstants(std::span<const LuaConstant> constants);

  // Makes a fresh script thread (releasing any held before), anchored in the
  // registry; false when Lua is out of memory.
  bool NewScriptThread();

  // Drops the script thread. A thread that is running at this moment stays
  // anchored until its resume has returned.
  void ReleaseScript();

  // Resets the watchdog of the script thread to a full budget (no script: nothing).
  void ArmWatchdog();

  lua_State* Main() const { return main_; }
  lua_State* ScriptThread() const { return thread_; }
  bool IsResumable() const { return resumable_; }
  const std::string& ErrorText() const { return error_; }

  // Set when a script asked to end the program (the host's os.exit): the
  // status it gave. The error that stopped the script then is not logged.
  std::optional<int> exitCode;

 private:
  struct MemoryCap {
    std::size_t used = 0;
    std::size_t limit = 0;
  };
  static void* CappedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize);

  int ReportNoState();
  // Loads the script thread's chunk with `load` and runs it to its first yield.
  template <class Load>
  int StartScript(Load&& load);
  void Unref(int ref);
  bool IsRunning(lua_State* thread) const;

  lua_State* main_ = nullptr;
  lua_State* thread_ = nullptr;
  int ref_ = LUA_NOREF;
  std::string error_;
  bool resumable_ = false;

  bool sandbox_;
  MemoryCap cap_;
  std::vector<lua_State*> running_;                   // threads inside lua_resume, innermost last
  std::vector<std::pair<lua_State*, int>> deferred_;  // released while running: {thread, ref}
};

// The watchdog: raises "Script not responding" and from then on fires at every
// instruction, so a script cannot catch the error with pcall and carry on.
void ScriptNotRespondingHook(lua_State* L, lua_Debug* debug);
