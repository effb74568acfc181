/*
 * Gives the saver's Lua scripts their function library: archive picks, on-screen text, timing,
 * logging, random numbers and snapshot loading. The functions read arguments from the Lua stack,
 * act through the single application object, and push their results. SaverLuaHost, when there is
 * one, is asked before text is shown or logged, and is told of sleeps and of a request for the
 * next script. Misuse ends in RaiseScriptError, which abandons the script before raising.
 * OpenGlimLibrary builds the table, and AddStatusTable adds the status numbers that LoadSnapshot
 * returns and ErrorText turns into words.
 */
#include "screensaver/SaverGlimLibrary.h"

#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "foundation/ArchiveEntry.h"
#include "foundation/DataSource.h"
#include "foundation/Database.h"
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "snapshot/SnapshotReader.h"
#include "platform/Text.h"
#include "scripting/lua/LuaSafeCall.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverLoadGate.h"
#include "screensaver/SaverLuaHost.h"
#include "screensaver/ScriptManager.h"
#include "screensaver/TextMessageList.h"

namespace saverglim {

namespace {

// One colour name a script may pass to Text, with its value as alpha, red, green and blue from the
// top byte down.
struct NamedColour {
  std::string_view name;
  std::uint32_t colour;
};
// The names are matched by ParseTextColour without regard to ASCII case. Cyan is 49DDFF here, so
// "cyan" and "#00FFFF" give different colours.
constexpr std::array kTextColours{
    NamedColour{"black", 0xFF000000}, NamedColour{"blue", 0xFF0000FF},    NamedColour{"red", 0xFFFF0000},
    NamedColour{"magenta", 0xFFFF00FF}, NamedColour{"green", 0xFF00FF00}, NamedColour{"cyan", 0xFF49DDFF},
    NamedColour{"yellow", 0xFFFFFF00}, NamedColour{"white", 0xFFFFFFFF},
};
constexpr std::uint32_t kDefaultTextColour = 0xFFFFFF00;

// The instance pointer is dereferenced unchecked, so the application object must exist before a
// script calls into the library.
CGlimmerbox& App() { return *CGlimmerbox::Instance(); }

// A number argument: a number or a string Lua converts to one.
bool IsNumberArgument(lua_State* L, int index) { return lua_type(L, index) != LUA_TNONE && lua_isnumber(L, index); }

// Pushes `text` and leaves it on top as the error to raise, without the
// script position in front (the wrapper re-raises a LuaRaised's object as it
// is).
[[noreturn]] void RaiseWithoutPosition(lua_State* L, const std::string& text) {
  // lua_pushlstring allocates and can itself raise a Lua error, so it goes through LuaProtected
  // while C++ objects are alive. The string must be on top of the stack when LuaRaised is thrown.
  LuaProtected(L, [&] { lua_pushlstring(L, text.data(), text.size()); });
  throw LuaRaised(L, LUA_ERRRUN);
}

// A misuse of a library function: the script ends and its package is left out
// for the rest of the run. A package that passed one of the bounds on what it
// may do has the error raised again at every instruction (`keepRaising`), so
// that a pcall around the call cannot keep the package going.
[[noreturn]] void RaiseScriptError(lua_State* L, const std::string& message, bool keepRaising = false) {
  // The text is built before the script is abandoned, because it names the current script's file.
  // The same text goes to EndPackage and to the raised error.
  const std::string text = "Error in " + App().GetCurrentScript().fileName + " : " + message;
  if (SaverLuaHost* host = SaverLuaHost::Instance(); keepRaising && host != nullptr) host->EndPackage(L, text);
  App().AbandonCurrentScript(true);
  RaiseWithoutPosition(L, text);
}

// Counts text a package writes to the log or standard error against its
// bounds.
void ChargeLogBytes(lua_State* L, std::size_t length) {
  SaverLuaHost* host = SaverLuaHost::Instance();
  std::string reason;
  // Callers charge before they write, so text that passes the bound is never written. Without a
  // host nothing is counted.
  if (host != nullptr && !host->ChargeLogBytes(length, reason)) RaiseScriptError(L, reason, true);
}

void PushText(lua_State* L, const std::string& text) {
  LuaProtected(L, [&] { lua_pushlstring(L, text.data(), text.size()); });
}

int GetArchiveFolder(lua_State* L) {
  PushText(L, platform::PathToUtf8(std::filesystem::path(SettingsStore::Instance().ArchiveFolder)));
  return 1;
}

int BuildArchiveList(lua_State* L) {
  // The return value of EnsureRafflo goes to the script as it is; the two archive searches below
  // treat a value above zero as leave to query the database.
  lua_pushnumber(L, static_cast<lua_Number>(App().EnsureRafflo()));
  return 1;
}

// Both archive functions end here, so a script gets two values either way: name and selections, or
// nil and nil. An entry with an empty name counts as not found.
int PushArchiveEntry(lua_State* L, bool found, const ArchiveEntry& entry) {
  if (!found || entry.name.empty()) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  PushText(L, entry.name);
  lua_pushinteger(L, entry.selections);
  return 2;
}

int SelectFileFromArchive(lua_State* L) {
  bool mark = true;
  if (IsNumberArgument(L, 1)) {
    const auto number = static_cast<std::int32_t>(lua_tonumber(L, 1));
    if (number < 0) RaiseScriptError(L, "SelectFileFromArchive: invalid file number (-ve)");
    // Zero picks without marking, while a positive number or no number marks the pick. The
    // fraction is cut off first, so 0.5 counts as 0.
    mark = number != 0;
  }
  // A text narrows the pick to the files it matches, as FindFileInArchive
  // matches them: a package that wants only some kinds of file passes the
  // others over without counting them as shown.
  std::optional<std::string> pattern;
  // Only a real string is a pattern; a number in second place is ignored, although Lua could
  // convert it.
  if (lua_type(L, 2) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 2, &length);
    pattern.emplace(text, length);
  }
  ArchiveEntry entry;
  bool found = false;
  if (App().EnsureRafflo() > 0) {
    Database& database = App().GetDatabase();
    found = pattern ? database.SelectRandomArchiveFile(entry, mark, *pattern)
                    : database.SelectRandomArchiveFile(entry, mark);
  }
  return PushArchiveEntry(L, found, entry);
}

int FindFileInArchive(lua_State* L) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const std::string pattern(text, length);
  std::vector<ArchiveEntry> results;
  if (App().EnsureRafflo() > 0) App().GetDatabase().FindInArchive(results, pattern);
  // Only the first match is returned, however many the database finds. The empty entry merely
  // fills the argument when there is none.
  return PushArchiveEntry(L, !results.empty(), results.empty() ? ArchiveEntry{} : results.front());
}

