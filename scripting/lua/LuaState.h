#pragma once
// One Lua 5.4 interpreter with at most one script coroutine.
//
// A script file runs in its own Lua thread (the script thread) that the owner
// resumes until it ends; it never blocks the owner for more than one resume, and a
// count-hook watchdog stops a resume that runs for 5,000,000 VM instructions without
// giving control back. Text runs to completion on the main state.
//
// Text run on the main state (command-line scripts, snippets) is watched the
// same way, and re-armed the same way (glim.still_here). Script files that
// start other script files nest at most kMaxScriptNesting deep. A run limit
// by the clock (glimcli's --timeout) also ends a stretch of Lua that keeps
// re-arming the watchdog without ever giving control back.
//
// The budget is the state's, not a thread's: coroutines a script makes spend
// it too. The hook takes its share at most every kWatchdogPeriod
// instructions, and then also looks at the clock against the run limit and
// asks the owner's stop check (an interrupted run). One instruction may be a
// C call that runs for a long time (string.rep of 64 MiB, a gsub over a long
// subject, a host function that writes a file), so the hook comes sooner when
// instructions are slow: a stretch between two looks that took longer than
// kWatchdogGrain makes the next look come at the next instruction, and the
// period doubles again while stretches are quick. string.rep and the matching
// functions look at every call, whatever the period. While Lua runs, an
// alarm (platform::ThreadAlarm) stands ready: when the run limit passes or
// the program is interrupted, its signal sets every running thread's count
// to one (the threads that run inside one another: script files, coroutines
// resumed through coroutine.resume, close and wrap, finalizers), so the hook
// looks at the next instruction, however long the call that runs then and
// however long the hook's period, and a read that waits is broken off. A
// script's debug.sethook runs chained to the watchdog's hook, never in its
// place. Lua's pattern matcher
// and a message handler are the two places the hook cannot see into: where
// patterns are bounded (the sandbox always, the full state under a run limit)
// the matching functions refuse one whose backtracking could run for minutes;
// elsewhere, when the owner has a stop check, such a find, match or gsub
// (strings and numbers only) runs on a worker thread while the script's
// thread waits, asking the stop check, and is left behind when the script is
// stopped. xpcall's message handler is skipped once the watchdog has fired, because
// Lua may run it from inside the hook, where hooks are switched off.
//
// The full state opens all ten standard libraries. Its finalizers (__gc written in
// Lua) run in a watched thread of their own, because Lua runs finalizers with hooks
// switched off. The files its dofile, loadfile, require and package.loadlib open
// are inputs of the run (scripting/lua/LuaLoaders). The sandbox opens only the base, table, string and math libraries,
// removes require, load, loadfile, loadstring and dofile and refuses __gc
// metamethods. Both cap the interpreter's memory (the sandbox at 64 MiB, the full
// state at what its owner gives); an allocation past the cap is Lua's memory error,
// "not enough memory".
//
// Every Lua call that can raise runs under lua_pcall or lua_resume; the results are
// Lua status codes: 0 ok, 1 yield, 2 run-time error, 3 syntax error, 4 memory error,
// 5 error in error handling, 6 file error.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ThreadAlarm.h"
#include "scripting/lua/LuaConstant.h"

inline constexpr int kWatchdogInstructions = 5'000'000;
// The most instructions between two looks at the budget, the clock and the
// stop check.
inline constexpr int kWatchdogPeriod = 1000;
// A stretch of instructions between two looks that takes longer than this
// makes the next look come at the next instruction.
inline constexpr std::chrono::milliseconds kWatchdogGrain{10};
// The most steps of backtracking a bounded pattern may promise (about a
// second of matching).
inline constexpr double kPatternWorkLimit = 1e9;
inline constexpr std::size_t kSandboxMemoryLimit = 64u << 20;
// How deep script files may start script files that are still running.
inline constexpr std::size_t kMaxScriptNesting = 32;
// How many Lua threads running inside one another (script files,
// coroutines, finalizers) the alarm reaches; Lua's own C stack limit keeps
// them fewer.
inline constexpr std::size_t kActiveThreadCapacity = 256;

class LuaState {
 public:
  // When the interpreter cannot be made, Main() is null and every run reports a
  // memory error.
  // `memoryLimit` caps the full state's memory in bytes (0: no cap); the sandbox
  // always has kSandboxMemoryLimit.
  explicit LuaState(bool sandbox, std::size_t memoryLimit = 0);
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
  // Resumes `thread`, a coroutine of this state that the owner drives
  // itself, under the state's limits (the run limit's clock starts when no
  // Lua runs yet); Lua's status, with the number of values it gave in
  // `results`.
  int ResumeThread(lua_State* thread, int& results);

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

