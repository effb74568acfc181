#pragma once
// dofile, loadfile, require's file searchers and package.loadlib of the full
// Lua state: standard Lua 5.4's (the same results, error texts, chunk names
// "@path", dofile() and loadfile() reading standard input, loadfile's mode
// and env, the same levels counted from inside a chunk that dofile runs),
// except that every file they open to run becomes an input of the run
// (platform/RunInputs), as glim.dofile's script does, so that no output of
// the run replaces a script or a C library that the run has run. A file that
// was opened and failed to load (a syntax error, a library without the
// function asked for) is kept too: it was read.
#include <lua.hpp>

// Puts them in the place of the standard ones in a state that has opened the
// base library and, perhaps, the package library.
void ReplaceLoaderFunctions(lua_State* L);
