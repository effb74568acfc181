// Whole +3 frames per second at the start-up menu: the ROM's interrupt
// handler running every frame, the gate array's contention and the built-in
// AY's frame work.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/BenchSupport.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "tests/models/SpectrumTestSupport.h"

namespace {

void BM_SpectrumPlus3IdleFrames(benchmark::State& state) {
  spectest::UseROMsFolder(benchsupport::SharedROMsFolder());
  spectest::FakeHost host;
  auto machine = std::make_unique<SpeccyPlus3>(Model::spectrum_plus3, host);
  if (machine->Initialise() != Status::ok || !machine->GetROMs()[0].loaded) {
    state.SkipWithError("no +3 ROMs (plus3-40-0.rom ...) found");
    return;
  }
  if (!spectest::RunFrames(*machine, 150)) {
    state.SkipWithError("the +3 did not boot");
    return;
  }
  benchsupport::RunTimedFrames(state, *machine);
}
BENCHMARK(BM_SpectrumPlus3IdleFrames);

}  // namespace
