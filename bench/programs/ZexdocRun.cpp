// The documented-flags exerciser on the bare core, start to end in one
// process: `zexdoc-run [zexdoc.com]` prints the exerciser's output and the
// T-states it took, and exits 0 when no test reported an error.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "ZexHarness.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "zexdoc.com";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto cpu = std::make_unique<glimtest::ZexHarness>();
  if (program.empty() || !cpu->Load(program)) {
    std::fprintf(stderr, "cannot load %s\n", path);
    return 2;
  }
  cpu->echo = true;
  const std::uint64_t tStates = cpu->Run(UINT64_MAX);
  std::printf("\nT-states: %llu\n", static_cast<unsigned long long>(tStates));
  return cpu->finished && cpu->output.find("ERROR") == std::string::npos ? 0 : 1;
}
