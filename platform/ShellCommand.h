#pragma once
// Shell commands that scripts start (os.execute, io.popen), run as standard
// Lua's system() and popen() run them, `sh -c command` in the program's own
// process group, so that a command uses the terminal as the program does:
// it reads and writes it, Ctrl-Z stops the whole job and `fg` resumes it,
// and Ctrl-C reaches the command and the program alike. The program waits
// for the command itself, asking between short naps whether it must stop
// waiting; when it must, the command and everything it started get SIGTERM
// (and SIGCONT, should they be stopped) and, kCommandGrace later, SIGKILL.
//
// What a command started is found through the process tree (the parent of
// each process), not through a group: from its first command on, the
// program is a child subreaper, so that what a command leaves running when
// it returns (`sleep 1000 &`) becomes the program's child rather than
// init's and can still be reached. EndEveryShellCommand ends all of it at
// the end of a run that was stopped; a second Ctrl-C, SIGTERM or SIGHUP,
// which ends the program at once (platform/InterruptSignal), kills all of
// it. A run that ends without being stopped leaves it running, as standard
// Lua does.
//
// Every child of the program that is not a command, nor noted with
// NoteOwnChild, is taken for a command's: a process whose parent ended
// comes to the program only from a command.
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
};

// Starts the command, after flushing the program's C output streams so that
// what the program wrote comes before what the command writes.
ShellCommand StartShellCommand(const char* command, CommandPipe pipe);

// Waits until the command ends; its wait status as waitpid gives it, or -1
// with errno set. `mustEnd` is asked at once and then every few
// milliseconds while the command runs: once it says true, the command and
// what it started are ended as described above, the wait returning once
// none of them runs, and `ended` (when given) is set.
int WaitForShellCommand(const ShellCommand& command, const std::function<bool()>& mustEnd, bool* ended = nullptr);

// Ends every command still running and everything that commands started
// and left running, as above; returns once none of them runs. The commands'
// own statuses stay for their waiters (an io.popen file's close).
void EndEveryShellCommand();

// SIGKILL to every command still running and everything that commands
// started. Async-signal-safe.
void KillEveryShellCommand();

// A child that the program started itself, not for a script (an editor it
// opens): never ended with the commands. ForgetOwnChild once it has been
// waited for.
void NoteOwnChild(pid_t pid);
void ForgetOwnChild(pid_t pid);

}  // namespace platform
