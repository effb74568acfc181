// Whole 128K frames per second with the built-in AY busy: a program writes
// the chip's fourteen sound registers over and over (some thousand writes a
// frame, each replayed at its own sample), the ROM's interrupt handler runs
// every frame, and after each frame the machine's sound devices are mixed as
// the host mixes them. The idle case is the 128K menu waiting for a key.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "models/spectrum/Speccy128.h"
#include "peripherals/sound/EmulatedAudioDevice.h"
#include "tests/models/SpectrumTestSupport.h"

namespace {

const std::filesystem::path kFreeStub = "/usr/share/spectrum-roms/opense-stub.rom";
const std::filesystem::path kFreeBASIC = "/usr/share/spectrum-roms/opense.rom";

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 128K at its start-up screen: the shared 128K ROMs, else the free pair;
// null when neither is there.
std::unique_ptr<Speccy128> Booted128(spectest::FakeHost& host) {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  const std::filesystem::path roms = std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
  spectest::UseROMsFolder(roms);
  auto machine = std::make_unique<Speccy128>(Model::spectrum_128k, host);
  if (machine->Initialise() != Status::ok) return nullptr;
  if (!machine->GetROMs()[0].loaded || !machine->GetROMs()[1].loaded) {
    std::vector<std::uint8_t> images = FileBytes(kFreeStub);
    const std::vector<std::uint8_t> basic = FileBytes(kFreeBASIC);
    images.insert(images.end(), basic.begin(), basic.end());
    if (!spectest::UseROMImage(*machine, images)) return nullptr;
  }
  if (!spectest::RunFrames(*machine, 150)) return nullptr;
  return machine;
}

void RunMixedFrames(benchmark::State& state, Speccy128& machine) {
  std::vector<EmulatedAudioDevice*> sound;
  for (MachineAudioDevice* device : machine.GetAudioDevices()) {
    if (auto* emulated = dynamic_cast<EmulatedAudioDevice*>(device)) sound.push_back(emulated);
  }
  std::vector<std::int16_t> mix(EmulatedAudioDevice::kSamplesPerFrame);
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (machinetest::RunFrame(machine) != machinetest::FrameResult::complete) {
      state.SkipWithError("a frame did not complete");
      break;
    }
    std::fill(mix.begin(), mix.end(), 0);
    for (EmulatedAudioDevice* device : sound) device->MixInto(mix);
    benchmark::DoNotOptimize(mix.data());
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Spectrum128IdleFrames(benchmark::State& state) {
  spectest::FakeHost host;
  const auto machine = Booted128(host);
  if (!machine) {
    state.SkipWithError("no 128K ROMs (128-0.rom, 128-1.rom or the opense pair) found");
    return;
  }
  RunMixedFrames(state, *machine);
}
BENCHMARK(BM_Spectrum128IdleFrames);

void BM_Spectrum128BusyAYFrames(benchmark::State& state) {
  spectest::FakeHost host;
  const auto machine = Booted128(host);
  if (!machine) {
    state.SkipWithError("no 128K ROMs (128-0.rom, 128-1.rom or the opense pair) found");
    return;
  }
  // At 0x8000, interrupts as the ROM left them:
  //         LD BC,0xFFFD / LD E,0
  //   next: OUT (C),E / LD B,0xBF / OUT (C),D / LD B,0xFF
  //         INC D / INC E / LD A,E / CP 14 / JR NZ,next
  //         LD E,0 / JR next
  static constexpr std::array<std::uint8_t, 24> kProgram{0x01, 0xFD, 0xFF, 0x1E, 0x00, 0xED, 0x59, 0x06,
                                                         0xBF, 0xED, 0x51, 0x06, 0xFF, 0x14, 0x1C, 0x7B,
                                                         0xFE, 0x0E, 0x20, 0xF1, 0x1E, 0x00, 0x18, 0xED};
  for (std::size_t i = 0; i < kProgram.size(); ++i) machine->WriteByte(static_cast<std::uint16_t>(0x8000 + i), kProgram[i]);
  machine->GetZ80().pc = 0x8000;
  RunMixedFrames(state, *machine);
}
BENCHMARK(BM_Spectrum128BusyAYFrames);

}  // namespace
