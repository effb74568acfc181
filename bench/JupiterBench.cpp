// Whole Jupiter Ace frames per second at the Forth prompt: the ROM waits in
// its keyboard loop, reading the keyboard port, and every frame end draws
// the picture from video and character RAM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "tests/models/JupiterTestSupport.h"

namespace {

std::filesystem::path SharedROMsFolder() {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  return std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
}

void BM_JupiterIdleFrames(benchmark::State& state) {
  const std::filesystem::path folder = SharedROMsFolder();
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
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (machinetest::RunFrame(*machine) != machinetest::FrameResult::complete) {
      state.SkipWithError("a frame did not complete");
      break;
    }
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JupiterIdleFrames);

}  // namespace
