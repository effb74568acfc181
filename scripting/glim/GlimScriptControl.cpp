// Script pacing, a table utility, file-name classification, the Rafflo
// archive of the program database and the settings' recent-file lists.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ArchiveEntry.h"
#include "foundation/CZip.h"
#include "foundation/Database.h"
#include "foundation/EnumTexts.h"
#include "foundation/RecentList.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "platform/Text.h"
#include "scripting/LuaInterface.h"
#include "scripting/ScriptArguments.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimSupport.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"

namespace glim {
namespace {

// The longest sleep a script can ask for, so that the wake-up time cannot overflow.
constexpr double kMaxSleepMilliseconds = 1e12;

// Both callers are steps by which a script shows it is still under control: going to sleep and
// reporting that it is alive. When the interface has no state at the moment, there is nothing to
// arm and the call does nothing.
void RearmWatchdog(lua_State* L) {
  LuaState* state = Host(L).GetLua().State();
  if (state != nullptr) state->ArmWatchdog();
}

// Sets the wake-up time; the caller yields.
int PrepareSleep(lua_State* L) {
  // A missing or non-numeric argument sleeps for zero seconds instead of raising an error. A
  // string such as "2" counts as a number here, as lua_isnumber accepts convertible text.
  double seconds = 0;
  if (lua_isnumber(L, 1)) seconds = lua_tonumber(L, 1);
  double milliseconds = std::trunc(seconds * 1000);
  // NaN has to go before the clamp: it compares false with both bounds, so it would pass through
  // and make the integer conversion below undefined. Infinity needs no such test, since the clamp
  // brings it to the limit.
  if (std::isnan(milliseconds)) milliseconds = 0;
  milliseconds = std::clamp(milliseconds, -kMaxSleepMilliseconds, kMaxSleepMilliseconds);
  MachineHost& host = Host(L);
  LuaInterface& lua = host.GetLua();
  // Whole milliseconds become nanoseconds: 0.25 s gives 250 ms and adds 250,000,000. At the limit
  // the product is 1e18, which leaves room for the current time below the 64-bit maximum of about
  // 9.2e18. A negative argument gives a time already past.
  lua.wakeUpTime = host.Now() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
  lua.sleeping = true;
  RearmWatchdog(L);
  return 0;
}

int StillHereBody(lua_State* L) {
  // Past the run limit the watchdog is armed to fire at the next instruction.
  RearmWatchdog(L);
  return 0;
}

// Counts every key, not just the sequence that Lua's # measures: {10, 20, x = 30} gives 3. The
// traversal is raw, so a __pairs metamethod has no influence.
int TableSizeBody(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_Integer count = 0;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    ++count;
    // Only the value is popped; the key must stay on top, because lua_next takes it to find the
    // next pair.
    lua_pop(L, 1);
  }
  lua_pushinteger(L, count);
  return 1;
}

// The view points into the Lua string at stack index 1, so that slot must stay untouched until the
// path is made. The format comes from the name alone.
FileFormat FormatOfName(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  return utils::GetFileFormatFromPath(PathArgument(name));
}

// An unknown format keeps its sign: -1, unlike glim.file_type.none.
lua_Integer FormatNumber(FileFormat format) {
  return format == FileFormat::none ? -1 : static_cast<lua_Integer>(format);
}

int GetFileTypeBody(lua_State* L) {
  lua_pushinteger(L, FormatNumber(FormatOfName(L)));
  return 1;
}

int GetFileClassBody(lua_State* L) {
  const FileFormat format = FormatOfName(L);
  // An unknown format is turned into the unknown class here and is never passed to
  // GetFileClassForFormat.
  const FileClass fileClass = format == FileFormat::none ? FileClass::unknown : utils::GetFileClassForFormat(format);
  lua_pushinteger(L, static_cast<lua_Integer>(fileClass));
  return 1;
}

int GetFileClassStrBody(lua_State* L) {
  const lua_Integer value = luaL_checkinteger(L, 1);
  // The range test comes before the cast, so only 0 to 8 ever become a FileClass. Another integer
  // gives nil, while a non-integer argument has already raised Lua's error.
  if (value < 0 || value > 8) {
    lua_pushnil(L);
    return 1;
  }
  PushText(L, utils::GetFileClassName(static_cast<FileClass>(value)));
  return 1;
}

int IsSupportedFilenameBody(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  // Both flags follow Lua's truth rule: nil, false or a missing argument is off, and anything else
  // is on, even 0.
  const bool acceptZip = lua_toboolean(L, 2) != 0;
  const bool acceptPokeOrScript = lua_toboolean(L, 3) != 0;
  const std::filesystem::path path = PathArgument(name);
  const FileFormat format = utils::GetFileFormatFromPath(path);
  bool supported = true;
  // Three cases: a known format is supported outright, a poke or script file only with the third
  // argument, and an unknown name only if zips are accepted and the file proves to be one. With
  // acceptZip off the file is neither examined nor noted as a run input.
  if (format == FileFormat::none)
    supported = acceptZip && CZip::IsZipFile(ReadPathArgument(name));
  else if (format == FileFormat::pok || format == FileFormat::lua)
    supported = acceptPokeOrScript;
  lua_pushboolean(L, supported);
  return 1;
}

// A closed database is treated like an absent one, so callers need to test only for null.
Database* OpenDatabase() {
  Database* database = SettingsStore::Instance().ProgramDatabase;
  return database != nullptr && database->IsOpen() ? database : nullptr;
}

// The archive file that arguments 1 and 2 choose: no argument or a non-boolean
// first one marks a random file; a boolean says whether to mark, and a
// non-negative integer after it picks by position. Empty without a database
// or when nothing was chosen.
std::string ChooseArchiveFile(lua_State* L) {
  bool mark = true;
  std::optional<std::size_t> index;
  if (lua_isboolean(L, 1)) {
    mark = lua_toboolean(L, 1) != 0;
    // The position counts only after a boolean: (false, 5) asks for index 5 without marking, but
    // (5) alone picks a random file and marks it. A negative number or a float such as 2.0 leaves
    // the index unset, which also means a random pick.
    if (lua_isinteger(L, 2) && lua_tointeger(L, 2) >= 0) index = static_cast<std::size_t>(lua_tointeger(L, 2));
  }
  Database* database = OpenDatabase();
  if (database == nullptr) return {};
  ArchiveEntry entry;
  const bool found =
      index ? database->GetArchiveFileByIndex(entry, *index, mark) : database->SelectRandomArchiveFile(entry, mark);
  return found ? entry.name : std::string();
}

int LoadFromArchiveBody(lua_State* L) {
  const std::string name = ChooseArchiveFile(L);
  // An empty name means that nothing was chosen, and it must not reach LoadFile.
  const Status status = name.empty() ? Status::not_found : Host(L).LoadFile(PathArgument(name), false);
  // This can be judged only after the load, which may itself have run a script. If it throws, the
  // script gets an error in place of a status.
  ThrowIfScriptsNestTooDeep(L);
  PushStatus(L, status);
  return 1;
}

// Takes the same arguments as loading from the archive and marks the file in the same way, but
// only returns its name. With nothing chosen the result is an empty string, not nil.
int PathFromArchiveBody(lua_State* L) {
  PushText(L, ChooseArchiveFile(L));
  return 1;
}

int FilesInArchiveBody(lua_State* L) {
  lua_Integer counts[3] = {0, 0, 0};
  if (Database* database = OpenDatabase()) {
    // The three counters are read only after this call. Without an open database they stay zero,
    // and the script still receives three numbers.
    database->InitialiseRafflo();
    counts[0] = database->availableCount;
    counts[1] = database->addedCount;
    counts[2] = database->removedCount;
  }
  for (const lua_Integer count : counts) lua_pushinteger(L, count);
  return 3;
}

int FindInArchiveBody(lua_State* L) {
  const std::string_view pattern = CheckText(L, 1);
  Database* database = OpenDatabase();
  // No open database gives nil, which a script can tell from the empty table that an unsuccessful
  // search gives.
  if (database == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  std::vector<ArchiveEntry> found;
  database->FindInArchive(found, std::string(pattern));
  // Creating the table and its strings can raise a Lua memory error, whose jump must not pass over
  // the live vector; LuaProtected contains it.
  LuaProtected(L, [&] {
    lua_createtable(L, static_cast<int>(found.size()), 0);
    lua_Integer key = 0;
    for (const ArchiveEntry& entry : found) {
      lua_pushlstring(L, entry.name.data(), entry.name.size());
      lua_rawseti(L, -2, ++key);
    }
  });
  return 1;
}

// The member pointer names a list without binding it to a store object, which lets the table below
// be a compile-time constant.
struct NamedRecentList {
  std::string_view name;
  RecentList SettingsStore::*list;
};

constexpr std::array kRecentLists{
    NamedRecentList{"snapshot", &SettingsStore::RecentSnapshots},
    NamedRecentList{"tape", &SettingsStore::RecentTapes},
    NamedRecentList{"script", &SettingsStore::RecentScripts},
    NamedRecentList{"mdrv", &SettingsStore::RecentMicrodrives},
    NamedRecentList{"poke", &SettingsStore::RecentPokes},
    NamedRecentList{"roll", &SettingsStore::RecentRecordings},
    NamedRecentList{"disk", &SettingsStore::RecentDisks},
    NamedRecentList{"source", &SettingsStore::RecentSources},
    NamedRecentList{"screenshot", &SettingsStore::RecentScreenshots},
    NamedRecentList{"archive", &SettingsStore::RecentArchives},
};

// The list named by the string at `index` (exact letter case); any other value
// or an empty string names the snapshot list.
const RecentList& RecentListArgument(lua_State* L, int index) {
  std::string_view name;
  // Testing the type, instead of converting, keeps a number from being read as a list name: 5
  // selects the snapshot list, whereas the string "5" ends in the error below.
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    name = {text, length};
  }
  if (name.empty()) name = "snapshot";
  for (const NamedRecentList& entry : kRecentLists)
    if (entry.name == name) return SettingsStore::Instance().*entry.list;
  std::string message = "Don't recognise recent list type of: " + std::string(name) + " (valid lists:";
  // The names come from the same table as the lookup, so a list added there appears in this
  // message too.
  for (const NamedRecentList& entry : kRecentLists) message.append(" ").append(entry.name);
  throw ScriptError(message + ")");
}

int GetRecentBody(lua_State* L) {
  const lua_Integer index = luaL_checkinteger(L, 1);
  const RecentList& list = RecentListArgument(L, 2);
  // Positions start at 0: with three entries, 0 to 2 give a path, and 3 or -1 gives nil. The list
  // name is resolved first, so an unknown one raises an error even when the index is out of range.
  if (index < 0 || static_cast<std::uint64_t>(index) >= list.Size()) {
    lua_pushnil(L);
    return 1;
  }
  PushPath(L, list[static_cast<std::size_t>(index)]);
  return 1;
}

int GetRecentCountBody(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(RecentListArgument(L, 1).Size()));
  return 1;
}

}  // namespace