int Text(lua_State* L) {
  // In preview mode nothing is shown and the arguments are not even checked; the script gets 0 in
  // place of a message id.
  if (App().Mode() == platform::SaverMode::preview) {
    lua_pushnumber(L, 0);
    return 1;
  }
  const int messageType = lua_type(L, 3);
  if (!IsNumberArgument(L, 1) || !IsNumberArgument(L, 2) || (messageType != LUA_TSTRING && messageType != LUA_TNUMBER))
    RaiseScriptError(L, "Text syntax error. Should be: Text(x, y, msg [,time to display [,colour]] )");
  const auto x = static_cast<float>(lua_tonumber(L, 1));
  const auto y = static_cast<float>(lua_tonumber(L, 2));
  const float seconds = IsNumberArgument(L, 4) ? static_cast<float>(lua_tonumber(L, 4)) : 0.0f;
  std::uint32_t colour = kDefaultTextColour;
  if (IsNumberArgument(L, 5)) {
    // Going through a 64-bit integer keeps values above 0x7FFFFFFF and negative ones well defined
    // before the cut to 32 bits. The alpha byte is forced to full, so 0x0000FF becomes 0xFF0000FF.
    colour = static_cast<std::uint32_t>(static_cast<std::int64_t>(lua_tonumber(L, 5))) | 0xFF000000u;
  } else if (lua_type(L, 5) == LUA_TSTRING) {
    if (!ParseTextColour(lua_tostring(L, 5), colour)) RaiseScriptError(L, "Text error: unrecognised colour");
  }
  // A number message is made text in place, as Lua's own conversion makes it.
  const char* message = nullptr;
  std::size_t length = 0;
  LuaProtected(L, [&] { message = lua_tolstring(L, 3, &length); });
  SaverLuaHost* host = SaverLuaHost::Instance();
  // The bound is checked before the message is added, and NoteText records the id and length
  // afterwards, since the id exists only once Add has returned.
  if (std::string reason; host != nullptr && !host->MayShowText(App().Texts(), length, reason))
    RaiseScriptError(L, reason, true);
  const std::uint32_t id = App().Texts().Add(x, y, std::string(message, length), seconds, colour);
  if (host != nullptr) host->NoteText(id, length);
  lua_pushnumber(L, static_cast<lua_Number>(id));
  return 1;
}

