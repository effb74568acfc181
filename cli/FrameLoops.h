#pragma once
// The loops that give a glimcli run emulated time: playing a tape, playing an
// input recording, waiting for a script and running until the timeout. Each calls MachineHost::Update
// again and again on the calling thread until its end condition or the
// --timeout limit, and feeds the WAV recording of --recaudio after each frame.
class MachineHost;
struct Session;

// One host tick at the steady clock's time; true when a frame ran. After a
// frame, captures the GIF frame that is due and mixes the machine's sound
// into the WAV recording (silence while the host is muted).
bool RunFrame(Session& session);

// True, with a warning logged and the queued messages shown, once the host
// has run as many frames as --timeout allows (counted since its creation).
bool HasReachedTimeout(MachineHost& host);

// Runs frames while the host's script coroutine is suspended.
void WaitForScript(Session& session);

// --playrecording: plays the loaded input recording unthrottled to its end
// with a progress line; true only when it played to the end in step. A lost
// synchronisation (the messages name its frame), a damaged file or no
// recording at all fails the step.
bool PlayRecording(Session& session);

// --playtape: runs frames unthrottled until the tape stops, has made no edge
// for 7 emulated seconds, the machine pauses, or the timeout; false when no
// tape is loaded.
bool PlayTape(Session& session);

// --timeout on its own: runs frames unthrottled until the host has run as
// many frames as the timeout allows, so that a screenshot or a GIF shows the
// machine after that much emulated time. An auto-loaded tape plays as it
// would in the emulator. Ends early when the machine pauses (a breakpoint)
// or a script asks the run to end (os.exit).
void RunUntilTimeout(Session& session);

// True once the first SIGINT or SIGTERM has come: every loop ends at its
// next frame and the run completes its outputs.
bool IsInterrupted();

// Prints and removes every queued user message of the host, oldest first.
void ShowUserMessages(MachineHost& host);