// The yield longjmps, so it happens here, in a frame with no C++ object.
int Sleep(lua_State* L) {
  // The wake-up time and the sleeping flag must be set before the yield, which hands control back
  // to whoever resumed the script.
  LuaFunction<PrepareSleep>(L);
  return lua_yield(L, 0);
}

int StillHere(lua_State* L) { return LuaFunction<StillHereBody>(L); }
int TableSize(lua_State* L) { return LuaFunction<TableSizeBody>(L); }
int GetFileType(lua_State* L) { return LuaFunction<GetFileTypeBody>(L); }
int GetFileClass(lua_State* L) { return LuaFunction<GetFileClassBody>(L); }
int GetFileClassStr(lua_State* L) { return LuaFunction<GetFileClassStrBody>(L); }
int IsSupportedFilename(lua_State* L) { return LuaFunction<IsSupportedFilenameBody>(L); }
int LoadFromArchive(lua_State* L) { return LuaFunction<LoadFromArchiveBody>(L); }
int PathFromArchive(lua_State* L) { return LuaFunction<PathFromArchiveBody>(L); }
int FilesInArchive(lua_State* L) { return LuaFunction<FilesInArchiveBody>(L); }
int FindInArchive(lua_State* L) { return LuaFunction<FindInArchiveBody>(L); }
int GetRecent(lua_State* L) { return LuaFunction<GetRecentBody>(L); }
int GetRecentCount(lua_State* L) { return LuaFunction<GetRecentCountBody>(L); }

}  // namespace glim
