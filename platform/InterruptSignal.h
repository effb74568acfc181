#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal or the session that
// the program ran in went away) for a program that runs a long job: the first
// signal only asks the job to stop, so that it ends at its next step as a
// time limit would and completes its outputs; a second one ends the program
// at once, after removing the temporary files still being written
// (platform/TemporaryFile) and killing the commands that scripts started
// (platform/ShellCommand), and saying on standard error which of the
// program's outputs were not written, with the status a shell gives a killed
// program (128 + the signal). The first signal also rings every armed
// platform::ThreadAlarm, so that a script busy in one long call or blocked
// in a read stops as well.
#include <filesystem>
#include <string>

namespace platform {

// Installs the handlers, for the whole process. `program` leads the line a
// second signal writes ("glimcli: ..."). A SIGINT or SIGHUP that the program
// was started with ignored stays ignored: call before anything else changes
// their handling.
void CatchInterruptSignals(const char* program);

// Whether `signal` is ignored now. The program never ignores SIGINT, SIGHUP
// or SIGQUIT itself, so for those it tells whether the program was started
// with the signal ignored.
bool IgnoredSignal(int signal);

// For a program that has nothing to complete once stopped (a saver drawing
// in a window): the first signal also gives the run `seconds` to end, after
// which it is ended at once, as a second signal would end it, with a line
// saying so. A run held where it never looks at the signal (a display that
// does not answer) still ends. Uses SIGALRM; call after
// CatchInterruptSignals.
void EndRunSoonAfterInterrupt(unsigned seconds);

// The first SIGINT, SIGTERM or SIGHUP received since the handlers were installed; 0
// while none has come.
int InterruptSignal();

// The exit status that reports the signal to a shell: 128 + its number.
int InterruptExitStatus(int signal);

// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char* InterruptSignalName(int signal);

// An output the program has still to write (a recording, a snapshot), as the
// user named it: a second signal names every one still on this list. It
// leaves the list the moment a platform::TemporaryFile is renamed into place
// where it lands (through a link, where the link leads), so that a second
// signal never names an output that is complete. Called from the program's
// own thread, never from a handler.
void ExpectOutput(const std::string& name);

// The output is settled, written or reported as failed: off the list.
void OutputSettled(const std::string& name);

// A file was renamed into place at `target` (a path that is no link): any
// output that lands there is written and leaves the list. Called by
// platform::TemporaryFile inside its rename, with the three signals held off.
void OutputInPlace(const std::filesystem::path& target);

// Whether an unfinished line (a progress line rewritten in place) stands on
// the terminal that standard error shares: a second signal's line then
// starts on a line of its own.
void SetLineOpen(bool open);

}  // namespace platform
