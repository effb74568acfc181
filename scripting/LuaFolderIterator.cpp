/*
 * Walks a folder tree for Lua, one regular file per call. Open puts a pointer to a heap-allocated
 * Walk into a userdata and returns Step as a closure over it; the userdata's metatable, which must
 * be registered beforehand, lets the collector free the Walk.
 */
#include "scripting/LuaFolderIterator.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Text.h"
#include "scripting/ScriptArguments.h"
#include "scripting/lua/LuaSafeCall.h"

namespace {

namespace fs = std::filesystem;

struct Walk {
  fs::recursive_directory_iterator iterator;
};

int Step(lua_State* L) {
  Walk* walk = *static_cast<Walk**>(lua_touserdata(L, lua_upvalueindex(1)));
  if (walk == nullptr) return 0;
  std::string found;
  bool haveFile = false;
  while (!haveFile) {
    // Returning no value gives the for loop nil, which ends it.
    if (walk->iterator == fs::recursive_directory_iterator()) return 0;
    std::error_code error;
    // A symbolic link is taken as itself: never a regular file, never entered.
    if (walk->iterator->symlink_status(error).type() == fs::file_type::regular) {
      found = platform::PathToUtf8(walk->iterator->path());
      haveFile = true;
    }
    // The iterator moves on before the path is returned, so the next call starts at an unseen
    // entry; the path was copied out for that reason.
    walk->iterator.increment(error);
    if (error) throw ScriptError("error iterating folder: " + error.message());
  }
  // The push can raise a Lua error when memory runs out, while `found` still needs its destructor.
  LuaProtected(L, [&] { lua_pushlstring(L, found.data(), found.size()); });
  return 1;
}

int Open(lua_State* L) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  auto** slot = static_cast<Walk**>(lua_newuserdatauv(L, sizeof(Walk*), 1));
  *slot = nullptr;
  // Set while the slot is still null: if opening the folder fails, the collector just deletes a
  // null pointer.
  luaL_setmetatable(L, kFolderIteratorMetatable);
  {
    const fs::path folder = PathFromScript(std::string_view(text, length));
    std::error_code error;
    fs::recursive_directory_iterator iterator(folder, fs::directory_options::skip_permission_denied, error);
    if (error) throw ScriptError("cannot open " + std::string(text, length) + " (" + error.message() + ")");
    *slot = new Walk{std::move(iterator)};
  }
  // The closure takes the userdata off the stack as its upvalue, which keeps the Walk alive as
  // long as the iterator function.
  LuaProtected(L, [&] { lua_pushcclosure(L, LuaFunction<Step>, 1); });
  return 1;
}

}  // namespace

int OpenFolderIterator(lua_State* L) { return LuaFunction<Open>(L); }

int CollectFolderIterator(lua_State* L) {
  auto** slot = static_cast<Walk**>(luaL_checkudata(L, 1, kFolderIteratorMetatable));
  delete *slot;
  *slot = nullptr;
  return 0;
}

const ScriptLibraryFunction& FolderIteratorFunction() {
  static constexpr ScriptLibraryFunction kDir{
      "dir", OpenFolderIterator, "dir(folder) -> iterator",
      "The iterator of a for loop (for path in dir(folder) do ... end) over the path of every file in the folder "
      "and its subfolders, in no set order; symbolic links are neither given nor followed. An error when the "
      "folder cannot be opened."};
  return kDir;
}