  // Resets the watchdog of the script thread to a full budget; without a
  // script thread, that of the text running on the main state (a
  // command-line script, a snippet), which is watched the same way; with
  // neither, nothing. Once the run limit has passed (or the stop check says
  // stop) it gives no budget and returns false: the script thread is armed to
  // fire at the next instruction, a text run's hook stops it at its next look.
  bool ArmWatchdog();

  // The longest a stretch of Lua may run by the clock, from the moment the owner
  // enters Lua until Lua gives control back; zero: no limit.
  void SetRunLimit(std::chrono::steady_clock::duration limit) { runLimit_ = limit; }
  // True while Lua runs past the run limit.
  bool PastRunLimit() const;
  // Makes `thread` raise `reason` at every instruction from the next on, so
  // that no pcall lets the script carry on after a limit it passed; the
  // caller raises the first one.
  void KeepRaising(lua_State* thread, std::string reason);
  // Whether the matching functions refuse patterns past kPatternWorkLimit.
  bool BoundsPatterns() const { return sandbox_ || runLimit_.count() > 0; }

  // Asked whenever the watchdog is re-armed (glim.still_here, a sleep) and
  // whenever its hook looks: once it returns true (the user interrupted the
  // program) the script ends with kInterruptedText, so that neither a script
  // that keeps itself alive nor one that spends its time in C functions can
  // hold a run that was asked to stop. It is called often: keep it cheap.
  void SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }
  bool HasStopCheck() const { return static_cast<bool>(stopCheck_); }
  // What the stop check says now (false without one).
  bool StopRequested() const { return stopCheck_ && stopCheck_(); }
  static constexpr std::string_view kInterruptedText = "Script stopped: the run was interrupted";
  // Whether the last run of Lua (a script file's start or one of its slices,
  // a text run) was ended by the stop check: the user stopped the run. As
  // with os.exit, that is no failure of the script, and nothing reports it
  // as one; the owner ends its run and says why. The Lua that started the
  // run (a script that loads another) is stopped with it.
  bool StoppedOnRequest() const { return stoppedOnRequest_; }
  // Whether any run of Lua so far was ended that way.
  bool AnyStoppedOnRequest() const { return anyStoppedOnRequest_; }
  // Raises the error that ends the running Lua (does not return) when the
  // stop check says so or the run limit has passed; otherwise returns.
  void RaiseIfStopped(lua_State* L);

  // Notes the status a script gave os.exit and stops every Lua code that is
  // running now (outer scripts, text runs), so that no statement after the exit
  // runs, whatever pcall the code sits in.
  void RequestExit(int code);

  // Set when a script file was refused because kMaxScriptNesting script files
  // were running already; cleared when the outermost one returns. The functions
  // that start scripts raise the error in their caller while it is set.
  bool NestingTooDeep() const { return nestingTooDeep_; }
  // The reason such a start was refused.
  static std::string NestingTooDeepText();

  lua_State* Main() const { return main_; }
  lua_State* ScriptThread() const { return thread_; }
  bool IsResumable() const { return resumable_; }
  const std::string& ErrorText() const { return error_; }

  // Set when a script asked to end the program (the host's os.exit): the
  // status it gave. The error that stopped the script then is not logged.
  std::optional<int> exitCode;

  // Whether a command that a script started (os.execute, io.popen) must be
  // ended rather than waited for, waited for from `L` (null: from no Lua
  // thread, as when the state closes): the program was interrupted, the
  // stop check says so, the run limit has passed, `L` is being stopped (the
  // watchdog), a script called os.exit, or the owner said so.
  bool CommandsMustEnd(lua_State* L) const;
  // The owner's run was stopped (by its limit): from now on a command still
  // running is ended rather than waited for when its io.popen file closes,
  // at the latest when the state is closed.
  void EndCommands() { endCommands_ = true; }
  // How many times Lua has been stopped so far (the watchdog, the run limit,
  // the stop check): the commands of the io.popen files open at a stop are
  // ended rather than waited for when their files close.
  std::uint64_t StopCount() const { return stopCount_; }
  void NoteStopped() { ++stopCount_; }
  // How many script files the stop came before: each was stopped at its
  // first instruction, having done nothing it was written to do. An owner
  // that notes it before starting a script can tell whether that script ran.
  std::uint64_t ScriptFilesStoppedAtStart() const { return scriptFilesStoppedAtStart_; }

  // Called when a command that os.execute ran, or whose io.popen file a
  // script closed, was ended by SIGINT or SIGTERM while the run went on (the
  // user pressed Ctrl-C on a terminal the command had): the owner stops the
  // run as that signal would. None: the script goes on.
  void SetChildSignalled(std::function<void(int)> signalled) { childSignalled_ = std::move(signalled); }
  // Passes a child's death by SIGINT or SIGTERM to the owner.
  void ChildSignalled(int signal) {
    if (childSignalled_) childSignalled_(signal);
  }

  // The Lua thread `thread` starts or goes on running inside the ones that
  // run now (a coroutine resumed), and stops again: the alarm reaches every
  // thread between the two calls.
  void PushActive(lua_State* thread);
  void PopActive();

  // Notes the hook that a script set on `thread` with debug.sethook (none
  // when `mask` is 0) and gives the thread the watchdog back with the
  // script's hook chained to it.
  void ChainScriptHook(lua_State* thread, lua_Hook hook, int mask, int count);
  // The mask and count of the hook a script set on `thread`; false when it set none.
  bool ScriptHookOf(lua_State* thread, int& mask, int& count) const;

 private:
  struct MemoryCap {
    std::size_t used = 0;
    std::size_t limit = 0;
  };
  static void* CappedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize);

  // Raises stopReason_ (see KeepRaising).
  static void KeepRaisingHook(lua_State* L, lua_Debug* debug);
  // Ends the running Lua with kInterruptedText, at every instruction from now on.
  void RaiseInterrupted(lua_State* L);
  // Makes `thread` raise kInterruptedText at every instruction from the next on.
  void KeepRaisingInterrupted(lua_State* thread);
  friend bool IsBeingStopped(lua_State* L);
  // The watchdog's hook on every thread of the state.
  static void WatchdogHook(lua_State* L, lua_Debug* debug);
  // Gives `thread` the watchdog with a full budget.
  void ArmHook(lua_State* thread);
  // Sets `thread`'s watchdog hook to look after `period` instructions,
  // keeping the events of a script's hook chained to it.
  void SetWatchdogPeriod(lua_State* thread, int period);
  // Counts `instructions` against the script's count hook of `thread` and
  // runs it when its count has passed; the period for the watchdog's next
  // look, `next` or sooner when the script's hook is due sooner.
  int ChainedCount(lua_State* thread, lua_Debug* debug, int instructions, int next);
  // The alarm's action, in a signal handler on the thread that runs Lua:
  // every Lua thread running looks at the next instruction.
  static void OnAlarm(void* context);

  bool PastRunLimit(std::chrono::steady_clock::time_point now) const;
  int ReportNoState();
  // Entering and leaving Lua: the outermost entry starts the run limit's clock.
  void Enter();
  void Leave();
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
  bool nestingTooDeep_ = false;
  bool interrupted_ = false;  // the stop check has stopped Lua: set once, kept
  bool stoppedOnRequest_ = false;
  bool anyStoppedOnRequest_ = false;
  int entered_ = 0;
  int textRuns_ = 0;  // text runs on the main state under way
  std::chrono::steady_clock::duration runLimit_{};
  std::chrono::steady_clock::time_point deadline_{};
  std::function<bool()> stopCheck_;
  std::string stopReason_;
  std::int64_t budget_ = kWatchdogInstructions;  // instructions left before "Script not responding"
  // The hook's period as the last look left it (a fresh state starts looking
  // at once, in case its first instructions are slow ones), and when that was.
  int period_ = 1;
  std::chrono::steady_clock::time_point lastLook_{};

  bool sandbox_;
  MemoryCap cap_;
  std::vector<lua_State*> running_;                   // threads inside lua_resume, innermost last
  std::vector<std::pair<lua_State*, int>> deferred_;  // released while running: {thread, ref}

  // The threads inside one another that run now, outermost first, for the
  // alarm's handler: written only by the thread that runs Lua.
  std::array<std::atomic<lua_State*>, kActiveThreadCapacity> active_{};
  std::atomic<std::size_t> activeDepth_{0};
  std::function<void(int)> childSignalled_;
  bool endCommands_ = false;
  std::uint64_t stopCount_ = 0;
  std::uint64_t scriptFilesStoppedAtStart_ = 0;
  // The hooks scripts set with debug.sethook, by thread, with the
  // instructions left until a count hook's next call.
  struct ScriptHook {
    int mask;
    int count;
    int left;
  };
  std::unordered_map<lua_State*, ScriptHook> scriptHookOf_;
  bool scriptHooks_ = false;  // a script has set a hook with debug.sethook
  // Last: the first to go, so that no alarm finds the state half destroyed.
  platform::ThreadAlarm alarm_{&LuaState::OnAlarm, this};
};

// The LuaState that made the interpreter of `L` (any of its threads).
LuaState* OwnerOf(lua_State* L);

// The watchdog: raises "Script not responding" and from then on fires at every
// instruction, so a script cannot catch the error with pcall and carry on.
void ScriptNotRespondingHook(lua_State* L, lua_Debug* debug);

// True once the watchdog, an exit or a passed limit has set `L` to raise at
// every instruction.
bool IsBeingStopped(lua_State* L);

// Arms `L` to stop at every instruction from the next on and raises "Script
// not responding" (returns, like luaL_error, only in type).
int StopScript(lua_State* L);
