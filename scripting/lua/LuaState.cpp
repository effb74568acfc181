#include "scripting/lua/LuaState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/MessageStyle.h"
#include "platform/InterruptSignal.h"
#include "platform/Text.h"
#include "scripting/lua/LuaCommands.h"
#include "scripting/lua/LuaLoaders.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaText.h"

namespace {

constexpr const char* kNoErrorText = "<nullptr error msg on Lua stack>";

// The LuaState that owns a Lua thread: kept in the main state's extra space,
// which every new thread copies.
LuaState*& OwnerSlot(lua_State* L) { return *static_cast<LuaState**>(lua_getextraspace(L)); }

// The debug library's own hook function, which calls a script's hook: learnt
// from the first debug.sethook of any state (it is the same for all).
std::atomic<lua_Hook> gScriptHook{nullptr};

lua_Hook ScriptHookFunction() { return gScriptHook.load(); }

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
  LuaState* owner = OwnerSlot(L);
  if (owner != nullptr) owner->PushActive(thread);
  const int status = lua_resume(thread, L, 1, &results);
  if (owner != nullptr) owner->PopActive();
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
enum PatternFunction { kFind = 0, kMatch = 1, kGmatch = 2, kGsub = 3 };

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

// A match that could backtrack for a very long time where no run limit
// refuses it (the full state without --timeout) runs on a worker thread, so
// that the script can still be stopped while it runs: the stop check is
// asked every kMatchWait. A worker whose script was stopped is left to
// finish on its own. The worker has a small Lua state of its own with the
// string library; arguments and results are strings, numbers, booleans and
// nils, copied across.
constexpr std::chrono::milliseconds kMatchWait{20};

struct CopiedValue {
  int type = LUA_TNIL;
  bool boolean = false;
  bool isInteger = false;
  lua_Integer integer = 0;
  lua_Number number = 0;
  std::string text;
};

bool CopyValue(lua_State* L, int index, CopiedValue& value) {
  value.type = lua_type(L, index);
  switch (value.type) {
    case LUA_TNIL: case LUA_TNONE: value.type = LUA_TNIL; return true;
    case LUA_TBOOLEAN: value.boolean = lua_toboolean(L, index); return true;
    case LUA_TNUMBER:
      value.isInteger = lua_isinteger(L, index);
      if (value.isInteger) value.integer = lua_tointeger(L, index);
      else value.number = lua_tonumber(L, index);
      return true;
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      value.text.assign(text, length);
      return true;
    }
    default: return false;
  }
}

void PushValue(lua_State* L, const CopiedValue& value) {
  switch (value.type) {
    case LUA_TBOOLEAN: lua_pushboolean(L, value.boolean); break;
    case LUA_TNUMBER:
      if (value.isInteger) lua_pushinteger(L, value.integer);
      else lua_pushnumber(L, value.number);
      break;
    case LUA_TSTRING: lua_pushlstring(L, value.text.data(), value.text.size()); break;
    default: lua_pushnil(L); break;
  }
}

struct WorkerMatch {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool failed = false;  // `results` holds the error's text
  std::vector<CopiedValue> results;
};

void RunWorkerMatch(const std::shared_ptr<WorkerMatch>& match, const char* function,
                    const std::vector<CopiedValue>& arguments) {
  std::vector<CopiedValue> results;
  bool failed = true;
  if (lua_State* W = luaL_newstate()) {
    luaL_requiref(W, LUA_STRLIBNAME, luaopen_string, 0);
    lua_getfield(W, -1, function);
    for (const CopiedValue& argument : arguments) PushValue(W, argument);
    const int base = lua_gettop(W) - static_cast<int>(arguments.size()) - 1;
    failed = lua_pcall(W, static_cast<int>(arguments.size()), LUA_MULTRET, 0) != LUA_OK;
    for (int i = base + 1; i <= lua_gettop(W); ++i) CopyValue(W, i, results.emplace_back());
    lua_close(W);
  } else {
    results.emplace_back().type = LUA_TSTRING;
    results.back().text = "not enough memory";
  }
  const std::lock_guard lock(match->mutex);
  match->results = std::move(results);
  match->failed = failed;
  match->finished = true;
  match->done.notify_all();
}

