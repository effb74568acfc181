// The host's assembler for scripts: assembling a source text or file into the
// machine, the statistics of the last run, and expressions evaluated with the
// symbols that run defined.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assembler/AssemblerOptions.h"
#include "assembler/AssemblyResults.h"
#include "assembler/Z80AsmExpressionEvaluator.h"
#include "assembler/Z80Assembler.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "platform/Text.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"

namespace glim {
namespace {

enum class AssembleMode { text, file };

// The named options of assemble and assemble_file: each must be a boolean.
struct AssembleFlags {
  bool trace = false;
  bool verbose = false;
  bool readonly = false;
  bool quiet = false;
  bool profile = false;
};

// Tracing starts from the assembler log level, so level 4 turns it on by itself, yet an explicit
// trace option of either value replaces that. The other flags start false.
AssembleFlags ReadAssembleFlags(lua_State* L) {
  AssembleFlags flags;
  flags.trace = SettingsStore::Instance().AssemblerLogLevel > 3;
  std::vector<NamedParameter> parameters = {
      {"trace", false}, {"verbose", false}, {"readonly", false}, {"quiet", false}, {"profile", false}};
  ReadNamedParameters(L, 2, parameters);
  // Parallel to the parameter list above and matched by position, so a new option must go into
  // both at the same place.
  bool* targets[] = {&flags.trace, &flags.verbose, &flags.readonly, &flags.quiet, &flags.profile};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!parameters[i].found) continue;
    // Only values that ReadNamedParameters accepted get here: trace=1 throws, while trace={} was
    // never marked as found and is skipped.
    if (!std::holds_alternative<bool>(parameters[i].value))
      throw ScriptError("assemble_inline: incorrect value type: bad variant access");
    *targets[i] = std::get<bool>(parameters[i].value);
  }
  return flags;
}

// Shared by both assemble calls; the mode decides only whether argument 1 is the source itself or
// the name of its file. Returns two results, the status and then the profiling figure.
int AssembleFromScript(lua_State* L, AssembleMode mode) {
  const std::string_view given = GetStringArg(L, 1);
  // GetStringArg gives an empty view for nil, a table or a boolean, so a missing argument and an
  // empty string end in the same error, in file mode too.
  if (given.empty()) throw ScriptError("assemble_inline: missing assembly");
  const AssembleFlags flags = ReadAssembleFlags(L);

  MachineHost& host = Host(L);
  glimz80::AssemblerOptions options(host.GetModel());
  options.source = std::make_shared<DataSource>();
  if (mode == AssembleMode::file) {
    options.source->SetPath(PathArgument(given));
  } else {
    // The bytes are copied, so the shared data source does not depend on how long Lua keeps the
    // string.
    options.source->SetMemoryData(std::vector<std::uint8_t>(given.begin(), given.end()), ":memory:");
  }
  const std::filesystem::path& script = host.CurrentScriptPath();
  // Gives the assembler the running script's folder as its base; with no script started the option
  // keeps its default.
  if (!script.empty()) options.baseFolder = script.parent_path();
  options.trace = flags.trace;
  options.verbose = flags.verbose;
  options.readonly = flags.readonly;
  options.showMessages = !flags.quiet;

  const Status status = host.Assemble(options);
  // Profiling happens only after a successful assembly and on request; otherwise the second result
  // is 0, so a script should look at the status first.
  const std::uint64_t elapsed = status == Status::ok && flags.profile ? host.ProfileAssembledCode() : 0;
  PushStatus(L, status);
  lua_pushinteger(L, static_cast<lua_Integer>(elapsed));
  return 2;
}

int AssembleBody(lua_State* L) { return AssembleFromScript(L, AssembleMode::text); }
int AssembleFileBody(lua_State* L) { return AssembleFromScript(L, AssembleMode::file); }

// Like the two setters below, expects the target table on top of the stack and leaves it there.
// Setting a field can raise a Lua error, so the calls belong inside LuaProtected.
void SetIntegerField(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

void SetTextField(lua_State* L, const char* key, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, -2, key);
}

