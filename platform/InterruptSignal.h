#pragma once
// Ctrl-C (SIGINT) and SIGTERM for a program that runs a long job: the first
// signal only asks the job to stop, so that it ends at its next step as a
// time limit would and completes its outputs; a second one ends the program
// at once, after removing the temporary files still being written
// (platform/TemporaryFile), with the status a shell gives a killed program
// (128 + the signal).
namespace platform {

// Installs the handlers, for the whole process.
void CatchInterruptSignals();

// The first SIGINT or SIGTERM received since the handlers were installed; 0
// while none has come.
int InterruptSignal();

// The exit status that reports the signal to a shell: 128 + its number.
int InterruptExitStatus(int signal);

// "SIGINT", "SIGTERM", else "a signal".
const char* InterruptSignalName(int signal);

}  // namespace platform
