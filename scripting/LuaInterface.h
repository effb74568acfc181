#pragma once
// The scripting front of one machine host: owns the host's Lua state, fills it with
// the glim table and its constant subtables, keeps the host's address in the Lua
// registry so that every scripting function finds its host again, runs script files
// as the host's script coroutine and script text to completion, and hands the text
// of the print override to the front end.
//
// The state is built at its first use, not with the host: most runs of a front end
// never run a script, and building it (libraries, the glim table and its constants)
// is a noticeable part of a start-up. What the front end adds to it (its print
// override, the glim functions) it registers as set-up steps, which complete the
// state whenever it is built. Its memory cap is the setting ScriptMemoryLimitMiB as
// it stands then.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/LuaConstants.h"
#include "scripting/lua/LuaState.h"

class ScriptHost;

// Registry key under which the main state holds the host's address as light userdata.
inline constexpr const char* kHostRegistryKey = "__hh1_ppud";

class LuaInterface {
 public:
  using PrintHandler = std::function<void(std::string_view)>;
  using SetUpStep = std::function<void(LuaInterface&)>;

  // Builds no state yet, unless verbose information (which times the start-up)
  // is on; the script memory limit is the setting's value now.
  explicit LuaInterface(ScriptHost* host);
  virtual ~LuaInterface();
  LuaInterface(const LuaInterface&) = delete;
  LuaInterface& operator=(const LuaInterface&) = delete;

  // Adds a step that completes the state once it has its libraries, the glim
  // table, the host in the registry and os.exit replaced: run at once when the
  // state exists, otherwise when it is built, steps in the order they were added.
  void AddSetUpStep(SetUpStep step);

  // Sets the functions of a null-terminated list into the glim table (building the state).
  void AddGlimFunctions(const luaL_Reg* functions);

  // Starts a script file as the script coroutine: true when it ended, yielded,
  // called os.exit or was stopped by the user (see EndedAsAsked).
  bool RunScriptFile(const std::filesystem::path& path);
  // As RunScriptFile for script text held in memory, named `name` in errors.
  bool RunScriptFileText(std::string_view text, std::string_view name);

  // Runs script text to completion, each backquote read as a double quote so that a
  // command line can carry Lua strings without shell quoting: true on success,
  // os.exit and the user's stop included.
  bool RunScriptText(std::string_view text);

  // Joins every value on L's stack with tabs, as the standard print converts them,
  // and hands the line to the print handler (nothing without a handler); a single
  // value is handed over as Lua holds it, left on the stack. Throws as
  // LuaProtected does: call it from a function made with LuaFunction.
  void Print(lua_State* L);

  // The state, built with every set-up step at the first call. Its Main() is
  // null when Lua could not be made.
  LuaState* State();
  // The state when one has been built, else null: for questions that a state
  // never built answers (is a script resumable, has one failed), without
  // building one.
  LuaState* BuiltState() const { return state_.get(); }
  ScriptHost* Host() const { return host_; }

  // Wake-up time of a sleeping script (steady clock, nanoseconds) and whether the
  // script sleeps; set by the sleep function, cleared by the host when it resumes.
  std::int64_t wakeUpTime = 0;
  bool sleeping = false;
  PrintHandler printHandler;
  // The status a script asked the program to end with by os.exit; empty
  // when none did. The script stops there (by a Lua error that nobody
  // reports); the front end ends the run itself, so that recordings are
  // completed and settings written, which the C library's exit would skip.
  std::optional<int> ExitCode() const { return state_ ? state_->exitCode : std::nullopt; }
  // Whether the Lua that failed last ended as the program was asked: by
  // os.exit, or by the stop the user asked for (Ctrl-C, SIGTERM, SIGHUP: the
  // state's stop check). Neither is a failure of the script, and nothing
  // reports it as one (no script error, no failed load); the front end ends
  // the run and says why.
  bool EndedAsAsked() const;

 private:
  // Builds the state, its libraries and the host's entries, then runs the set-up steps.
  void Build();
  // True for a script that ended, yielded or ended as asked; logs why any other did not start.
  bool ReportScriptStart(int status);

  ScriptHost* host_;
  std::vector<SetUpStep> setUpSteps_;
  std::unique_ptr<LuaState> state_;
};

// Open function of the glim library: a new, empty table. The constant
// subtables go in when the state is built; the functions, which call the
// host, come from the program above the host through AddGlimFunctions.
int OpenGlimLibrary(lua_State* L);

// The host stored in the registry of L's state; null when none is. Needs one free
// stack slot, which every Lua C function has on entry.
ScriptHost* GetHostFromLua(lua_State* L);

// The twelve constant subtables, in the order the constants lister prints them.
std::vector<ConstantTable> BuildConstantsList();

// Value of the glim.peripheral constant of exactly that name.
std::optional<std::int32_t> LookupPeripheralName(std::string_view name);
