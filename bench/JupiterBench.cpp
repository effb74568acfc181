// Whole Jupiter Ace frames per second at the Forth prompt: the ROM waits in
// its keyboard loop, reading the keyboard port, and every frame end draws
// the picture from video and character RAM.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/BenchSupport.h"
#include "tests/models/JupiterTestSupport.h"

namespace {

void BM_JupiterIdleFrames(benchmark::State& state) {
  const std::filesystem::path folder = benchsupport::SharedROMsFolder();
  if (!std::filesystem::exists(folder / "ace.rom")) {
    state.SkipWithError("no ace.rom in the shared ROM folder");
    return;
  }
  jupitertest::FakeHost host;
  const auto machine = jupitertest::MakeJupiter(host, 19, folder);
  if (!jupitertest::RunFrames(*machine, 150)) {
    state.SkipWithError("the machine did not boot");
    return;
  }
  benchsupport::RunTimedFrames(state, *machine);
}
BENCHMARK(BM_JupiterIdleFrames);

}  // namespace
