#pragma once
// What the machine frame benchmarks share: the shared ROM folder and the timed
// loop of whole frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "machine/Machine.h"
#include "tests/machine/MachineTestSupport.h"

namespace benchsupport {

// $GLIMMERBOX_TEST_DATA/roms, else the shared folder beside the checkout.
inline std::filesystem::path SharedROMsFolder() {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  return std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
}

// Runs one whole frame per iteration and reports frames per second.
inline void RunTimedFrames(benchmark::State& state, Machine& machine) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) {
      state.SkipWithError("a frame did not complete");
      break;
    }
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace benchsupport
