// Z80 registers by name, T-state counters and the CPU's execution state, the
// state of a played recording, and the text utilities test scripts use: line
// counts and comparisons, BASIC line compaction, display-file addresses,
// today's date and the screen as text.
#include <array>
#include <string>
#include <filesystem>
#include <string_view>
#include <vector>

#include "foundation/Lines.h"
#include "foundation/LocalDate.h"
#include "host/MachineHost.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"
#include "snapshot/SnapshotReader.h"
#include "z80/Z80.h"

namespace glim {
namespace {

// One register name: the host's register index and the part of it named.
struct RegisterName {
  // Compared exactly, case included, so entries are in lower case.
  std::string_view name;
  // The index passed to the host's GetZ80Register and SetZ80Register. Names of parts share their
  // pair's index: "af", "a" and "f" all use 2.
  std::int32_t index;
  // The bits of the 16-bit register this name covers, in their place before shifting.
  std::uint16_t mask;
  // How far the masked bits move down on a read and up on a write: 8 for a high half, otherwise 0.
  int shift;
};

constexpr std::uint16_t kWhole = 0xFFFF;
constexpr std::uint16_t kHigh = 0xFF00;
constexpr std::uint16_t kLow = 0x00FF;

// The array size must be kept in step with the rows: a surplus row does not compile, but a missing
// one leaves an entry with an empty name. The order here is also the order in the error message
// and in Z80RegisterNames().
constexpr std::array<RegisterName, 43> kZ80RegisterNames{{
    {"pc", 0, kWhole, 0},        {"sp", 1, kWhole, 0},        {"af", 2, kWhole, 0},       {"a", 2, kHigh, 8},
    {"f", 2, kLow, 0},           {"bc", 3, kWhole, 0},        {"b", 3, kHigh, 8},         {"c", 3, kLow, 0},
    {"de", 4, kWhole, 0},        {"d", 4, kHigh, 8},          {"e", 4, kLow, 0},          {"hl", 5, kWhole, 0},
    {"h", 5, kHigh, 8},          {"l", 5, kLow, 0},           {"af'", 6, kWhole, 0},      {"a'", 6, kHigh, 8},
    {"f'", 6, kLow, 0},          {"bc'", 7, kWhole, 0},       {"b'", 7, kHigh, 8},        {"c'", 7, kLow, 0},
    {"de'", 8, kWhole, 0},       {"d'", 8, kHigh, 8},         {"e'", 8, kLow, 0},         {"hl'", 9, kWhole, 0},
    {"h'", 9, kHigh, 8},         {"l'", 9, kLow, 0},          {"ix", 10, kWhole, 0},      {"ixh", 10, kHigh, 8},
    {"ixl", 10, kLow, 0},        {"iy", 11, kWhole, 0},       {"iyh", 11, kHigh, 8},      {"iyl", 11, kLow, 0},
    {"i", 12, kWhole, 0},        {"r", 13, kWhole, 0},        {"im", 14, kWhole, 0},      {"wz", 15, kWhole, 0},
    {"intvec", 16, kWhole, 0},   {"affectedflags", 17, kWhole, 0}, {"iff1", 18, kWhole, 0}, {"iff2", 19, kWhole, 0},
    {"halted", 20, kWhole, 0},   {"postei", 21, kWhole, 0},   {"wait", 22, kWhole, 0},
}};

// Indexed by the numeric execution state, so the order must follow the values of the Z80's
// `state`.
constexpr std::array<std::string_view, 5> kExecutionStateNames{"running", "exhausted", "ddfd_loop", "exit_requested",
                                                                "r_countdown_zero"};

// The register named by the string at `index`; throws for a non-string or
// an unknown name.
const RegisterName& RegisterArg(lua_State* L, int index) {
  // The type is tested first so that a number is refused as a name instead of being read as text.
  if (lua_type(L, index) != LUA_TSTRING)
    throw ScriptError("Expected register name at argument #" + std::to_string(index));
  const std::string_view name = GetStringArg(L, index);
  // The reference returned is into the constant table, so callers may keep it.
  for (const RegisterName& entry : kZ80RegisterNames)
    if (entry.name == name) return entry;
  // Scripts written from other tools' habits use upper case ("PC"): the
  // message lists the names, so the fix needs no reading of the source.
  std::string message = "Unrecognised Z80 register name: " + std::string(name) + " (valid names:";
  for (const RegisterName& entry : kZ80RegisterNames) message.append(" ").append(entry.name);
  throw ScriptError(message + ")");
}

int GetZ80RegisterBody(lua_State* L) {
  // Taken before anything is pushed, because the stack top grows with each result.
  const int count = lua_gettop(L);
  MachineHost& host = Host(L);
  RequireMachine(L);
  // The results are pushed above the arguments, and Lua guarantees a C function only 20 free
  // slots, so many names need more room. luaL_checkstack raises a Lua error when it fails, hence
  // the protected call.
  LuaProtected(L, [&] { luaL_checkstack(L, count, "too many register names"); });
  for (int index = 1; index <= count; ++index) {
    const RegisterName& entry = RegisterArg(L, index);
    // Mask first, then shift: with HL at 0x12AB, "h" gives 0x1200 >> 8 = 0x12 and "l" gives 0xAB.
    // The arguments stay below the results, so `index` remains valid throughout.
    lua_pushinteger(L, (host.GetZ80Register(entry.index) & entry.mask) >> entry.shift);
  }
  return count;
}

int SetZ80RegisterBody(lua_State* L) {
  const int count = lua_gettop(L);
  if (count == 0 || count % 2 != 0) throw ScriptError("Expected pairs of arguments");
  MachineHost& host = Host(L);
  RequireMachine(L);
  // Pairs are applied one by one from the left, so a later pair sees what an earlier one wrote:
  // "hl", 0x1234, "l", 0xFF leaves HL at 0x12FF. When a pair is refused, those before it have
  // already been written.
  for (int index = 1; index < count; index += 2) {
    if (lua_type(L, index) != LUA_TSTRING)
      throw ScriptError("Expected register name at argument #" + std::to_string(index));
    const lua_Integer value = lua_tointegerx(L, index + 1, nullptr);
    // Negative values are let through as two's complement, so -1 sets all the bits of the named
    // part. The limit is the same for half registers, where only the low 8 bits then count.
    if (value < -65535 || value > 65535) throw ScriptError("Register value out of range: " + std::to_string(value));
    const RegisterName& entry = RegisterArg(L, index);
    const auto old = host.GetZ80Register(entry.index);
    // The value is made unsigned before the shift so that shifting a negative one is well defined.
    // For "a", -1 becomes 0xFF00 and 0x123 becomes 0x2300, which stores 0x23.
    const auto bits = static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) << entry.shift);
    // The bits outside the mask are taken from the old value, so a half register leaves its
    // partner alone: BC at 0x1234 with "b" set to 0xAB becomes 0xAB34.
    host.SetZ80Register(entry.index, static_cast<std::uint16_t>((old & ~entry.mask) | (bits & entry.mask)));
  }
  return 0;
}

