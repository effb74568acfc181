// Whole frames of one machine at its start-up screen, for profiling under
// callgrind or perf: `frame-run 48|128|plus3|zx81 FRAMES` boots the machine
// from the shared ROMs (GLIMMERBOX_TEST_DATA) and runs FRAMES frames through
// RunMeasuredFrames, the one function to collect
// (valgrind --tool=callgrind --toggle-collect=RunMeasuredFrames ...).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "models/spectrum/Speccy128.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "tests/models/SpectrumTestSupport.h"
#include "tests/models/ZX81TestSupport.h"

namespace {

// Kept out of line so that the profiler finds a function of this name to toggle on. A frame that
// stops for any reason but its end gives false at once; a count of zero or less runs nothing and
// gives true.
[[gnu::noinline]] bool RunMeasuredFrames(Machine& machine, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (machine.RunFrame() != Machine::FrameStop::frameEnd) return false;
  }
  return true;
}

// Returns null for an unknown name, a failed initialisation or a boot that does not get through
// its frames; main reports all three with the same message.
std::unique_ptr<Machine> Boot(const std::string& name, machinetest::FakeHost& host,
                              const std::filesystem::path& roms) {
  spectest::UseROMsFolder(roms);
  std::unique_ptr<Machine> machine;
  int bootFrames = 150;
  if (name == "48") {
    machine = std::make_unique<Speccy48>(Model::spectrum_48k, host);
  } else if (name == "128") {
    machine = std::make_unique<Speccy128>(Model::spectrum_128k, host);
  } else if (name == "plus3") {
    machine = std::make_unique<SpeccyPlus3>(Model::spectrum_plus3, host);
  } else if (name == "zx81") {
    machine = zx81test::MakeZX81(host, Model::zx81, 16, roms);
    bootFrames = 200;
  } else {
    return nullptr;
  }
  if (name != "zx81" && machine->Initialise() != Status::ok) return nullptr;
  // The call with 0 frames runs none and returns true. The boot itself goes through RunFrames, so
  // its frames stay out of the function being profiled.
  if (!RunMeasuredFrames(*machine, 0) || !spectest::RunFrames(*machine, bootFrames)) return nullptr;
  return machine;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when the boot or a measured frame fails, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: frame-run 48|128|plus3|zx81 FRAMES\n");
    return 2;
  }
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  // An unset and an empty variable both fall back to ../shared, which is relative to the current
  // folder; "/data" gives /data/roms.
  const std::filesystem::path roms = std::filesystem::path(root && *root ? root : "../shared") / "roms";
  // Declared before the machine that refers to it, so it is destroyed after it.
  machinetest::FakeHost host;
  const auto machine = Boot(argv[1], host, roms);
  if (!machine) {
    std::fprintf(stderr, "could not boot %s from %s\n", argv[1], roms.c_str());
    return 1;
  }
  // Taken after the boot, so the difference printed below covers the measured frames alone.
  const std::uint64_t before = machine->GetZ80().instructionCount;
  // Text that is no number becomes 0 in atoi: no frame runs and the count printed is 0.
  if (!RunMeasuredFrames(*machine, std::atoi(argv[2]))) return 1;
  std::printf("instructions: %llu\n", static_cast<unsigned long long>(machine->GetZ80().instructionCount - before));
  return 0;
}
