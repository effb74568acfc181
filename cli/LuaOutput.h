#pragma once
// Lua output of glimcli: scripts' print goes to the log as "[LUA ] " lines,
// so it reaches the console, the log file and the database log alike.
#include <string_view>

class LuaInterface;

// Logs "[LUA ] " and the text at info level: the console shows it unless
// --quiet is given; a log file and the database log always keep it.
void LogLuaOutput(std::string_view text);

// When the interface has no print handler yet, replaces the globals print
// (through LuaInterface::Print), hex (glim.hex, so the glim functions must be
// installed first) and tprint (a table printer); then makes LogLuaOutput the
// print handler. False when the globals could not be set, glim.hex missing
// among them.
bool InstallLuaOutput(LuaInterface& lua);
