#pragma once
// dofile, loadfile, require's file searchers, package.loadlib and
// package.searchpath of the full Lua state: standard Lua 5.4's (the same
// results, error texts, chunk names "@path", dofile() and loadfile() reading
// standard input, loadfile's mode and env, the same levels counted from
// inside a chunk that dofile runs), except that
// - a pipe, a device or a folder (after links) given or found where a file
//   belongs is refused without being opened, as glim.dofile refuses it, with
//   the error Lua gives for a file it cannot open ("cannot open x: is not a
//   regular file"; require: "error loading module 'm' from file 'x':" and
//   that line); package.searchpath gives its name unopened;
// - every file they open to run becomes an input of the run
//   (platform/RunInputs), as glim.dofile's script does, so that no output of
//   the run replaces a script or a C library that the run has run. A file
//   that was opened and failed to load (a syntax error, a library without
//   the function asked for) is kept too: it was read.
#include <lua.hpp>

// Puts them in the place of the standard ones in a state that has opened the
// base library and, perhaps, the package library.
void ReplaceLoaderFunctions(lua_State* L);
