#pragma once
// The ktest library: scripts record named comparisons in nested test sets,
// kept by the host's TestSets; the summary goes to the log when the outermost
// set ends.
#include <lua.hpp>

// Open function of ktest: begin, add, add_equal, add_notequal, ende, level.
int OpenTestLibrary(lua_State* L);
