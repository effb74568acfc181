#pragma once
// A graphics library that talks to the X server through requests of its own
// may take a missing reply for a good one when its server goes away, and
// fault (SIGSEGV, SIGBUS) instead of reporting the lost display: Xlib's
// error handlers never hear of it. While the guard is armed, such a fault
// first asks whether the display's connection has hung up; if it has, the
// program ends as the loss of its display ends it (its one line on standard
// error, the outputs being written removed, the commands that scripts
// started killed, status 1, no core). Any other fault goes on to the handler
// it had before, the sanitizer's report or the system's core dump, as if the
// guard were not there.

namespace platform {

// Whether the other end of the connected socket `fd` has hung up: the X
// server ended or the connection to it was cut. Waiting input is no hang-up.
// Async-signal-safe.
bool PeerHungUp(int fd);

// Arms the guard for the display whose connection is `fd`; `line` (kept,
// cut at 255 bytes) is what goes to standard error when a fault finds the
// connection hung up. Arming again watches the new connection.
void ArmDisplayFaultGuard(int fd, const char* line);

// Puts back the fault handlers the program had before ArmDisplayFaultGuard;
// call before the connection closes.
void DisarmDisplayFaultGuard();

}  // namespace platform
