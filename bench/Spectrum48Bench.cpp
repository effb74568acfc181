// Whole 48K frames per second: the ROM's editor waiting for a key (its
// keyboard scan on every interrupt) and a busy program that hammers
// contended display memory, the speaker and the border all frame long.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench/BenchSupport.h"
#include "peripherals/Peripheral.h"
#include "tests/models/SpectrumTestSupport.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A booted 48K at its start-up message: the shared 48.rom, else the free
// replacement ROM; null when neither is there.
std::unique_ptr<Speccy48> BootedMachine(spectest::FakeHost& host) {
  const std::filesystem::path folder = benchsupport::SharedROMsFolder();
  spectest::UseROMsFolder(folder);
  auto machine = spectest::MakeSpeccy48(host);
  if (!std::filesystem::exists(folder / "48.rom")) {
    if (!spectest::UseROMImage(*machine, ReadFile(spectest::kOpenSEROM))) return nullptr;
  }
  if (!spectest::RunFrames(*machine, 150)) return nullptr;
  return machine;
}

void BM_Spectrum48IdleFrames(benchmark::State& state) {
  spectest::FakeHost host;
  const auto machine = BootedMachine(host);
  if (!machine) {
    state.SkipWithError("no 48K ROM (48.rom or opense.rom) found");
    return;
  }
  benchsupport::RunTimedFrames(state, *machine);
}
BENCHMARK(BM_Spectrum48IdleFrames);

// The idle frames with devices built as the program builds them, attached
// by `attach` to the booted machine; `missing` names what a failed attach
// lacked.
void RunIdleFramesWithDevices(benchmark::State& state, bool (*attach)(Machine&), const char* missing) {
  spectest::FakeHost host;
  host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
    return std::unique_ptr<MachinePeripheral>(Peripheral::Create(owner, type, extra));
  };
  const auto machine = BootedMachine(host);
  if (!machine) {
    state.SkipWithError("no 48K ROM (48.rom or opense.rom) found");
    return;
  }
  if (!attach(*machine)) {
    state.SkipWithError(missing);
    return;
  }
  benchsupport::RunTimedFrames(state, *machine);
}

// With a Kempston joystick and a Multiface 128: every port read passes the
// joystick, and the opcode fetches of the first 1 KiB of ROM (the interrupt
// routine) the Multiface's watch for the NMI's fetch at 0x0066.
void BM_Spectrum48IdleFramesWithDevices(benchmark::State& state) {
  RunIdleFramesWithDevices(
      state,
      [](Machine& machine) {
        return machine.AttachPeripheral(PeripheralType::kempston_joystick, true) &&
               machine.AttachPeripheral(PeripheralType::multiface, true, 1);
      },
      "the Kempston interface or the Multiface 128 (mf128.rom) could not be attached");
}
BENCHMARK(BM_Spectrum48IdleFramesWithDevices);

// With an Interface 1: it pages its ROM in on the opcode fetches at 0x0008
// and 0x1708, the second in the same 1 KiB block as the editor's key-wait
// loop, and out on the one at 0x0700.
void BM_Spectrum48IdleFramesWithInterface1(benchmark::State& state) {
  RunIdleFramesWithDevices(
      state, [](Machine& machine) { return machine.AttachPeripheral(PeripheralType::zx_if1, true); },
      "the Interface 1 (if1-2.rom) could not be attached");
}
BENCHMARK(BM_Spectrum48IdleFramesWithInterface1);

void BM_Spectrum48BusyFrames(benchmark::State& state) {
  spectest::FakeHost host;
  const auto machine = BootedMachine(host);
  if (!machine) {
    state.SkipWithError("no 48K ROM (48.rom or opense.rom) found");
    return;
  }
  // At 0x8000, interrupts on (the ROM's handler runs every frame):
  //   loop: LD HL,0x4000
  //   next: LD A,(HL) / INC A / LD (HL),A / OUT (0xFE),A / INC HL
  //         LD A,H / CP 0x5B / JR NZ,next / JR loop
  static constexpr std::array<std::uint8_t, 16> kProgram{0x21, 0x00, 0x40, 0x7E, 0x3C, 0x77, 0xD3, 0xFE,
                                                         0x23, 0x7C, 0xFE, 0x5B, 0x20, 0xF5, 0x18, 0xF0};
  for (std::size_t i = 0; i < kProgram.size(); ++i)
    machine->WriteByte(static_cast<std::uint16_t>(0x8000 + i), kProgram[i]);
  machine->GetZ80().pc = 0x8000;
  benchsupport::RunTimedFrames(state, *machine);
}
BENCHMARK(BM_Spectrum48BusyFrames);

}  // namespace
