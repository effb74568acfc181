#pragma once
// The part of a glimcli run that needs a machine: one MachineHost with one
// machine, then the requested work in its fixed order (pre-script, load,
// recorders, lister, post-script, snippets, playback, script wait, GIF and
// screenshot, state, snapshot), and last the recent-file lists written back.
#include "base/Status.h"

class MachineHost;

// Loads --load (made absolute first) into the host; adds it to the recent
// lists unless --readonly.
Status LoadRequestedFile(MachineHost& host);

// Shows the messages the host holds; false when one of them is an error.
// Once the run's machine is gone, an error is a changed disk or cartridge
// that could not be written back: its changes are lost.
bool ShowEjectMessages(MachineHost& host);

// Runs the machine steps; `ok` says whether the steps before succeeded.
// Returns the exit status (0 all succeeded, 1 a step failed).
int RunCommandOnHost(bool ok);
