#include "scripting/lua/LuaLoaders.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "foundation/FileUtils.h"
#include "platform/RunInputs.h"

namespace {

// Notes the file `name` (a Lua file name's bytes) as an input of the run;
// false when it could not be noted. A C library's name without a '/' is not
// a file of the current folder: dlopen looks it up in the system's library
// folders.
bool NoteInput(const char* name, bool library) noexcept {
  if (name == nullptr || (library && std::strchr(name, '/') == nullptr)) return true;
  try {
    platform::NoteRunInput(std::filesystem::path(name));
    return true;
  } catch (...) {
    return false;
  }
}

// Notes the file before it is opened; a file that cannot be kept is not run.
void Keep(lua_State* L, const char* name, bool library) {
  if (!NoteInput(name, library)) luaL_error(L, "cannot keep %s as an input of this run", name);
}

// False when the file `name` may be opened. A pipe, a device or a folder
// (after links) is refused without being opened, as glim.dofile refuses it:
// the open of a pipe lets a program waiting to write to it go on (or waits
// for ever for one), the open of a device may act on the device. Then true,
// with the refusal on the stack in the words of Lua's own "cannot open":
// "cannot open x: is not a regular file", "cannot open x: is a folder".
bool PushRefusal(lua_State* L, const char* name) {
  const char* reason = utils::NonRegularFileReasonText(name);
  if (reason == nullptr) return false;
  lua_pushfstring(L, "cannot open %s: %s", name, reason);
  return true;
}

int DofileContinue(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// The chunk runs in this function's frame, as in the standard dofile, so
// that error levels and debug.getinfo count the same from inside it; a
// chunk that yields (glim.sleep in a script file) goes on here.
int KeptDofile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (name != nullptr && PushRefusal(L, name)) return lua_error(L);
  Keep(L, name, false);
  if (luaL_loadfile(L, name) != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, DofileContinue);
  return DofileContinue(L, 0, 0);
}

int KeptLoadfile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  const char* mode = luaL_optstring(L, 2, nullptr);
  const int env = lua_isnone(L, 3) ? 0 : 3;
  bool failed = name != nullptr && PushRefusal(L, name);
  if (!failed) {
    Keep(L, name, false);
    failed = luaL_loadfilex(L, name, mode) != LUA_OK;
  }
  if (failed) {
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
  }
  if (env != 0) {
    lua_pushvalue(L, env);
    // A chunk has its environment as its first upvalue; a binary chunk may have none.
    if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
  }
  return 1;
}

