#include "scripting/lua/LuaState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/MessageStyle.h"
#include "platform/Text.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaText.h"

namespace {

constexpr const char* kNoErrorText = "<nullptr error msg on Lua stack>";

// The LuaState that owns a Lua thread: kept in the main state's extra space,
// which every new thread copies.
LuaState*& OwnerSlot(lua_State* L) { return *static_cast<LuaState**>(lua_getextraspace(L)); }

// Raised at every instruction once a script has called os.exit, so that no
// statement of any script still running carries on, inside a pcall or not.
void ExitRequestedHook(lua_State* L, lua_Debug*) {
  const LuaState* owner = OwnerSlot(L);
  const int code = owner != nullptr && owner->exitCode ? *owner->exitCode : 0;
  lua_sethook(L, ExitRequestedHook, LUA_MASKCOUNT, 1);
  luaL_error(L, "os.exit(%d) ended the script", code);
}

// A finalizer written in Lua, run in a thread of its own under the watchdog:
// Lua runs finalizers with hooks switched off, so one that loops would hang
// the collector, and at the end of the program lua_close. Upvalue 1 is the
// script's function. A failure is logged; a finalizer has nobody to tell.
int WatchedFinalizer(lua_State* L) {
  lua_State* thread = lua_newthread(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_xmove(L, thread, 2);
  lua_sethook(thread, ScriptNotRespondingHook, LUA_MASKCOUNT, kWatchdogInstructions);
  int results = 0;
  const int status = lua_resume(thread, L, 1, &results);
  if (status == LUA_OK || status == LUA_YIELD) return 0;
  try {
    const std::optional<std::string> text = LuaValueText(thread, -1);
    GlimmyLog::Instance().Log(static_cast<int>(MessageStyle::error),
                              "[LUA5] error in __gc metamethod : " + text.value_or(kNoErrorText));
  } catch (...) {
    // Out of memory for the text: the finalizer has ended all the same, and
    // no exception may cross Lua's frames.
  }
  return 0;
}

// setmetatable of the full state: a __gc written in Lua is replaced in the
// metatable by WatchedFinalizer holding it. The standard function is upvalue 1.
int WatchedSetMetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    if (lua_type(L, -1) == LUA_TFUNCTION && !lua_iscfunction(L, -1)) {
      lua_pushcclosure(L, WatchedFinalizer, 1);
      lua_pushliteral(L, "__gc");
      lua_insert(L, -2);
      lua_rawset(L, 2);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// setmetatable of the sandbox: a metatable that carries __gc is refused, because
// finalizers run with hooks switched off and could loop for ever, even inside
// lua_close. The standard function is the closure's upvalue.
int SandboxSetMetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const bool hasFinalizer = lua_rawget(L, 2) != LUA_TNIL;
    lua_pop(L, 1);
    if (hasFinalizer) return luaL_error(L, "__gc metamethods are not available to sandboxed scripts");
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Lua calls xpcall's message handler from wherever the error was raised: from
// inside the watchdog's hook too, where hooks are off, so a handler that
// loops would never be stopped. Once the script is being stopped the handler
// is skipped and the error goes on as it is. Upvalue 1 is the script's
// handler; a handler called before that runs watched, as any Lua does.
int GuardedMessageHandler(lua_State* L) {
  if (IsBeingStopped(L)) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int ReturnEverything(lua_State* L, int, lua_KContext) { return lua_gettop(L); }

// xpcall with the handler guarded. Called with lua_callk, so that a script
// inside it may still yield.
int GuardedXpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, GuardedMessageHandler, 1);
  lua_replace(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, ReturnEverything);
  return lua_gettop(L);
}

// Lua's pattern matcher backtracks inside one call of a C function, where no
// hook is called: open-ended repeats over a long subject
// (string.rep("a", 200):find(string.rep("a*", 12) .. "b")) would run for
// ever. Each repeat ('*', '+', '-') may try every length up to the subject's,
// each '?' two ways (but no more ways than the subject has bytes to share out
// among them), a back-reference compares up to the subject's length, and an
// unanchored match is tried at every position. Where patterns are bounded a
// pattern whose product passes kPatternWorkLimit is refused; under a run
// limit every call also checks the clock, as a loop of cheap calls on a long
// subject spends its time inside them.
enum PatternFunction { kFind = 0, kMatchOrGsub = 1, kGmatch = 2 };

double PatternWorkBound(std::string_view pattern, std::size_t subjectLength, bool anchored) {
  const double length = static_cast<double>(subjectLength);
  int repeats = anchored ? 0 : 1;
  int optionals = 0;
  const std::size_t size = pattern.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (pattern[i] == '%') {
      ++i;  // an escaped character repeats nothing
      if (i >= size) break;
      if (pattern[i] >= '1' && pattern[i] <= '9') ++repeats;
      if (pattern[i] == 'b') i += 2;  // %bxy: two delimiters, whatever they are
    } else if (pattern[i] == '[') {
      // A set, as Lua reads it: a ']' or '-' inside repeats nothing.
      std::size_t j = i + 1;
      if (j < size && pattern[j] == '^') ++j;
      do {
        if (j >= size) break;
        if (pattern[j++] == '%' && j < size) ++j;
      } while (j < size && pattern[j] != ']');
      i = j;
    } else if (pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '-') {
      // A repeat with nothing after it but the ends of captures is never
      // backtracked into: once it has matched, so has the whole pattern
      // (s:gsub("%s+", " ") is linear).
      if (pattern.find_first_not_of(')', i + 1) != std::string_view::npos) ++repeats;
    } else if (pattern[i] == '?') {
      ++optionals;
    }
  }
  if (repeats == (anchored ? 0 : 1) && optionals == 0) return 0;  // no backtracking
  const double ways = std::min(std::pow(2.0, optionals), std::pow(optionals + 1.0, length));
  return std::pow(std::max(length, 1.0), repeats) * ways;
}

int GuardedPatternFunction(lua_State* L) {
  std::size_t subjectLength = 0, patternLength = 0;
  luaL_checklstring(L, 1, &subjectLength);
  const char* pattern = luaL_checklstring(L, 2, &patternLength);
  LuaState* owner = OwnerSlot(L);
  if (owner != nullptr) owner->RaiseIfStopped(L);
  const auto kind = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  // string.find with `plain` set matches no pattern.
  const bool plain = kind == kFind && lua_toboolean(L, 4);
  if (!plain && owner != nullptr && owner->BoundsPatterns()) {
    // gmatch takes a leading '^' literally.
    const bool anchored = patternLength > 0 && pattern[0] == '^' && kind != kGmatch;
    if (PatternWorkBound(std::string_view(pattern, patternLength), subjectLength, anchored) > kPatternWorkLimit)
      return luaL_error(L, "pattern too complex for a subject of %d bytes", static_cast<int>(subjectLength));
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// string.rep makes its whole result inside one call: each call of a loop
// that makes big ones looks at the limits first, whatever the hook's period.
// Upvalue 1 is the standard function. The arguments are checked here, as
// the standard function checks them, so that an error names string.rep
// (Lua cannot name the function it calls from here).
int GuardedRep(lua_State* L) {
  luaL_checklstring(L, 1, nullptr);
  luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", nullptr);
  if (LuaState* owner = OwnerSlot(L)) owner->RaiseIfStopped(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Puts the guard in front of the string library's matching functions and
// string.rep (the string methods reach the same table) and of xpcall.
void GuardFunctions(lua_State* L) {
  lua_getglobal(L, "string");
  lua_getfield(L, -1, "rep");
  lua_pushcclosure(L, GuardedRep, 1);
  lua_setfield(L, -2, "rep");
  struct Guarded {
    const char* name;
    PatternFunction kind;
  };
  for (const Guarded& guarded : {Guarded{"find", kFind}, Guarded{"match", kMatchOrGsub},
                                 Guarded{"gmatch", kGmatch}, Guarded{"gsub", kMatchOrGsub}}) {
    lua_getfield(L, -1, guarded.name);
    lua_pushinteger(L, guarded.kind);
    lua_pushcclosure(L, GuardedPatternFunction, 2);
    lua_setfield(L, -2, guarded.name);
  }
  lua_pop(L, 1);
  lua_getglobal(L, "xpcall");
  lua_pushcclosure(L, GuardedXpcall, 1);
  lua_setglobal(L, "xpcall");
}

void OpenLibraries(lua_State* L, bool sandbox) {
  static const luaL_Reg kFull[] = {
      {LUA_GNAME, luaopen_base},          {LUA_LOADLIBNAME, luaopen_package},
      {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io},        {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string},   {LUA_MATHLIBNAME, luaopen_math},
      {LUA_UTF8LIBNAME, luaopen_utf8},    {LUA_DBLIBNAME, luaopen_debug},
  };
  static const luaL_Reg kSandbox[] = {
      {LUA_GNAME, luaopen_base},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
  };
  for (const luaL_Reg& library :
       sandbox ? std::span<const luaL_Reg>(kSandbox) : std::span<const luaL_Reg>(kFull)) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  GuardFunctions(L);
  if (!sandbox) {
    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, WatchedSetMetatable, 1);
    lua_setglobal(L, "setmetatable");
    return;
  }
  for (const char* name : {"require", "load", "loadfile", "loadstring", "dofile"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, SandboxSetMetatable, 1);
  lua_setglobal(L, "setmetatable");
}

}  // namespace

void ScriptNotRespondingHook(lua_State* L, lua_Debug*) { StopScript(L); }

int StopScript(lua_State* L) {
  lua_sethook(L, ScriptNotRespondingHook, LUA_MASKCOUNT, 1);
  return luaL_error(L, "Script not responding");
}

bool IsBeingStopped(lua_State* L) {
  const lua_Hook hook = lua_gethook(L);
  return (hook == ScriptNotRespondingHook || hook == ExitRequestedHook || hook == LuaState::KeepRaisingHook) &&
         lua_gethookcount(L) == 1;
}

void LuaState::KeepRaising(lua_State* thread, std::string reason) {
  stopReason_ = std::move(reason);
  lua_sethook(thread, KeepRaisingHook, LUA_MASKCOUNT, 1);
}

void LuaState::KeepRaisingHook(lua_State* L, lua_Debug*) {
  const LuaState* owner = OwnerSlot(L);
  if (owner == nullptr) luaL_error(L, "Script not responding");
  lua_pushlstring(L, owner->stopReason_.data(), owner->stopReason_.size());
  lua_error(L);
}

void LuaState::WatchdogHook(lua_State* L, lua_Debug*) {
  LuaState* owner = OwnerSlot(L);
  if (owner == nullptr) return;
  // The count is the thread's own: each thread keeps the period it had when
  // its hook was last set.
  const int count = std::max(lua_gethookcount(L), 1);
  owner->budget_ -= count;
  if (owner->stopCheck_ && owner->stopCheck_()) owner->RaiseInterrupted(L);
  const auto now = std::chrono::steady_clock::now();
  if (owner->budget_ <= 0 || owner->PastRunLimit(now)) StopScript(L);
  // Ordinary Lua runs kWatchdogPeriod instructions in microseconds; a slow
  // stretch means slow instructions, so look after each one until they are
  // quick again.
  const int next = now - owner->lastLook_ > kWatchdogGrain ? 1 : std::min(count * 2, kWatchdogPeriod);
  owner->lastLook_ = now;
  owner->period_ = next;
  if (next != count) lua_sethook(L, WatchdogHook, LUA_MASKCOUNT, next);
}

void LuaState::ArmHook(lua_State* thread) {
  budget_ = kWatchdogInstructions;
  lastLook_ = std::chrono::steady_clock::now();
  lua_sethook(thread, WatchdogHook, LUA_MASKCOUNT, period_);
}

void LuaState::RaiseInterrupted(lua_State* L) {
  KeepRaising(L, std::string(kInterruptedText));
  KeepRaisingHook(L, nullptr);
}

void LuaState::RaiseIfStopped(lua_State* L) {
  if (stopCheck_ && stopCheck_()) RaiseInterrupted(L);
  if (PastRunLimit()) StopScript(L);
}

bool LuaState::PastRunLimit() const {
  return entered_ > 0 && runLimit_.count() > 0 && PastRunLimit(std::chrono::steady_clock::now());
}

bool LuaState::PastRunLimit(std::chrono::steady_clock::time_point now) const {
  return entered_ > 0 && runLimit_.count() > 0 && now >= deadline_;
}

void* LuaState::CappedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize) {
  MemoryCap& cap = *static_cast<MemoryCap*>(ud);
  const std::size_t held = block ? std::min(oldSize, cap.used) : 0;  // without a block, oldSize is a type tag
  if (newSize == 0) {
    std::free(block);
    cap.used -= held;
    return nullptr;
  }
  if (newSize > held && newSize - held > cap.limit - std::min(cap.used, cap.limit)) return nullptr;
  void* grown = std::realloc(block, newSize);
  if (!grown) return nullptr;
  cap.used = cap.used - held + newSize;
  return grown;
}

LuaState::LuaState(bool sandbox, std::size_t memoryLimit) : sandbox_(sandbox) {
  lua_State* L = luaL_newstate();
  if (!L) return;
  OwnerSlot(L) = this;
  const std::size_t limit = sandbox_ ? kSandboxMemoryLimit : memoryLimit;
  if (limit != 0) {
    // Keep the standard panic and warning functions; only the allocator changes.
    // Lua's byte count says exactly what the blocks made so far hold.
    cap_.used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 +
                static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
    cap_.limit = limit;
    lua_setallocf(L, CappedAlloc, &cap_);
  }
  const int top = lua_gettop(L);
  int status = LUA_ERRMEM;
  try {
    status = LuaProtectedStatus(L, [&] { OpenLibraries(L, sandbox_); });
  } catch (...) {
  }
  if (status != LUA_OK) {
    lua_close(L);
    return;
  }
  lua_settop(L, top);
  main_ = L;
}

LuaState::~LuaState() {
  // Closing frees the script thread and its registry entry with everything else.
  if (main_) lua_close(main_);
}

int LuaState::ReportNoState() {
  error_ = "not enough memory";
  return LUA_ERRMEM;
}

bool LuaState::IsRunning(lua_State* thread) const {
  return std::find(running_.begin(), running_.end(), thread) != running_.end();
}

void LuaState::Unref(int ref) {
  try {
    // Unreferencing can grow the registry's free list; a failure only leaks the slot.
    LuaProtectedStatus(main_, [&] { luaL_unref(main_, LUA_REGISTRYINDEX, ref); });
  } catch (...) {
  }
}

void LuaState::ReleaseScript() {
  if (main_ && ref_ >= 0) {
    // A thread inside lua_resume is anchored by nothing but this reference; the
    // collector must not free it under the running script.
    if (IsRunning(thread_))
      deferred_.emplace_back(thread_, ref_);
    else
      Unref(ref_);
  }
  ref_ = LUA_NOREF;
  thread_ = nullptr;
  resumable_ = false;
}

bool LuaState::NewScriptThread() {
  ReleaseScript();
  if (!main_) return false;
  lua_State* thread = nullptr;
  int ref = LUA_NOREF;
  const int status = LuaProtectedStatus(main_, [&] {
    thread = lua_newthread(main_);
    ref = luaL_ref(main_, LUA_REGISTRYINDEX);  // pops the thread: the registry holds it
  });
  if (status != LUA_OK) {
    TakeError(main_, status);
    return false;
  }
  thread_ = thread;
  ref_ = ref;
  resumable_ = ref != LUA_NOREF;
  return true;
}

bool LuaState::ArmWatchdog() {
  if (!thread_) return true;
  if (stopCheck_ && stopCheck_()) {
    KeepRaising(thread_, std::string(kInterruptedText));
    return false;
  }
  if (PastRunLimit()) {
    lua_sethook(thread_, ScriptNotRespondingHook, LUA_MASKCOUNT, 1);
    return false;
  }
  ArmHook(thread_);
  return true;
}

std::string LuaState::NestingTooDeepText() {
  return "script files nested more than " + std::to_string(kMaxScriptNesting) + " deep";
}

void LuaState::Enter() {
  if (entered_++ == 0) deadline_ = std::chrono::steady_clock::now() + runLimit_;
}

void LuaState::Leave() {
  if (--entered_ == 0) nestingTooDeep_ = false;
}

void LuaState::RequestExit(int code) {
  exitCode = code;
  for (lua_State* thread : running_) lua_sethook(thread, ExitRequestedHook, LUA_MASKCOUNT, 1);
  if (main_ && textRuns_ > 0) lua_sethook(main_, ExitRequestedHook, LUA_MASKCOUNT, 1);
}

int LuaState::StartScriptFile(const std::filesystem::path& path) {
  const std::string name = platform::PathToUtf8(path);
  // The Lua library would open a pipe and wait on it for ever.
  const std::string refused = utils::NonRegularFileReason(path);
  return StartScript([&](lua_State* thread) {
    if (refused.empty()) return luaL_loadfilex(thread, name.c_str(), "t");
    lua_pushfstring(thread, "cannot open %s: %s", name.c_str(), refused.c_str());
    return LUA_ERRFILE;
  });
}

int LuaState::StartScriptText(std::string_view text, std::string_view chunkName) {
  // "=" keeps the name as it is in error texts instead of quoting it as source.
  const std::string name = "=" + std::string(chunkName);
  return StartScript(
      [&](lua_State* thread) { return luaL_loadbufferx(thread, text.data(), text.size(), name.c_str(), "t"); });
}

template <class Load>
int LuaState::StartScript(Load&& load) {
  if (!main_) return ReportNoState();
  if (running_.size() >= kMaxScriptNesting) {
    // A script that starts itself would otherwise nest until the C stack runs out.
    error_ = NestingTooDeepText();
    nestingTooDeep_ = true;
    return LUA_ERRRUN;
  }
  if (!NewScriptThread()) return LUA_ERRMEM;
  int loadStatus = LUA_OK;
  const int status = LuaProtectedStatus(thread_, [&] { loadStatus = load(thread_); });
  if (status != LUA_OK) loadStatus = status;
  if (loadStatus != LUA_OK) {
    TakeError(thread_, loadStatus);
    ReleaseScript();
    return loadStatus;
  }
  if (!resumable_) return LUA_OK;
  error_.clear();
  ArmWatchdog();
  return Resume();
}

int LuaState::ResumeThread(lua_State* thread, int& results) {
  results = 0;
  // Resumed from the script that runs now, if any, Lua counts the C levels of
  // both against its own C stack limit.
  lua_State* const from = running_.empty() ? nullptr : running_.back();
  Enter();
  running_.push_back(thread);
  const int status = lua_resume(thread, from, 0, &results);
  running_.pop_back();
  Leave();

  // References dropped while their thread ran can go now.
  for (auto it = deferred_.begin(); it != deferred_.end();) {
    if (IsRunning(it->first)) {
      ++it;
    } else {
      Unref(it->second);
      it = deferred_.erase(it);
    }
  }
  return status;
}

int LuaState::Resume() {
  if (!resumable_) return LUA_ERRERR;
  resumable_ = false;
  lua_State* const thread = thread_;
  int results = 0;
  const int status = ResumeThread(thread, results);
  if (status == LUA_OK || status == LUA_YIELD) lua_pop(thread, results);

  TakeError(thread, status);
  if (thread != thread_) {
    // The script started another script file while it ran: that one is the script
    // thread now, and this one is dropped whatever it did.
    return status;
  }
  if (status == LUA_OK) return LUA_OK;
  if (status == LUA_YIELD) {
    resumable_ = true;
    return LUA_YIELD;
  }
  ReleaseScript();
  return status;
}

void LuaState::TakeError(lua_State* thread, int status) {
  if (status == LUA_OK || status == LUA_YIELD) {
    error_.clear();
    return;
  }
  if (lua_gettop(thread) == 0) {
    error_ = kNoErrorText;
    return;
  }
  // Only strings and numbers have a text; for any other value its type says
  // at least what the script raised.
  error_ = LuaValueText(thread, -1).value_or(std::string(kNoErrorText) + " (error object is a " +
                                              luaL_typename(thread, -1) + " value)");
  lua_pop(thread, 1);
}

int LuaState::RunText(const char* text, std::size_t length) {
  if (!main_) return ReportNoState();
  int loadStatus = LUA_OK;
  const int status =
      LuaProtectedStatus(main_, [&] { loadStatus = luaL_loadbufferx(main_, text, length, "(buffer)", "t"); });
  return CallLoadedChunk(status != LUA_OK ? status : loadStatus, "buffer");
}

int LuaState::CallLoadedChunk(int loadStatus, std::string_view name) {
  if (!main_) return ReportNoState();
  TakeError(main_, loadStatus);
  if (loadStatus != LUA_OK) {
    GlimmyLog::Instance().Log(static_cast<int>(MessageStyle::error),
                              "[LUA5] error loading " + std::string(name) + " : " + error_);
    return loadStatus;
  }
  // Text is watched as script files are: command-line scripts, snippets and a
  // sandboxed package's top-level code (a nested run keeps the watchdog of the
  // run around it).
  const bool watch = lua_gethook(main_) == nullptr;
  if (watch) ArmHook(main_);
  Enter();
  ++textRuns_;
  const int status = lua_pcall(main_, 0, 0, 0);
  --textRuns_;
  Leave();
  if (watch) lua_sethook(main_, nullptr, 0, 0);
  TakeError(main_, status);
  if (status == LUA_OK || exitCode) return status;
  GlimmyLog::Instance().Log(static_cast<int>(MessageStyle::error),
                            "[LUA5] error executing " + std::string(name) + " : " + error_);
  return status;
}

int LuaState::AddConstants(std::span<const LuaConstant> constants) {
  if (!main_) return 0;
  LuaProtected(main_, [&] {
    for (const LuaConstant& constant : constants) {
      lua_pushlstring(main_, constant.name.data(), constant.name.size());
      lua_pushinteger(main_, constant.value);
      lua_settable(main_, -3);
    }
  });
  return static_cast<int>(constants.size());
}
