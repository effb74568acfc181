#pragma once
// Lua output of glimcli: scripts' print goes to the log as "[LUA ] " lines,
// so it reaches the console, the log file and the database log alike.
#include <string>

class LuaInterface;

// Logs "[LUA ] " and the text at info level; under --quiet the line goes to
// the console as well, since a script's output is never the program's chatter.
void LogLuaOutput(const std::string& text);

// When the interface has no print handler yet, replaces the globals print
// (through LuaInterface::Print), hex (glim.hex) and tprint (a table printer);
// then makes LogLuaOutput the print handler. False when the globals could not
// be set.
bool InstallLuaOutput(LuaInterface& lua);
