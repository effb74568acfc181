// The speech chip's frames per second while it speaks without a break and a
// program polls its status every 32 T-states, as the MicroSpeech's ROM does:
// the render loop and the update it runs for every poll.
#include <benchmark/benchmark.h>

#include <string>

#include "peripherals/sound/AllophonePack.h"
#include "peripherals/sound/SP0256AL2.h"
#include "tests/machine/MachineTestSupport.h"
#include "tests/peripherals/SpeechTestSupport.h"

namespace {

void BM_SpeechChipPolledFrames(benchmark::State& state) {
  machinetest::FakeHost host;
  machinetest::TestMachine machine(host, machinetest::Layout::flat);
  AllophonePack pack;
  std::string error;
  if (pack.Load(speechtest::MakePack({.count = 64, .rate = 11025}), error) != Status::ok) {
    state.SkipWithError(error.c_str());
    return;
  }
  SP0256AL2 chip(machine, pack);
  std::uint8_t code = 5;
  std::int64_t frames = 0;
  for (auto _ : state) {
    chip.StartFrame();
    for (std::uint32_t t = 0; t < machinetest::kFrameLength; t += 32) {
      machine.cpu().tStates = t;
      chip.Update();
      if (chip.QueuedCount() < 2) chip.WriteAllophone(code = static_cast<std::uint8_t>(5 + (code + 1) % 59), false);
    }
    chip.EndFrame();
    benchmark::DoNotOptimize(chip.GetSamples().data());
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechChipPolledFrames);

}  // namespace
