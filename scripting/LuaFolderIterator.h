#pragma once
// The global `dir`: `for path in dir(folder) do ... end` walks the folder and
// its subfolders and yields the path of every regular file in it.
#include <lua.hpp>

#include "scripting/ScriptLibraryFunction.h"

// Name of the metatable of the iterator's userdata.
inline constexpr const char* kFolderIteratorMetatable = "Glimmerbox.dir";

// dir(path): the iterator function. Raises "cannot open <path> (<reason>)".
int OpenFolderIterator(lua_State* L);

// __gc of the iterator's userdata: ends the walk.
int CollectFolderIterator(lua_State* L);

// dir as the interface registers it as a global and the reference shows it.
const ScriptLibraryFunction& FolderIteratorFunction();
