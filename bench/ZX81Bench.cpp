// Whole ZX81 frames per second at the editor's cursor: in SLOW mode every
// frame runs the ROM's display routine, the CPU executing the display file
// character by character with an NMI every line of the margins.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "tests/models/ZX81TestSupport.h"

namespace {

std::filesystem::path SharedROMsFolder() {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  return std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
}

void BM_ZX81IdleFrames(benchmark::State& state) {
  const std::filesystem::path folder = SharedROMsFolder();
  if (!std::filesystem::exists(folder / "zx81.rom")) {
    state.SkipWithError("no zx81.rom in the shared ROM folder");
    return;
  }
  zx81test::FakeHost host;
  const auto machine = zx81test::MakeZX81(host, Model::zx81, 16, folder);
  if (!zx81test::RunFrames(*machine, 200)) {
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
BENCHMARK(BM_ZX81IdleFrames);

}  // namespace