void SetTextArrayField(lua_State* L, const char* key, const std::vector<std::string>& texts) {
  lua_createtable(L, static_cast<int>(texts.size()), 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    lua_pushlstring(L, texts[i].data(), texts[i].size());
    // Lua arrays count from 1, so texts[0] goes to index 1.
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_setfield(L, -2, key);
}

std::vector<std::string> PathTexts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) texts.push_back(platform::PathToUtf8(path));
  return texts;
}

// Collects the figures from the host's assembler into one new table.
int GetAssemblerStatsBody(lua_State* L) {
  MachineHost& host = Host(L);
  const glimz80::AssemblyResults& results = host.CreateAssembler().GetResults();
  const std::uint64_t execStart = host.GetAssemblerExecStartTStates();
  // Both path lists become UTF-8 strings before the protected block, so that the vectors are owned
  // outside it and a Lua error there cannot skip their cleanup.
  const std::vector<std::string> written = PathTexts(results.generatedFiles);
  const std::vector<std::string> deleted = PathTexts(results.removedFiles);
  LuaProtected(L, [&] {
    // Room for 13 fields, counting program_start_address, which may be left out.
    lua_createtable(L, 0, 13);
    SetIntegerField(L, "num_instructions", static_cast<lua_Integer>(results.instructionCount));
    SetIntegerField(L, "num_undoc_instructions", static_cast<lua_Integer>(results.undocumentedCount));
    SetIntegerField(L, "num_lines", static_cast<lua_Integer>(results.lineCount));
    lua_pushnumber(L, static_cast<lua_Number>(results.assembleTime));
    lua_setfield(L, -2, "assemble_time");
    SetIntegerField(L, "exec_mode", static_cast<lua_Integer>(results.executeMode));
    SetIntegerField(L, "address", results.endAddress);
    SetIntegerField(L, "exec_start_time", static_cast<lua_Integer>(execStart));
    SetIntegerField(L, "error_line", static_cast<lua_Integer>(results.errorLine));
    SetIntegerField(L, "error_column", static_cast<lua_Integer>(results.errorColumn));
    // Set only when a start address is known; otherwise the script reads nil, which it can tell
    // apart from address 0.
    if (results.startAddress) SetIntegerField(L, "program_start_address", *results.startAddress);
    lua_createtable(L, static_cast<int>(results.sourceTrace.size()), 0);
    lua_Integer index = 0;
    for (const glimz80::SourceTraceEntry& entry : results.sourceTrace) {
      lua_createtable(L, 0, 3);
      SetTextField(L, "path", entry.path);
      SetIntegerField(L, "line", static_cast<lua_Integer>(entry.line));
      SetTextField(L, "type", entry.type);
      // Stores the finished entry in the array below it; raising the index first makes the list
      // start at 1.
      lua_rawseti(L, -2, ++index);
    }
    lua_setfield(L, -2, "paths");
    SetTextArrayField(L, "files_written", written);
    SetTextArrayField(L, "files_deleted", deleted);
  });
  return 1;
}

int AssemblerEvalBody(lua_State* L) {
  const std::string_view given = CheckText(L, 1);
  // Cuts the expression at its first zero byte. Without one, find gives npos and substr keeps the
  // whole text.
  const std::string text(given.substr(0, given.find('\0')));
  glimz80::Z80AsmExpressionEvaluator evaluator(&Host(L).CreateAssembler());
  std::int64_t value = 0;
  if (evaluator.Evaluate(text, value)) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
  } else {
    // A failed evaluation gives nil rather than an error, so a script can tell it from an
    // expression whose value is 0.
    lua_pushnil(L);
  }
  return 1;
}

}  // namespace

// These entry points run the bodies through LuaFunction, which turns a ScriptError thrown inside
// into a Lua error; the bodies should not be registered directly.
int Assemble(lua_State* L) { return LuaFunction<AssembleBody>(L); }
int AssembleFile(lua_State* L) { return LuaFunction<AssembleFileBody>(L); }
int GetAssemblerStats(lua_State* L) { return LuaFunction<GetAssemblerStatsBody>(L); }
int AssemblerEval(lua_State* L) { return LuaFunction<AssemblerEvalBody>(L); }

}  // namespace glim
