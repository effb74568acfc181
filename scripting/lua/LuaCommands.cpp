#include "scripting/lua/LuaCommands.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/ShellCommand.h"
#include "scripting/lua/LuaState.h"

namespace {

// The userdata of an io.popen file: the io library knows only the leading
// luaL_Stream (its LStream), with the command behind it.
struct CommandStream {
  luaL_Stream stream;
  platform::ShellCommand command;
  std::uint64_t stops;  // the owner's stop count when the command started
};

// Waits for the command on behalf of `L`, ending it when the run is stopped
// or Lua was stopped since `stops`. Raises nothing: a Lua error would skip
// the destructors here.
int Wait(lua_State* L, const platform::ShellCommand& command, std::uint64_t stops, bool& ended) {
  LuaState* owner = OwnerOf(L);
  return platform::WaitForShellCommand(
      command,
      [owner, L, stops] { return owner != nullptr && (owner->CommandsMustEnd(L) || owner->StopCount() != stops); },
      &ended);
}

std::uint64_t StopCount(lua_State* L) {
  const LuaState* owner = OwnerOf(L);
  return owner != nullptr ? owner->StopCount() : 0;
}

// Standard Lua's results for a wait status: luaL_execresult takes a nonzero
// errno for a failure to run the command at all.
int PushStatus(lua_State* L, int status, int error) {
  errno = status == -1 ? error : 0;
  return luaL_execresult(L, status);
}

// After a command ended: a script whose run is stopped stops too; a command
// that SIGINT or SIGTERM ended while the run went on (sent to the command
// alone) stops the run as the signal would have, as a shell does.
void AfterCommand(lua_State* L, int status) {
  LuaState* owner = OwnerOf(L);
  if (owner == nullptr) return;
  if (owner->CommandsMustEnd(L)) {
    owner->RaiseIfStopped(L);
    return;
  }
  if (status != -1 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM))
    owner->ChildSignalled(WTERMSIG(status));
}

int Execute(lua_State* L) {
  const char* command = luaL_optstring(L, 1, nullptr);
  if (command == nullptr) {
    lua_pushboolean(L, access("/bin/sh", X_OK) == 0);
    return 1;
  }
  const platform::ShellCommand started = platform::StartShellCommand(command, platform::CommandPipe::none);
  int status = -1;
  int error = errno;
  bool ended = false;
  if (started.pid > 0) {
    status = Wait(L, started, StopCount(L), ended);
    error = errno;
  }
  AfterCommand(L, status);
  return PushStatus(L, status, error);
}

// The close function of an io.popen file (by io.close, file:close, the end
// of io.lines or the collector): closes the pipe, so that the command sees
// the end of its input, then waits for the command, as pclose does.
int ClosePipe(lua_State* L) {
  auto* file = static_cast<CommandStream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  std::fclose(file->stream.f);
  bool ended = false;
  const int status = Wait(L, file->command, file->stops, ended);
  return PushStatus(L, status, errno);
}

int Popen(lua_State* L) {
  const char* command = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  // A closed file until the command runs.
  auto* file = static_cast<CommandStream*>(lua_newuserdatauv(L, sizeof(CommandStream), 0));
  file->stream.f = nullptr;
  file->stream.closef = nullptr;
  file->command = platform::ShellCommand{};
  file->stops = StopCount(L);
  luaL_setmetatable(L, LUA_FILEHANDLE);
  luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
  errno = 0;
  const platform::ShellCommand started = platform::StartShellCommand(
      command, mode[0] == 'r' ? platform::CommandPipe::fromCommand : platform::CommandPipe::toCommand);
  if (started.pid <= 0) return luaL_fileresult(L, 0, command);
  FILE* stream = fdopen(started.pipe, mode);
  if (stream == nullptr) {
    const int error = errno;
    close(started.pipe);
    platform::WaitForShellCommand(started, [] { return true; });
    errno = error;
    return luaL_fileresult(L, 0, command);
  }
  file->stream.f = stream;
  file->command = started;
  file->stream.closef = ClosePipe;
  return 1;
}

// Closes the file at index 1 as the io library's own close does (the
// stream marked closed first, then its close function); after a command's
// file, as after os.execute. In place of the library's io.close and
// file:close, not around them: a function that called them would take the
// place of the script in their argument errors, which would lose the
// function's name and the script's position.
int CloseFileAtOne(lua_State* L) {
  auto* file = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  if (file->closef == nullptr) return luaL_error(L, "attempt to use a closed file");
  const lua_CFunction close = file->closef;
  file->closef = nullptr;
  const int results = close(L);
  if (results == 3 && !lua_toboolean(L, -3) && lua_type(L, -2) == LUA_TSTRING && lua_isinteger(L, -1) &&
      std::string_view(lua_tostring(L, -2)) == "signal") {
    const auto signal = static_cast<int>(lua_tointeger(L, -1));
    AfterCommand(L, W_EXITCODE(0, signal));
  }
  return results;
}

// io.close([file]): without a file, the default output (which the io
// library keeps in the registry).
int IoClose(lua_State* L) {
  if (lua_isnone(L, 1)) lua_getfield(L, LUA_REGISTRYINDEX, "_IO_output");
  return CloseFileAtOne(L);
}

}  // namespace

void ReplaceCommandFunctions(lua_State* L) {
  const int top = lua_gettop(L);
  if (lua_getglobal(L, LUA_OSLIBNAME) == LUA_TTABLE) {
    lua_pushcfunction(L, Execute);
    lua_setfield(L, -2, "execute");
  }
  lua_settop(L, top);
  if (lua_getglobal(L, LUA_IOLIBNAME) == LUA_TTABLE) {
    lua_pushcfunction(L, Popen);
    lua_setfield(L, -2, "popen");
    lua_pushcfunction(L, IoClose);
    lua_setfield(L, -2, "close");
  }
  lua_settop(L, top);
  // file:close, the method of every open file.
  if (luaL_getmetatable(L, LUA_FILEHANDLE) == LUA_TTABLE && lua_getfield(L, -1, "__index") == LUA_TTABLE) {
    lua_pushcfunction(L, CloseFileAtOne);
    lua_setfield(L, -2, "close");
  }
  lua_settop(L, top);
}
