// Throughput of the Z80 core: the documented-flags exerciser on a flat-RAM
// machine, a fixed number of instruction steps per iteration, once with every
// block on the core's direct paths and once with every cycle through the
// virtual hooks (what a machine with a device on the bus and a program that
// embeds the core through its interface get). Reports the emulated clock rate
// (T-states per second / 10^6) as "emulated_MHz".
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "../tests/z80/ZexHarness.h"

namespace {

std::vector<std::uint8_t> LoadExerciser() {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  const std::filesystem::path base = (root && *root) ? root : GLIMMERBOX_TEST_DATA_DEFAULT;
  std::ifstream in(base / "testdata/z80/zex/zexdoc.com", std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunExerciser(benchmark::State& state, std::uint64_t directBlocks) {
  const auto program = LoadExerciser();
  auto cpu = std::make_unique<glimtest::ZexHarness>(directBlocks);
  if (program.empty() || !cpu->Load(program)) {
    state.SkipWithError("testdata/z80/zex/zexdoc.com not found (set GLIMMERBOX_TEST_DATA)");
    return;
  }
  constexpr std::uint64_t kSteps = 20'000'000;
  std::uint64_t tStates = 0;
  for (auto _ : state) {
    const std::uint64_t end = cpu->instructionCount + kSteps;
    while (cpu->instructionCount < end && !cpu->finished) tStates += cpu->Execute(100'000);
    if (cpu->finished) cpu->Load(program);  // start over if an iteration ran to the end
  }
  state.counters["emulated_MHz"] = benchmark::Counter(static_cast<double>(tStates) / 1e6, benchmark::Counter::kIsRate);
  state.counters["steps"] = benchmark::Counter(static_cast<double>(kSteps), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Z80Zexdoc(benchmark::State& state) { RunExerciser(state, ~std::uint64_t{0}); }
BENCHMARK(BM_Z80Zexdoc)->Unit(benchmark::kMillisecond);

void BM_Z80ZexdocHooks(benchmark::State& state) { RunExerciser(state, glimtest::ZexHarness::kHooksOnly); }
BENCHMARK(BM_Z80ZexdocHooks)->Unit(benchmark::kMillisecond);

}  // namespace
