// A line as a script prints it, made safe for the console: the long lines of
// a memory dump or a file's text printed whole (4 MB of a control byte, 20 MB
// of one letter, 20 MB and 50 MB of a control byte), which are cut to their
// start and end, and a line of a usual log entry. The rate is of the line's
// bytes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Console.h"

namespace {

void BM_ConsoleSafeText(benchmark::State& state) {
  const std::string line(static_cast<std::size_t>(state.range(1)), static_cast<char>(state.range(0)));
  for (auto _ : state) {
    std::string safe = platform::ConsoleSafeText(line);
    benchmark::DoNotOptimize(safe);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
// Arguments: the byte, and the line's length.
BENCHMARK(BM_ConsoleSafeText)
    ->Args({1, 4 << 20})
    ->Args({'x', 20 << 20})
    ->Args({1, 20 << 20})
    ->Args({1, 50 << 20})
    ->Args({'x', 100})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
