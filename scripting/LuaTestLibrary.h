#pragma once
// The ktest library: scripts record named comparisons in nested test sets,
// kept by the host's TestSets; the summary goes to the log when the outermost
// set ends, and a run whose sets recorded a failure fails.
#include <lua.hpp>

#include <span>

#include "scripting/ScriptLibraryFunction.h"

// The functions of ktest, in the order the reference lists them.
std::span<const ScriptLibraryFunction> TestLibraryFunctions();

// Open function of ktest: a table of TestLibraryFunctions.
int OpenTestLibrary(lua_State* L);