int GetFrameTStatesBody(lua_State* L) {
  lua_pushinteger(L, RequireMachine(L).GetFrameTStates());
  return 1;
}

int GetTotalTStatesBody(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(RequireMachine(L).GetTotalTStates()));
  return 1;
}

int GetExecutionStateBody(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(RequireMachine(L).GetZ80().state));
  return 1;
}

int GetExecutionStateStrBody(lua_State* L) {
  lua_Integer state = 0;
  // An integer argument is named as it stands and needs no machine; with anything else, or
  // nothing, the current machine's state is named.
  if (lua_isinteger(L, 1))
    state = lua_tointeger(L, 1);
  else
    state = static_cast<lua_Integer>(RequireMachine(L).GetZ80().state);
  // Keeps the table index in bounds: with five names, -1 and 5 both give the "<bad execution
  // state>" text instead of an error.
  const bool known = state >= 0 && state < static_cast<lua_Integer>(kExecutionStateNames.size());
  PushText(L, known ? kExecutionStateNames[static_cast<std::size_t>(state)] : "<bad execution state>");
  return 1;
}

int DidRecordingPlaySuccessfullyBody(lua_State* L) {
  // The current reader is the playback; the placeholder answers false.
  lua_pushboolean(L, Host(L).GetCurrentReader().IsCompleted());
  return 1;
}

int LineCountBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(utils::GetLineCount(memview(text.data(), text.size()))));
  return 1;
}

int CompareLinesBody(lua_State* L) {
  const std::string_view first = CheckText(L, 1);
  const std::string_view second = CheckText(L, 2);
  std::size_t firstCount = 0;
  std::size_t secondCount = 0;
  std::size_t index = 0;
  std::string_view firstLine;
  std::string_view secondLine;
  const auto result = utils::CompareStringsAsLines(first.data(), first.size(), second.data(), second.size(),
                                                   firstCount, secondCount, firstLine, secondLine, index);
  // The index and the two lines are passed on only for this result; otherwise they become 0 and
  // empty texts. The script receives six results either way and can unpack them by position.
  const bool differ = result == utils::CompareStringAsLinesResult::different_line;
  lua_pushinteger(L, static_cast<lua_Integer>(result));
  lua_pushinteger(L, static_cast<lua_Integer>(firstCount));
  lua_pushinteger(L, static_cast<lua_Integer>(secondCount));
  lua_pushinteger(L, differ ? static_cast<lua_Integer>(index) : 0);
  PushText(L, differ ? firstLine : std::string_view());
  PushText(L, differ ? secondLine : std::string_view());
  return 6;
}

int CompressBASICLinesBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  const std::vector<std::uint8_t> lines = utils::CompressBASICLines(text.data(), text.size());
  // The bytes are pushed with their length, not as a zero-terminated string, so a zero byte inside
  // the result does not cut it short.
  PushText(L, std::string_view(reinterpret_cast<const char*>(lines.data()), lines.size()));
  return 1;
}

int SpectrumScreenAddressBody(lua_State* L) {
  const lua_Integer x = luaL_checkinteger(L, 1);
  const lua_Integer y = luaL_checkinteger(L, 2);
  // A point outside the 256 by 192 pixels gives nil, not an error. The test also keeps negative
  // numbers away from the divisions and remainders below.
  if (x < 0 || x > 255 || y < 0 || y > 191) {
    lua_pushnil(L);
    return 1;
  }
  // The display file is not linear: y / 64 picks a third of 2048 bytes, y % 8 the pixel row within
  // a character (256 apart), and (y / 8) % 8 the character row in the third (32 apart). For x =
  // 100, y = 77 that is 0x4000 + 12 + 2048 + 1280 + 32 = 0x4D2C. The bit within the byte, x % 8,
  // is not returned.
  lua_pushinteger(L, 0x4000 + x / 8 + 2048 * (y / 64) + 256 * (y % 8) + 32 * ((y / 8) % 8));
  return 1;
}

int DateAs10DigitStringBody(lua_State* L) {
  PushText(L, utils::GetDateAs10DigitString());
  return 1;
}

int GetScreenAsTextBody(lua_State* L) {
  std::vector<std::string> lines;
  RequireMachine(L).GetScreenAsText(lines);
  PushTextArray(L, lines);
  return 1;
}

int SaveScreenAsTextBody(lua_State* L) {
  const std::string_view text = CheckText(L, 1);
  Machine& machine = RequireMachine(L);
  const std::filesystem::path path = PathArgument(text);
  // The host's answer about the path comes first, and the file is written only if it is ok, so the
  // script gets the status of the first step that failed.
  Status status = Host(L).CheckOutputPath(path, "save the screen as text");
  if (status == Status::ok) status = machine.SaveScreenAsText(path);
  PushStatus(L, status);
  return 1;
}

}  // namespace

// The views refer to string literals in the constant table, so they stay valid after the vector is
// gone. The names come in table order.
std::vector<std::string_view> Z80RegisterNames() {
  std::vector<std::string_view> names;
  for (const RegisterName& entry : kZ80RegisterNames) names.push_back(entry.name);
  return names;
}

int GetZ80Register(lua_State* L) { return LuaFunction<GetZ80RegisterBody>(L); }
int SetZ80Register(lua_State* L) { return LuaFunction<SetZ80RegisterBody>(L); }
int GetFrameTStates(lua_State* L) { return LuaFunction<GetFrameTStatesBody>(L); }
int GetTotalTStates(lua_State* L) { return LuaFunction<GetTotalTStatesBody>(L); }
int GetExecutionState(lua_State* L) { return LuaFunction<GetExecutionStateBody>(L); }
int GetExecutionStateStr(lua_State* L) { return LuaFunction<GetExecutionStateStrBody>(L); }
int DidRecordingPlaySuccessfully(lua_State* L) { return LuaFunction<DidRecordingPlaySuccessfullyBody>(L); }
int LineCount(lua_State* L) { return LuaFunction<LineCountBody>(L); }
int CompareLines(lua_State* L) { return LuaFunction<CompareLinesBody>(L); }
int CompressBASICLines(lua_State* L) { return LuaFunction<CompressBASICLinesBody>(L); }
int SpectrumScreenAddress(lua_State* L) { return LuaFunction<SpectrumScreenAddressBody>(L); }
int DateAs10DigitString(lua_State* L) { return LuaFunction<DateAs10DigitStringBody>(L); }
int GetScreenAsText(lua_State* L) { return LuaFunction<GetScreenAsTextBody>(L); }
int SaveScreenAsText(lua_State* L) { return LuaFunction<SaveScreenAsTextBody>(L); }

}  // namespace glim
