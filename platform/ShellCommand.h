#pragma once
// Shell commands that scripts start (os.execute, io.popen), run so that the
// program can see and end them: `/bin/sh -c command` in a process group of
// its own, which takes in whatever the command starts in turn (a pipeline, a
// `sleep`), waited for by the program itself, which asks between short
// naps whether it must stop waiting. When it must, the command's group gets
// SIGTERM and, kCommandGrace later, SIGKILL: nothing the command started
// outlives the wait. A second Ctrl-C or SIGTERM, which ends the program at
// once (platform/InterruptSignal), kills every command still running.
//
// Being in a group of its own, a command does not get the terminal's Ctrl-C
// itself: the program gets it and ends the command as above. A command that
// the program waits for in the foreground (os.execute) has the terminal
// while it runs, when the program had it, as a shell's foreground job has:
// it may read the terminal, and the terminal's Ctrl-C goes to it.
#include <sys/types.h>

#include <chrono>
#include <functional>

namespace platform {

// How long a command has to end after SIGTERM before SIGKILL.
inline constexpr std::chrono::seconds kCommandGrace{1};

enum class CommandPipe {
  none,
  fromCommand,  // the program reads the command's standard output
  toCommand,    // the program writes the command's standard input
};

struct ShellCommand {
  pid_t pid = -1;  // -1: not started (errno says why)
  int pipe = -1;   // the program's end of the pipe (close-on-exec), if any
  bool hasTerminal = false;
};

// Starts the command, after flushing the program's C output streams so that
// what the program wrote comes before what the command writes. With
// `foreground`, the command gets the terminal of standard input while it
// runs when the program's group has it now.
ShellCommand StartShellCommand(const char* command, CommandPipe pipe, bool foreground);

// Waits until the command ends; its wait status as waitpid gives it, or -1
// with errno set. `mustEnd` is asked at once and then every few
// milliseconds while the command runs: once it says true, the command is
// ended as described above and `ended` (when given) is set.
int WaitForShellCommand(const ShellCommand& command, const std::function<bool()>& mustEnd, bool* ended = nullptr);

// SIGKILL to the group of every command started and not yet waited for.
// Async-signal-safe.
void KillEveryShellCommand();

}  // namespace platform