// Calls the standard function in upvalue 1 with every argument, giving all its results.
int CallStandard(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// package.loadlib, the standard function in upvalue 1. Its arguments are
// checked here as it checks them, so that an error names package.loadlib
// (Lua cannot name the function it calls from here). A library named by a
// path that is refused gives what a library that cannot be opened gives:
// fail, the reason and "open".
int KeptLoadlib(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  if (std::strchr(name, '/') != nullptr && PushRefusal(L, name)) {
    luaL_pushfail(L);
    lua_insert(L, -2);
    lua_pushliteral(L, "open");
    return 3;
  }
  Keep(L, name, true);
  return CallStandard(L);
}

// Pushes the file that the standard search for `name` along `path` (the form
// of package.path: names separated by ';', each '?' standing for `name` with
// every `sep` made `rep`) comes to: the first that can be read. The standard
// search opens each name to tell; this one asks without opening, so that a
// pipe on the way is not opened. Returns false, pushing nothing, when there
// is none.
bool FindFile(lua_State* L, const char* name, const char* path, const char* sep, const char* rep) {
  const int top = lua_gettop(L);
  if (*sep != '\0' && std::strchr(name, *sep) != nullptr) name = luaL_gsub(L, name, sep, rep);
  const char* file = luaL_gsub(L, path, LUA_PATH_MARK, name);
  for (;;) {
    const char* end = std::strchr(file, *LUA_PATH_SEP);
    lua_pushlstring(L, file, end != nullptr ? static_cast<std::size_t>(end - file) : std::strlen(file));
    if (::access(lua_tostring(L, -1), R_OK) == 0) {
      lua_replace(L, top + 1);
      lua_settop(L, top + 1);
      return true;
    }
    lua_pop(L, 1);
    if (end == nullptr) break;
    file = end + 1;
  }
  lua_settop(L, top);
  return false;
}

// package.searchpath, the standard function in upvalue 1. A pipe, a device
// or a folder that the search comes to first is the name it gives, as the
// standard one gives it, but unopened.
int LookingSearchpath(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* path = luaL_checkstring(L, 2);
  const char* sep = luaL_optstring(L, 3, ".");
  const char* rep = luaL_optstring(L, 4, LUA_DIRSEP);
  if (FindFile(L, name, path, sep, rep)) {
    if (utils::NonRegularFileReasonText(lua_tostring(L, -1)) != nullptr) return 1;
    lua_pop(L, 1);
  }
  return CallStandard(L);
}

enum SearcherKind : lua_Integer { kLuaFile, kCLibrary, kCRoot };

// A file searcher of require: upvalue 1 is the standard searcher, 2 the
// package table, 3 its SearcherKind. The file the standard searcher is about
// to open is the one its search finds for the name on package.path
// (package.cpath for the C searchers; the root searcher looks for the name up
// to its first dot). A pipe, a device or a folder there is refused, unopened,
// with the error the standard searcher raises for a file that does not load.
// Any other file is kept before the standard searcher runs, so that a file
// that fails to load is kept as well. A path that is not a string is left to
// the standard searcher, which raises its own error.
int KeptSearcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const int top = lua_gettop(L);
  const auto kind = static_cast<SearcherKind>(lua_tointeger(L, lua_upvalueindex(3)));
  const char* dot = kind == kCRoot ? std::strchr(name, '.') : nullptr;
  if (kind != kCRoot || dot != nullptr) {
    if (dot != nullptr) lua_pushlstring(L, name, static_cast<std::size_t>(dot - name));
    else lua_pushvalue(L, 1);
    lua_getfield(L, lua_upvalueindex(2), kind == kLuaFile ? "path" : "cpath");
    const char* path = lua_tostring(L, -1);
    if (path != nullptr && FindFile(L, lua_tostring(L, -2), path, ".", LUA_DIRSEP)) {
      const char* file = lua_tostring(L, -1);
      if (PushRefusal(L, file)) {
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
      }
      Keep(L, file, kind != kLuaFile);
    }
    lua_settop(L, top);
  }
  return CallStandard(L);
}

void ReplaceSearchers(lua_State* L) {
  if (lua_getglobal(L, LUA_LOADLIBNAME) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  const int package = lua_gettop(L);
  lua_getfield(L, package, "loadlib");
  lua_pushcclosure(L, KeptLoadlib, 1);
  lua_setfield(L, package, "loadlib");
  lua_getfield(L, package, "searchpath");
  lua_pushcclosure(L, LookingSearchpath, 1);
  lua_setfield(L, package, "searchpath");
  if (lua_getfield(L, package, "searchers") == LUA_TTABLE) {
    // package.searchers[1] looks in package.preload and opens no file.
    for (const SearcherKind kind : {kLuaFile, kCLibrary, kCRoot}) {
      const lua_Integer index = kind + 2;
      lua_geti(L, -1, index);
      lua_pushvalue(L, package);
      lua_pushinteger(L, kind);
      lua_pushcclosure(L, KeptSearcher, 3);
      lua_seti(L, -2, index);
    }
  }
  lua_settop(L, package - 1);
}

}  // namespace

void ReplaceLoaderFunctions(lua_State* L) {
  lua_pushcfunction(L, KeptDofile);
  lua_setglobal(L, "dofile");
  lua_pushcfunction(L, KeptLoadfile);
  lua_setglobal(L, "loadfile");
  ReplaceSearchers(L);
}
