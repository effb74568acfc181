#include "scripting/lua/LuaLoaders.h"

#include <cstring>
#include <filesystem>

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

int DofileContinue(lua_State* L, int, lua_KContext) { return lua_gettop(L) - 1; }

// The chunk runs in this function's frame, as in the standard dofile, so
// that error levels and debug.getinfo count the same from inside it; a
// chunk that yields (glim.sleep in a script file) goes on here.
int KeptDofile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  Keep(L, name, false);
  if (luaL_loadfile(L, name) != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, DofileContinue);
  return DofileContinue(L, 0, 0);
}

int KeptLoadfile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  const char* mode = luaL_optstring(L, 2, nullptr);
  const int env = lua_isnone(L, 3) ? 0 : 3;
  Keep(L, name, false);
  if (luaL_loadfilex(L, name, mode) != LUA_OK) {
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
// (Lua cannot name the function it calls from here).
int KeptLoadlib(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  Keep(L, name, true);
  return CallStandard(L);
}

enum SearcherKind : lua_Integer { kLuaFile, kCLibrary, kCRoot };

// A file searcher of require: upvalue 1 is the standard searcher, 2 the
// package table, 3 the standard package.searchpath, 4 its SearcherKind.
// The file the standard searcher is about to open is the one searchpath
// finds for the name on package.path (package.cpath for the C searchers;
// the root searcher looks for the name up to its first dot): that one is
// kept before the standard searcher runs, so that a file that fails to load
// is kept as well. A path that is not a string is left to the standard
// searcher, which raises its own error.
int KeptSearcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const auto kind = static_cast<SearcherKind>(lua_tointeger(L, lua_upvalueindex(4)));
  const char* dot = kind == kCRoot ? std::strchr(name, '.') : nullptr;
  if (kind != kCRoot || dot != nullptr) {
    lua_pushvalue(L, lua_upvalueindex(3));
    if (dot != nullptr) lua_pushlstring(L, name, static_cast<std::size_t>(dot - name));
    else lua_pushvalue(L, 1);
    lua_getfield(L, lua_upvalueindex(2), kind == kLuaFile ? "path" : "cpath");
    if (lua_isstring(L, -1)) {
      lua_call(L, 2, 1);
      if (lua_type(L, -1) == LUA_TSTRING) Keep(L, lua_tostring(L, -1), kind != kLuaFile);
      lua_pop(L, 1);
    } else {
      lua_pop(L, 3);
    }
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
  const int searchpath = lua_gettop(L);
  if (lua_getfield(L, package, "searchers") == LUA_TTABLE) {
    // package.searchers[1] looks in package.preload and opens no file.
    for (const SearcherKind kind : {kLuaFile, kCLibrary, kCRoot}) {
      const lua_Integer index = kind + 2;
      lua_geti(L, -1, index);
      lua_pushvalue(L, package);
      lua_pushvalue(L, searchpath);
      lua_pushinteger(L, kind);
      lua_pushcclosure(L, KeptSearcher, 4);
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