enum class WorkerOutcome { unavailable, stopped, matched, failed };

// Runs the pattern function `name` on a worker, as GuardedPatternFunction
// would in place. Matched: its results replace the arguments on the stack;
// failed: its error object does. Unavailable (its arguments cannot go across
// or no thread can be had) and stopped leave the stack alone. Raises
// nothing, so that every C++ object here is gone before the caller raises.
WorkerOutcome MatchOnWorker(lua_State* L, LuaState& owner, const char* name) {
  std::vector<CopiedValue> arguments(static_cast<std::size_t>(lua_gettop(L)));
  for (int i = 1; i <= lua_gettop(L); ++i)
    if (!CopyValue(L, i, arguments[static_cast<std::size_t>(i - 1)])) return WorkerOutcome::unavailable;
  auto match = std::make_shared<WorkerMatch>();
  std::thread worker;
  try {
    worker = std::thread([match, name, arguments = std::move(arguments)] { RunWorkerMatch(match, name, arguments); });
  } catch (const std::exception&) {
    return WorkerOutcome::unavailable;
  }
  for (bool finished = false; !finished;) {
    std::unique_lock lock(match->mutex);
    finished = match->done.wait_for(lock, kMatchWait, [&] { return match->finished; });
    lock.unlock();
    if (!finished && owner.StopRequested()) {
      worker.detach();
      return WorkerOutcome::stopped;
    }
  }
  worker.join();
  lua_settop(L, 0);
  const int status = LuaProtectedStatus(L, [&] {
    luaL_checkstack(L, static_cast<int>(match->results.size()), "too many results");
    for (const CopiedValue& value : match->results) PushValue(L, value);
  });
  return status == LUA_OK && !match->failed ? WorkerOutcome::matched : WorkerOutcome::failed;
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
  // gmatch takes a leading '^' literally.
  const bool anchored = patternLength > 0 && pattern[0] == '^' && kind != kGmatch;
  const bool long_ = !plain && owner != nullptr &&
                     PatternWorkBound(std::string_view(pattern, patternLength), subjectLength, anchored) >
                         kPatternWorkLimit;
  if (long_ && owner->BoundsPatterns())
    return luaL_error(L, "pattern too complex for a subject of %d bytes", static_cast<int>(subjectLength));
  if (long_ && owner->HasStopCheck() && kind != kGmatch) {
    static constexpr const char* kNames[] = {"find", "match", "gmatch", "gsub"};
    switch (MatchOnWorker(L, *owner, kNames[kind])) {
      case WorkerOutcome::matched: return lua_gettop(L);
      case WorkerOutcome::failed: return lua_error(L);
      case WorkerOutcome::stopped: owner->RaiseIfStopped(L); break;
      case WorkerOutcome::unavailable: break;
    }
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
  for (const Guarded& guarded : {Guarded{"find", kFind}, Guarded{"match", kMatch}, Guarded{"gmatch", kGmatch},
                                 Guarded{"gsub", kGsub}}) {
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

// Calls the standard function in upvalue 1 with every argument, with
// `thread` among the threads the alarm reaches while it runs (it runs that
// coroutine). Lua's status; the results, or the error object, replace the
// arguments.
int CallWithActiveThread(lua_State* L, lua_State* thread) {
  LuaState* owner = OwnerSlot(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  if (owner != nullptr) owner->PushActive(thread);
  const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  if (owner != nullptr) owner->PopActive();
  return status;
}

// coroutine.resume and coroutine.close (which runs the coroutine's pending
// __close handlers), the standard functions in upvalue 1.
int ActiveResume(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTHREAD);
  if (CallWithActiveThread(L, lua_tothread(L, 1)) != LUA_OK) return lua_error(L);
  return lua_gettop(L);
}

// A function that coroutine.wrap made: upvalue 1 is the standard one, whose
// own upvalue is its coroutine. Its error already carries the position of
// its caller, this function, where Lua knows none; the script's position
// goes in front, as the standard one puts it.
int ActiveWrapped(lua_State* L) {
  lua_getupvalue(L, lua_upvalueindex(1), 1);
  lua_State* thread = lua_tothread(L, -1);
  lua_pop(L, 1);
  const int status = CallWithActiveThread(L, thread);
  if (status == LUA_OK) return lua_gettop(L);
  if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int ActiveWrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  lua_pushcclosure(L, ActiveWrapped, 1);
  return 1;
}

// debug.sethook: the standard function in upvalue 1 sets the script's hook,
// which then runs chained to the watchdog's, so that a script can neither
// take the watchdog away nor lose its own hook. A thread being stopped keeps
// the hook that stops it.
int ChainedSetHook(lua_State* L) {
  lua_State* thread = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
  if (IsBeingStopped(thread)) return 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 0);
  if (LuaState* owner = OwnerSlot(L))
    owner->ChainScriptHook(thread, lua_gethook(thread), lua_gethookmask(thread), lua_gethookcount(thread));
  return 0;
}

// debug.gethook: answers with the script's hook, as the standard function in
// upvalue 1 would with that hook set alone.
int ChainedGetHook(lua_State* L) {
  lua_State* thread = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
  LuaState* owner = OwnerSlot(L);
  int mask = 0, count = 0;
  lua_Hook own = lua_gethook(thread);
  const int ownMask = lua_gethookmask(thread);
  const int ownCount = lua_gethookcount(thread);
  lua_Hook script = ScriptHookFunction();
  if (owner == nullptr || script == nullptr || !owner->ScriptHookOf(thread, mask, count)) {
    luaL_pushfail(L);
    return 1;
  }
  lua_sethook(thread, script, mask, count);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_sethook(thread, own, ownMask, ownCount);
  if (status != LUA_OK) return lua_error(L);
  return lua_gettop(L);
}

// Puts `wrapper`, holding the standard function as its upvalue 1, in the
// place of the field `name` of the table on top of the stack.
void WrapField(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setfield(L, -2, name);
}

struct WrappedFunction {
  const char* library;
  const char* name;
  lua_CFunction wrapper;
};

// Wraps the functions of the libraries that the state has opened: the
// coroutine functions that run a coroutine reach the alarm's list of running
// threads, the debug library's hooks are chained to the watchdog, and the
// commands that scripts start belong to the run (scripting/lua/LuaCommands).
void WrapLibraryFunctions(lua_State* L) {
  static constexpr WrappedFunction kWrapped[] = {
      {LUA_COLIBNAME, "resume", ActiveResume},    {LUA_COLIBNAME, "close", ActiveResume},
      {LUA_COLIBNAME, "wrap", ActiveWrap},        {LUA_DBLIBNAME, "sethook", ChainedSetHook},
      {LUA_DBLIBNAME, "gethook", ChainedGetHook},
  };
  for (const WrappedFunction& wrapped : kWrapped) {
    if (lua_getglobal(L, wrapped.library) == LUA_TTABLE) WrapField(L, wrapped.name, wrapped.wrapper);
    lua_pop(L, 1);
  }
  ReplaceCommandFunctions(L);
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
  WrapLibraryFunctions(L);
  if (!sandbox) {
    ReplaceLoaderFunctions(L);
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

LuaState* OwnerOf(lua_State* L) { return OwnerSlot(L); }

bool LuaState::CommandsMustEnd(lua_State* L) const {
  return endCommands_ || exitCode.has_value() || platform::InterruptSignal() != 0 || StopRequested() ||
         PastRunLimit() || (L != nullptr && IsBeingStopped(L));
}

void ScriptNotRespondingHook(lua_State* L, lua_Debug*) { StopScript(L); }

int StopScript(lua_State* L) {
  if (LuaState* owner = OwnerSlot(L)) owner->NoteStopped();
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
  NoteStopped();
  lua_sethook(thread, KeepRaisingHook, LUA_MASKCOUNT, 1);
}

void LuaState::KeepRaisingHook(lua_State* L, lua_Debug*) {
  const LuaState* owner = OwnerSlot(L);
  if (owner == nullptr) luaL_error(L, "Script not responding");
  lua_pushlstring(L, owner->stopReason_.data(), owner->stopReason_.size());
  lua_error(L);
}

void LuaState::WatchdogHook(lua_State* L, lua_Debug* debug) {
  LuaState* owner = OwnerSlot(L);
  if (owner == nullptr) return;
  if (debug->event != LUA_HOOKCOUNT) {
    // Only a script's hook asks for the other events.
    if (lua_Hook script = gScriptHook.load()) script(L, debug);
    return;
  }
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
  int period = next;
  if (owner->scriptHooks_) period = owner->ChainedCount(L, debug, count, next);
  if (period != count) owner->SetWatchdogPeriod(L, period);
}

int LuaState::ChainedCount(lua_State* thread, lua_Debug* debug, int instructions, int next) {
  const auto found = scriptHookOf_.find(thread);
  if (found == scriptHookOf_.end() || (found->second.mask & LUA_MASKCOUNT) == 0 || found->second.count <= 0)
    return next;
  ScriptHook& hook = found->second;
  hook.left -= instructions;
  const bool due = hook.left <= 0;
  if (due) hook.left = hook.count;
  const int period = std::min(next, hook.left);
  // The script's hook may raise, or set another hook: the watchdog's period
  // is set first.
  if (lua_Hook script = gScriptHook.load(); due && script != nullptr) {
    SetWatchdogPeriod(thread, period);
    script(thread, debug);
  }
  return period;
}

void LuaState::SetWatchdogPeriod(lua_State* thread, int period) {
  int mask = LUA_MASKCOUNT;
  if (scriptHooks_) {
    const auto found = scriptHookOf_.find(thread);
    if (found != scriptHookOf_.end()) mask |= found->second.mask;
  }
  lua_sethook(thread, WatchdogHook, mask, period);
}

void LuaState::ChainScriptHook(lua_State* thread, lua_Hook hook, int mask, int count) {
  if (hook == nullptr || mask == 0) {
    scriptHookOf_.erase(thread);
  } else {
    if (hook != WatchdogHook) gScriptHook.store(hook);
    scriptHookOf_[thread] = ScriptHook{mask, count, count};
    scriptHooks_ = true;
  }
  int period = period_;
  if (hook != nullptr && (mask & LUA_MASKCOUNT) != 0 && count > 0) period = std::min(period, count);
  SetWatchdogPeriod(thread, period);
}

bool LuaState::ScriptHookOf(lua_State* thread, int& mask, int& count) const {
  const auto found = scriptHookOf_.find(thread);
  if (found == scriptHookOf_.end()) return false;
  mask = found->second.mask;
  count = found->second.count;
  return true;
}

void LuaState::PushActive(lua_State* thread) {
  const std::size_t depth = activeDepth_.load();
  if (depth < kActiveThreadCapacity) active_[depth].store(thread);
  activeDepth_.store(depth + 1);
}

void LuaState::PopActive() { activeDepth_.store(activeDepth_.load() - 1); }

void LuaState::OnAlarm(void* context) {
  auto* state = static_cast<LuaState*>(context);
  const std::size_t depth = std::min(state->activeDepth_.load(), kActiveThreadCapacity);
  for (std::size_t i = 0; i < depth; ++i) {
    lua_State* thread = state->active_[i].load();
    if (thread == nullptr) continue;
    const lua_Hook hook = lua_gethook(thread);
    // A thread being stopped raises at every instruction already.
    if (hook == ScriptNotRespondingHook || hook == ExitRequestedHook || hook == KeepRaisingHook) continue;
    lua_sethook(thread, WatchdogHook, (hook == WatchdogHook ? lua_gethookmask(thread) : 0) | LUA_MASKCOUNT, 1);
  }
}

void LuaState::ArmHook(lua_State* thread) {
  budget_ = kWatchdogInstructions;
  lastLook_ = std::chrono::steady_clock::now();
  SetWatchdogPeriod(thread, period_);
}

void LuaState::KeepRaisingInterrupted(lua_State* thread) {
  interrupted_ = true;
  KeepRaising(thread, std::string(kInterruptedText));
}

void LuaState::RaiseInterrupted(lua_State* L) {
  KeepRaisingInterrupted(L);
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
  alarm_.Disarm();
  // Closing frees the script thread and its registry entry with everything else.
  if (main_) lua_close(main_);
}

int LuaState::ReportNoState() {
  stoppedOnRequest_ = false;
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
  if (!thread_) {
    if (textRuns_ == 0) return true;
    // A text run: its hook, on whatever thread runs now, spends the state's
    // budget and looks at the stop check and the clock itself.
    if (StopRequested() || PastRunLimit()) return false;
    budget_ = kWatchdogInstructions;
    return true;
  }
  if (stopCheck_ && stopCheck_()) {
    KeepRaisingInterrupted(thread_);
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
  if (entered_++ != 0) return;
  deadline_ = std::chrono::steady_clock::now() + runLimit_;
  // The alarm makes the hook look at the next instruction once the run limit
  // has passed, or when the program is interrupted, however long the call
  // that runs then (one table.concat, a read that waits) or the hook's period.
  alarm_.Arm(runLimit_.count() > 0 ? std::optional(deadline_) : std::nullopt);
}

void LuaState::Leave() {
  if (--entered_ != 0) return;
  alarm_.Disarm();
  nestingTooDeep_ = false;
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
  // "@" names the text as a file, as StartScriptFile's loader does: error
  // texts show the name, and one too long for them keeps its end ("..." and
  // the tail), where the archive's and the member's names are.
  const std::string name = "@" + std::string(chunkName);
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
    stoppedOnRequest_ = false;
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
  if (!ArmWatchdog() && StopRequested()) ++scriptFilesStoppedAtStart_;
  return Resume();
}

int LuaState::ResumeThread(lua_State* thread, int& results) {
  results = 0;
  // Resumed from the script that runs now, if any, Lua counts the C levels of
  // both against its own C stack limit.
  lua_State* const from = running_.empty() ? nullptr : running_.back();
  Enter();
  running_.push_back(thread);
  PushActive(thread);
  const int status = lua_resume(thread, from, 0, &results);
  PopActive();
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
  // A run that fails once the stop check has stopped Lua was ended by it,
  // whatever text reached its end: a coroutine.wrap on the way puts its
  // position in front, a message handler may have replaced it. A text or
  // file that does not compile or load failed on its own.
  stoppedOnRequest_ = interrupted_ && (status == LUA_ERRRUN || status == LUA_ERRERR) && StopRequested();
  if (stoppedOnRequest_) {
    anyStoppedOnRequest_ = true;
    // The Lua that started this run (a script that loads another, a text
    // run around it) stops at its next instruction, not at its watchdog's
    // next look, as os.exit stops it.
    for (lua_State* running : running_) KeepRaisingInterrupted(running);
    if (main_ && textRuns_ > 0) KeepRaisingInterrupted(main_);
  }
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
  // Once the user has stopped the run, a text stops at its first instruction,
  // as a script file does (ArmWatchdog).
  if (StopRequested()) KeepRaisingInterrupted(main_);
  Enter();
  ++textRuns_;
  PushActive(main_);
  const int status = lua_pcall(main_, 0, 0, 0);
  PopActive();
  --textRuns_;
  Leave();
  if (watch) {
    lua_sethook(main_, nullptr, 0, 0);
    scriptHookOf_.erase(main_);  // a hook the text set ends with it
  }
  TakeError(main_, status);
  if (status == LUA_OK || exitCode || stoppedOnRequest_) return status;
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