int IsTextActive(lua_State* L) {
  if (!IsNumberArgument(L, 1)) RaiseScriptError(L, "IsTextActive syntax error. Should be: IsTextActive([message id])");
  const auto id = static_cast<std::uint32_t>(static_cast<std::int32_t>(lua_tonumber(L, 1)));
  lua_pushboolean(L, App().Texts().IsActive(id));
  return 1;
}

int ClearAllText(lua_State*) {
  App().Texts().Clear();
  return 0;
}

int SetBackgroundColour(lua_State* L) {
  if (!IsNumberArgument(L, 1) || !IsNumberArgument(L, 2) || !IsNumberArgument(L, 3))
    RaiseScriptError(L, "SetBackgroundColour syntax error. Should be: SetBackGroundColour(r, g, b)");
  std::uint32_t colour = 0;
  for (int index = 1; index <= 3; ++index) {
    // Only the low byte of each component is kept, so 256 becomes 0 and -1 becomes 255. With r, g,
    // b of 1, 2, 3 the loop builds 0x010203, with no alpha.
    const auto value = static_cast<std::uint32_t>(static_cast<std::int64_t>(lua_tonumber(L, index))) & 0xFF;
    colour = colour << 8 | value;
  }
  App().SetBackgroundColour(colour);
  return 0;
}

int NextScript(lua_State* L) {
  // Only the boolean true leaves the package out; 1 or "true" counts as false.
  const bool omit = lua_type(L, 1) == LUA_TBOOLEAN && lua_toboolean(L, 1);
  App().AbandonCurrentScript(omit);
  // The request must reach the host before the raise below, which does not return. The error is
  // what stops the running script.
  if (SaverLuaHost* host = SaverLuaHost::Instance()) host->RequestNextScript();
  RaiseWithoutPosition(L, std::string(SaverLuaHost::kNextScriptError));
}

int GetTimer(lua_State* L) {
  // The steady clock has no fixed starting point, so only the difference between two readings
  // means anything to a script.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const double seconds = std::chrono::duration<double>(now).count();
  lua_pushnumber(L, static_cast<lua_Number>(static_cast<float>(seconds)));
  return 1;
}

int Sleep(lua_State* L) {
  const float seconds = IsNumberArgument(L, 1) ? static_cast<float>(lua_tonumber(L, 1)) : 0.0f;
  // The wake-up time is absolute on the application's clock: a sleep of 2 at time 10 wakes at 12.
  // Without a number the sleep is 0, but the script still yields.
  if (SaverLuaHost* host = SaverLuaHost::Instance()) host->SetWakeUp(seconds + App().Time());
  return lua_yield(L, 0);
}

int Log(lua_State* L) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  ChargeLogBytes(L, length);
  // Built from pointer and length, so zero bytes inside the Lua string are kept.
  LogSaverLua(std::string(text, length));
  return 0;
}

