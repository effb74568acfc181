// An instruction exerciser (zexdoc.com or zexall.com) on the bare core, start
// to end in one process: `zexdoc-run [zexdoc.com [T-states]]` prints the
// exerciser's output and the T-states it took, and exits 0 when no test
// reported an error; a T-state count stops it near that many. Built as
// zexdoc-run with every block on the core's direct paths and as
// zexdoc-run-hooks with every cycle through the virtual hooks.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "ZexHarness.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "zexdoc.com";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#if ZEXDOC_RUN_HOOKS
  auto cpu = std::make_unique<glimtest::ZexHarness>(glimtest::ZexHarness::kHooksOnly);
#else
  auto cpu = std::make_unique<glimtest::ZexHarness>();
#endif
  if (program.empty() || !cpu->Load(program)) {
    std::fprintf(stderr, "cannot load %s\n", path);
    return 2;
  }
  cpu->echo = true;
  const std::uint64_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : UINT64_MAX;
  const std::uint64_t tStates = cpu->Run(limit);
  std::printf("\nT-states: %llu\n", static_cast<unsigned long long>(tStates));
  return cpu->finished && cpu->output.find("ERROR") == std::string::npos ? 0 : 1;
}
