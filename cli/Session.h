#pragma once
// What one glimcli run drives: its machine host and the GIF and WAV
// recordings of --makegif and --recaudio, which the frame loops feed after
// every frame the host runs.
#include <memory>

#include "host/AnimatedGIFRecorder.h"
#include "host/WAVRecorder.h"

class MachineHost;

struct Session {
  explicit Session(MachineHost& host) : host(host) {}
  MachineHost& host;
  std::unique_ptr<AnimatedGIFRecorder> gif;  // --makegif, while recording
  std::unique_ptr<WAVRecorder> wav;          // --recaudio, while recording
};
