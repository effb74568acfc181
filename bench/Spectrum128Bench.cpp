// Whole 128K frames per second with the built-in AY sounding, the ROM's
// interrupt handler running every frame, and after each frame the machine's
// sound devices mixed as the host mixes them:
//   Idle    the 128K menu waiting for a key (the chip renders silence)
//   Music   a player writes all fourteen sound registers once a frame; three
//           tones, noise and the envelope sound all the time
//   Stress  a program writes the registers over and over, some thousand
//           writes a frame, each replayed at its own sample
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "models/spectrum/Speccy128.h"
#include "peripherals/AYBoards.h"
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
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) {
      state.SkipWithError("a frame did not complete");
      break;
    }
    std::fill(mix.begin(), mix.end(), 0);
    for (EmulatedAudioDevice* device : sound) device->MixInto(mix);
    benchmark::DoNotOptimize(mix.data());
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  // Shows that the program kept writing the chip all along.
  state.counters["AY writes/frame"] =
      static_cast<double>(machine.GetBuiltInAY()->GetAY().GetLargestChangeCount());
}

// Runs `program` at 0x8000 on a booted 128K, its data at 0x8040.
void RunProgramFrames(benchmark::State& state, std::span<const std::uint8_t> program,
                      std::span<const std::uint8_t> data = {}) {
  spectest::FakeHost host;
  const auto machine = Booted128(host);
  if (!machine) {
    state.SkipWithError("no 128K ROMs (128-0.rom, 128-1.rom or the opense pair) found");
    return;
  }
  for (std::size_t i = 0; i < program.size(); ++i) machine->WriteByte(static_cast<std::uint16_t>(0x8000 + i), program[i]);
  for (std::size_t i = 0; i < data.size(); ++i) machine->WriteByte(static_cast<std::uint16_t>(0x8040 + i), data[i]);
  if (!program.empty()) machine->GetZ80().pc = 0x8000;
  RunMixedFrames(state, *machine);
}

void BM_Spectrum128IdleFrames(benchmark::State& state) { RunProgramFrames(state, {}); }
BENCHMARK(BM_Spectrum128IdleFrames);

void BM_Spectrum128MusicFrames(benchmark::State& state) {
  //         LD BC,0xFFFD / EI
  //  frame: HALT / LD HL,0x8040 / XOR A
  //    reg: LD B,0xFF / OUT (C),A / LD D,(HL) / LD B,0xBF / OUT (C),D
  //         INC HL / INC A / CP 14 / JR NZ,reg
  //         LD HL,0x8040 / INC (HL) / JR frame
  static constexpr std::array<std::uint8_t, 30> kPlayer{
      0x01, 0xFD, 0xFF, 0xFB, 0x76, 0x21, 0x40, 0x80, 0xAF, 0x06, 0xFF, 0xED, 0x79, 0x56, 0x06,
      0xBF, 0xED, 0x51, 0x23, 0x3C, 0xFE, 0x0E, 0x20, 0xF1, 0x21, 0x40, 0x80, 0x34, 0x18, 0xE6};
  // R0-R13: three tone periods, noise period 15, tones on all channels and
  // noise on A, A and C on the envelope, B at 12, envelope period 0x0400 with
  // the repeating triangle (shape 10).
  static constexpr std::array<std::uint8_t, 14> kRegisters{0x00, 0x01, 0x80, 0x02, 0x40, 0x03, 0x0F,
                                                           0x30, 0x10, 0x0C, 0x10, 0x00, 0x04, 0x0A};
  RunProgramFrames(state, kPlayer, kRegisters);
}
BENCHMARK(BM_Spectrum128MusicFrames);

void BM_Spectrum128AYStressFrames(benchmark::State& state) {
  //         LD BC,0xFFFD / LD E,0
  //   next: OUT (C),E / LD B,0xBF / OUT (C),D / LD B,0xFF
  //         INC D / INC E / LD A,E / CP 14 / JR NZ,next
  //         LD E,0 / JR next
  static constexpr std::array<std::uint8_t, 24> kProgram{0x01, 0xFD, 0xFF, 0x1E, 0x00, 0xED, 0x59, 0x06,
                                                         0xBF, 0xED, 0x51, 0x06, 0xFF, 0x14, 0x1C, 0x7B,
                                                         0xFE, 0x0E, 0x20, 0xF1, 0x1E, 0x00, 0x18, 0xED};
  RunProgramFrames(state, kProgram);
}
BENCHMARK(BM_Spectrum128AYStressFrames);

}  // namespace
