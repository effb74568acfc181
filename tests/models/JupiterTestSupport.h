#pragma once
// Jupiter Ace machines for the tests and the benchmark: made with the shared
// ROMs, run frame by frame through the framework's frame loop, and typed on
// through the machine's keyboard assistance. The tape tests' deck host is in
// JupiterDeckHost.h.
#include <memory>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "models/ace/Jupiter.h"
#include "tests/machine/MachineTestSupport.h"

namespace jupitertest {

using machinetest::FakeHost;

// A Jupiter Ace with `ramKiB` of RAM built with the ROM of `romsFolder`. The
// process's ROM cache keeps the first ROM it read, so every test of a
// program must use the same folder.
inline std::unique_ptr<Jupiter> MakeJupiter(FakeHost& host, std::size_t ramKiB,
                                            const std::filesystem::path& romsFolder) {
  Folders::Instance().romsFolder = romsFolder;
  auto machine = std::make_unique<Jupiter>(Model::ace, host);
  machine->Initialise();
  machine->SetRAMSize(ramKiB * 1024);
  return machine;
}

inline bool RunFrames(Machine& machine, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) return false;
  }
  return true;
}

// Runs frames until the typing queue is empty, then `settle` more; false
// when a frame fails or the typing does not finish within `limit` frames.
inline bool RunUntilTyped(Machine& machine, int settle = 25, int limit = 3000) {
  for (int i = 0; i < limit; ++i) {
    if (machine.GetKeyboardAssistState() == Machine::KeyboardAssistState::idle) return RunFrames(machine, settle);
    if (!RunFrames(machine, 1)) return false;
  }
  return false;
}

// Types `text` and Enter and runs until the ROM has taken it.
inline bool Type(Machine& machine, const std::string& text) {
  return machine.KeyboardAssist(text, true) == Status::ok && RunUntilTyped(machine);
}

inline std::vector<std::string> ScreenText(Machine& machine) {
  std::vector<std::string> lines;
  machine.GetScreenAsText(lines);
  return lines;
}

inline bool ScreenContains(Machine& machine, const std::string& text) {
  for (const std::string& line : ScreenText(machine)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace jupitertest
