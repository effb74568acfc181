#pragma once
// os.execute and io.popen of the full Lua state, run so that the program can
// see and end the commands (platform/ShellCommand): a script sees what
// standard Lua 5.4 gives (os.execute() true when there is a shell;
// os.execute(command) and the close of an io.popen file true or fail,
// "exit" or "signal", and the number; io.popen a real Lua file, "r" or "w"),
// but a command still running when the run is stopped (its limit, the first
// Ctrl-C or SIGTERM, the watchdog, os.exit: LuaState::CommandsMustEnd) is
// ended instead of waited for, and the script then stops as the run does.
// A command that died of SIGINT or SIGTERM while the run was not stopped
// stops the run as that signal would (LuaState::ChildSignalled), where
// standard Lua would return nil, "signal" and the number and go on.
#include <lua.hpp>

// Puts them in the place of the standard os.execute and io.popen, with
// io.close and the files' close method, in a state that has opened the io
// and os libraries (either may be missing).
void ReplaceCommandFunctions(lua_State* L);
