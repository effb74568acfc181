#pragma once
// ZX80 and ZX81 machines for the tests and the benchmark: made as the host's
// factory makes them (with the shared ROMs), run frame by frame through the
// framework's frame loop and typed on through an input record.
#include <initializer_list>
#include <memory>
#include <string_view>

#include "basic/KeyNames.h"
#include "foundation/Folders.h"
#include "machine/InputState.h"
#include "models/zx81/ZX81.h"
#include "peripherals/Peripheral.h"
#include "tests/machine/MachineTestSupport.h"

namespace zx81test {

using machinetest::FakeHost;

// A machine of `model` with `ramKiB` of RAM (power-on noise in RAM), built
// with the ROMs of `romsFolder`; devices attach through the real factory. The
// process's ROM cache keeps the first ROM it read, so every test of a program
// must use the same folder.
inline std::unique_ptr<ZX81> MakeZX81(FakeHost& host, Model model, std::size_t ramKiB,
                                      const std::filesystem::path& romsFolder) {
  Folders::Instance().romsFolder = romsFolder;
  host.factory = [](Machine& machine, PeripheralType type, const std::optional<int>& extra) {
    return std::unique_ptr<MachinePeripheral>(Peripheral::Create(machine, type, extra));
  };
  auto machine = std::make_unique<ZX81>(model, host);
  machine->Initialise();
  if (ramKiB != 16) machine->SetRAMSize(ramKiB * 1024);
  return machine;
}

inline bool RunFrames(Machine& machine, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) return false;
  }
  return true;
}

// The front end's keyboard: keys (names of zx80::KeyFromName, "Symbol Shift"
// for SHIFT) held for a few frames each, then released.
class Keyboard {
 public:
  explicit Keyboard(ZX81& machine) : machine_(machine) { machine_.SetInputState(&input_); }
  ~Keyboard() { machine_.SetInputState(nullptr); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool Hold(std::initializer_list<std::string_view> keys, int frames) {
    std::array<std::uint8_t, 8> rows{};
    for (const std::string_view name : keys) ZX81::SetKeyInMatrix(rows, zx80::KeyFromName(name));
    return Show(rows, frames);
  }
  // Each key pressed and released in turn; "Symbol Shift+F" holds two.
  bool Type(std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
      const std::size_t plus = key.find('+');
      const bool held = plus == std::string_view::npos ? Hold({key}, kHoldFrames)
                                                       : Hold({key.substr(0, plus), key.substr(plus + 1)}, kHoldFrames);
      if (!held || !Show({}, kReleaseFrames)) return false;
    }
    return true;
  }
  InputState& Input() { return input_; }

 private:
  static constexpr int kHoldFrames = 6;
  static constexpr int kReleaseFrames = 6;

  bool Show(const std::array<std::uint8_t, 8>& rows, int frames) {
    for (int i = 0; i < frames; ++i) {
      input_.rawHalfRows = rows;
      ++input_.frame;
      if (!RunFrames(machine_, 1)) return false;
    }
    return true;
  }

  ZX81& machine_;
  InputState input_;
};

}  // namespace zx81test