int Random(lua_State* L) {
  const int count = lua_gettop(L);
  lua_Integer m = 0, n = 0;
  if (count == 1) {
    m = luaL_checkinteger(L, 1);
    luaL_argcheck(L, static_cast<std::int32_t>(m) >= 1, 1, "interval is empty");
  } else if (count == 2) {
    m = luaL_checkinteger(L, 1);
    n = luaL_checkinteger(L, 2);
    luaL_argcheck(L, static_cast<std::int32_t>(m) <= static_cast<std::int32_t>(n), 2, "interval is empty");
  } else if (count > 2) {
    return luaL_error(L, "wrong number of arguments");
  }
  // Scales the drawn integer by 2 to the power -31, so a draw of 0x40000000 gives 0.5. With no
  // arguments this fraction is the result.
  const double f = static_cast<double>(App().GetHost().DrawRandomValue()) * std::ldexp(1.0, -31);
  double result = f;
  // For m = 6 and f = 0.5 this is floor(3) + 1 = 4; the added 1 makes the range start at 1.
  if (count == 1) result = std::floor(f * static_cast<std::int32_t>(m)) + 1;
  if (count == 2) {
    const auto low = static_cast<std::int32_t>(m), high = static_cast<std::int32_t>(n);
    // The width is worked out in double because high - low + 1 can overflow 32 bits. For 10 to 20
    // and f = 0.5, floor(0.5 * 11) is 5 and the result 15.
    result = low + std::floor(f * (static_cast<double>(high) - low + 1));
  }
  lua_pushnumber(L, result);
  return 1;
}

int DebugOut(lua_State* L) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  ChargeLogBytes(L, length);
  // The debugger's output channel of the original platform: standard error here.
  std::cerr.write(text, static_cast<std::streamsize>(length));
  std::cerr << '\n';
  return 0;
}

int ErrorText(lua_State* L) {
  const auto value = static_cast<std::int32_t>(luaL_checkinteger(L, 1));
  // Takes the same numbers that LoadSnapshot returns, so a script can pass a failed load's status
  // straight in.
  PushText(L, utils::GetStatusText(static_cast<Status>(value)));
  return 1;
}

int IsDebugBuild(lua_State* L) {
  lua_pushboolean(L, false);
  return 1;
}

int GetSnapshotsFolder(lua_State* L) {
  PushText(L, platform::PathToUtf8(Folders::Instance().snapshotsFolder));
  return 1;
}

int GetNumberSuffix(lua_State* L) {
  lua_pushstring(L, NumberSuffix(static_cast<std::int32_t>(luaL_checkinteger(L, 1))));
  return 1;
}

int LoadSnapshot(lua_State* L) {
  const char* path = nullptr;
  std::size_t length = 0;
  // Converts the last argument, whatever its type, and leaves the string on the stack, which keeps
  // the pointer valid until it is copied below.
  LuaProtected(L, [&] { path = luaL_tolstring(L, lua_gettop(L), &length); });
  const std::string text(path, length);
  const std::vector<std::filesystem::path> folders{std::filesystem::path(SettingsStore::Instance().ArchiveFolder),
                                                   Folders::Instance().snapshotsFolder};
  std::shared_ptr<DataSource> source;
  std::string reason;
  Status status = OpenSaverLoad(text, folders, source, reason);
  if (status != Status::ok) {
    // A refused load never reaches the machine; the reason goes to the log and the script sees
    // only the status number.
    LogSaverLua("LoadSnapshot refused " + text + ": " + reason);
  } else {
    status = App().GetHost().LoadDataSource(source, false);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(status));
  return 1;
}

int GetSnapshotCreator(lua_State* L) {
  // This and the queries below ask the host for its current reader on every call, so a script sees
  // the state as of that moment.
  PushText(L, App().GetHost().GetCurrentReader().GetName());
  return 1;
}

int IsPlayingSnapshot(lua_State* L) {
  lua_pushboolean(L, App().GetHost().GetCurrentReader().IsPlaying());
  return 1;
}

int GetSnapshotProgress(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(App().GetHost().GetCurrentReader().GetPlaybackProgress()));
  return 1;
}

int GetSnapshotPart(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(App().GetHost().GetCurrentReader().GetPlaybackPart()));
  return 1;
}

int GetSnapshotCompleted(lua_State* L) {
  lua_pushboolean(L, App().GetHost().GetCurrentReader().IsCompleted());
  return 1;
}

