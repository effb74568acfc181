// The registry file of 150,000 keys (about 4.7 MB), one DWORD value each,
// read whole as every start reads it, and saved whole as the settings
// dialog saves it. The figures are the time of one load and of one save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/Status.h"
#include "platform/RegistryStore.h"

namespace {

constexpr int kKeys = 150'000;

// A file of its own in the temporary folder, removed when done.
class RegistryFile {
 public:
  RegistryFile()
      : path_(std::filesystem::temp_directory_path() / ("glimbench-registry-" + std::to_string(getpid()) + ".ini")) {
    std::ofstream out(path_, std::ios::binary);
    char line[64];
    for (int key = 1; key <= kKeys; ++key) {
      std::snprintf(line, sizeof line, "[HKCU\\K%d]\nV=dword:%08x\n", key, static_cast<unsigned>(key));
      out << line;
    }
  }
  ~RegistryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_RegistryLoad150000Keys(benchmark::State& state) {
  const RegistryFile file;
  for (auto _ : state) {
    platform::RegistryStore store;
    if (store.Load(file.Path(), [] { return false; }) != Status::ok) {
      state.SkipWithError("the file did not load");
      break;
    }
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_RegistryLoad150000Keys)->Unit(benchmark::kMillisecond);

void BM_RegistrySave150000Keys(benchmark::State& state) {
  const RegistryFile file;
  platform::RegistryStore store;
  if (store.Load(file.Path(), [] { return false; }) != Status::ok) {
    state.SkipWithError("the file did not load");
    return;
  }
  for (auto _ : state) {
    if (store.Save(file.Path()) != Status::ok) {
      state.SkipWithError("the file could not be saved");
      break;
    }
  }
}
BENCHMARK(BM_RegistrySave150000Keys)->Unit(benchmark::kMillisecond);

}  // namespace
