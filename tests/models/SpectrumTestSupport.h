#pragma once
// Spectrum machines for the tests and the benchmark: made the way the host's
// factory makes them, run frame by frame with the framework's frame loop in
// the host's shape, typed on through an input record, and timed instruction
// snippets placed in RAM.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "machine/InputState.h"
#include "basic/KeyNames.h"
#include "models/spectrum/Speccy48.h"
#include "tests/machine/MachineTestSupport.h"

namespace spectest {

using machinetest::FakeHost;

// The free replacement ROM of Debian's opense-basic package.
inline const std::filesystem::path kOpenSEROM = "/usr/share/spectrum-roms/opense.rom";

// Points the process's ROM cache at a folder of ROM files (48.rom ...). The
// cache reads each ROM once per process, so every test of a program must use
// the same folder.
inline void UseROMsFolder(const std::filesystem::path& folder) { Folders::Instance().romsFolder = folder; }

// Built as the host's factory builds it: construction, Initialise, one screen
// update.
inline std::unique_ptr<Speccy48> MakeSpeccy48(MachineHostServices& host, Model model = Model::spectrum_48k,
                                              TapeDeckLink* deck = nullptr) {
  auto machine = std::make_unique<Speccy48>(model, host);
  machine->SetTapeDeck(deck);
  machine->Initialise();
  machine->UpdateScreen();
  return machine;
}

// Replaces the machine's ROM with `image` (16 KiB) and restarts it.
inline bool UseROMImage(Speccy& machine, const std::vector<std::uint8_t>& image) {
  if (!machine.SetCustomROMs(memview(image))) return false;
  machine.Reset();
  return true;
}

// Runs whole frames; false when one of them did not complete.
inline bool RunFrames(Machine& machine, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) return false;
  }
  return true;
}

// The front end's side of the keyboard: keys are held for a number of frames
// through a fresh input frame each time.
class Keyboard {
 public:
  explicit Keyboard(Speccy& machine) : machine_(machine) { machine_.SetInputState(&input_); }
  ~Keyboard() { machine_.SetInputState(nullptr); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Holds the keys (names of spectrum::KeyFromName) for `frames` frames.
  bool Hold(std::initializer_list<std::string_view> keys, int frames) {
    HalfRows rows{};
    for (const std::string_view name : keys) Speccy::SetKeyInMatrix(rows, spectrum::KeyFromName(name));
    return Show(rows, frames);
  }
  bool Release(int frames) { return Show({}, frames); }
  // Presses and releases each key in turn, as a typist would; names as above,
  // two names joined by "+" are held together ("Symbol Shift+P").
  bool Type(std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
      const std::size_t plus = key.find('+');
      const bool held = plus == std::string_view::npos ? Hold({key}, kHoldFrames)
                                                       : Hold({key.substr(0, plus), key.substr(plus + 1)}, kHoldFrames);
      if (!held || !Release(kReleaseFrames)) return false;
    }
    return true;
  }

  InputState& Input() { return input_; }

 private:
  using HalfRows = Speccy::HalfRows;
  // Long enough for the ROM's keyboard scan (once a frame) to see a key and
  // short of its auto-repeat delay.
  static constexpr int kHoldFrames = 4;
  static constexpr int kReleaseFrames = 4;

  bool Show(const HalfRows& rows, int frames) {
    for (int i = 0; i < frames; ++i) {
      input_.rawHalfRows = rows;
      ++input_.frame;
      if (!RunFrames(machine_, 1)) return false;
    }
    return true;
  }

  Speccy& machine_;
  InputState input_;
};

// Timed snippets: code placed at an address, run one instruction at a time
// from a chosen frame T-state, without interrupts.
class Snippet {
 public:
  Snippet(Speccy& machine, std::uint16_t address, std::span<const std::uint8_t> code) : machine_(machine) {
    for (std::size_t i = 0; i < code.size(); ++i) machine_.WriteByte(static_cast<std::uint16_t>(address + i), code[i]);
    glimz80::Z80& cpu = machine_.GetZ80();
    cpu.pc = address;
    cpu.iff1 = cpu.iff2 = 0;
    cpu.intLine = 1;
  }

  // Runs the next instruction starting at frame T-state `tState`; returns the
  // T-states it took.
  std::uint32_t StepAt(std::uint32_t tState) {
    glimz80::Z80& cpu = machine_.GetZ80();
    cpu.tStates = tState;
    return cpu.Execute(1);
  }

 private:
  Speccy& machine_;
};

}  // namespace spectest