// Registration order of the table.
const luaL_Reg kSaverGlimFunctions[] = {
    {"GetArchiveFolder", LuaFunction<GetArchiveFolder>},
    {"BuildArchiveList", LuaFunction<BuildArchiveList>},
    {"SelectFileFromArchive", LuaFunction<SelectFileFromArchive>},
    {"FindFileInArchive", LuaFunction<FindFileInArchive>},
    {"Text", LuaFunction<Text>},
    {"IsTextActive", LuaFunction<IsTextActive>},
    {"ClearAllText", LuaFunction<ClearAllText>},
    {"SetBackgroundColour", LuaFunction<SetBackgroundColour>},
    {"NextScript", LuaFunction<NextScript>},
    {"GetTimer", LuaFunction<GetTimer>},
    {"Sleep", Sleep},  // yields: must not run inside the exception wrapper
    {"Log", LuaFunction<Log>},
    {"Random", LuaFunction<Random>},
    {"DebugOut", LuaFunction<DebugOut>},
    {"ErrorText", LuaFunction<ErrorText>},
    {"IsDebugBuild", LuaFunction<IsDebugBuild>},
    {"GetSnapshotsFolder", LuaFunction<GetSnapshotsFolder>},
    {"GetNumberSuffix", LuaFunction<GetNumberSuffix>},
    {"LoadSnapshot", LuaFunction<LoadSnapshot>},
    {"GetSnapshotCreator", LuaFunction<GetSnapshotCreator>},
    {"IsPlayingSnapshot", LuaFunction<IsPlayingSnapshot>},
    {"GetSnapshotProgress", LuaFunction<GetSnapshotProgress>},
    {"GetSnapshotPart", LuaFunction<GetSnapshotPart>},
    {"GetSnapshotCompleted", LuaFunction<GetSnapshotCompleted>},
    {nullptr, nullptr},
};

}  // namespace

int OpenGlimLibrary(lua_State* L) {
  // luaL_newlib sizes the new table from the array's length, so the function list must stay an
  // array and not become a pointer.
  luaL_newlib(L, kSaverGlimFunctions);
  return 1;
}

// Expects the library table on top of the stack and leaves it there.
void AddStatusTable(lua_State* L) {
  lua_newtable(L);
  lua_pushvalue(L, -1);
  // The copy pushed above is consumed here; index -3 is the library table, beneath the new table
  // and its copy.
  lua_setfield(L, -3, "status");
  for (const StatusEntry& entry : kStatusTable) {
    // A status's number is its position in kStatusTable, so reordering the entries would change
    // the values scripts see.
    lua_pushinteger(L, static_cast<lua_Integer>(&entry - kStatusTable.data()));
    lua_setfield(L, -2, std::string(entry.name).c_str());
  }
  lua_pop(L, 1);
}

// Returns false only for an unknown name, and then leaves the colour untouched, so the caller must
// set a default beforehand.
bool ParseTextColour(const std::string& text, std::uint32_t& colour) {
  if (!text.empty() && text.front() == '#') {
    if (text.size() - 1 > 6) return true;  // seven digits or more: the default stays
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      // Parsing stops at the first character that is not a hex digit and keeps what came before:
      // "#12G" gives 0xFF000012, and "#" alone gives opaque black.
      if (digit < 0) break;
      // Digits fill from the right with no short form, so "#F00" is 0xFF000F00 and not red.
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    colour = value | 0xFF000000u;
    return true;
  }
  for (const NamedColour& named : kTextColours) {
    if (platform::EqualsIgnoreCaseAscii(text, named.name)) {
      colour = named.colour;
      return true;
    }
  }
  return false;
}

const char* NumberSuffix(std::int32_t n) {
  // The last two digits are tested first because 11 to 13 take "th" where 1 to 3 would not: 111
  // gives "th" but 121 gives "st". A negative number has a negative remainder and so falls to
  // "th".
  const std::int32_t k = n % 100;
  if (k == 11 || k == 12 || k == 13) return "th";
  switch (k % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

}  // namespace saverglim
