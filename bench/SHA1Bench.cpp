// The SHA-1 of a 32 MiB buffer (the size limit of a zip member or of a
// script's file data), with collision detection on as every digest of the
// program has it (per-file defaults, folder playback, scripts). The fill is a
// fixed pseudo-random sequence; the result is the hashing rate in bytes per
// second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/TextFormat.h"
#include "foundation/memview.h"

namespace {

constexpr std::size_t kBufferSize = 32u << 20;

void BM_SHA1Of32MiB(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(kBufferSize);
  std::mt19937 random(32);
  for (auto& byte : buffer) byte = static_cast<std::uint8_t>(random());
  for (auto _ : state) {
    std::string digest = utils::SHA1ToHex(memview(buffer));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}
BENCHMARK(BM_SHA1Of32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
