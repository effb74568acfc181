// Whole ZX81 frames per second at the editor's cursor: in SLOW mode every
// frame runs the ROM's display routine, the CPU executing the display file
// character by character with an NMI every line of the margins.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/BenchSupport.h"
#include "tests/models/ZX81TestSupport.h"

namespace {

void BM_ZX81IdleFrames(benchmark::State& state) {
  const std::filesystem::path folder = benchsupport::SharedROMsFolder();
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
  benchsupport::RunTimedFrames(state, *machine);
}
BENCHMARK(BM_ZX81IdleFrames);

}  // namespace
