// Folder playback with 1, 2, 4 and one worker per hardware thread over the
// same recordings of equal length (made by the recorder from a 128K program
// that reads ports every frame). Each worker owns a host, so the run is
// expected to scale: N workers at least 0.8 x N times as fast as one, up to
// the number of cores. Each run counts what a user waits for: gathering the
// folder, building the workers' hosts, playing and the summary.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "cli/ConsoleOutput.h"
#include "cli/FolderPlayback.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "host/MachineHost.h"
#include "host/RZXRecorder.h"
#include "machine/Machine.h"
#include "tests/host/IM2Program.h"

namespace {

// At least four recordings a worker, and a multiple of every worker count
// measured: the work divides evenly, and a worker that falls behind (another
// process took its core for a while) leaves the others a short tail, not a
// whole recording to wait for. 32 on 8 hardware threads, 48 on 12.
const int kRecordings = [] {
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int count = 16;
  while (count < 4 * threads || count % threads != 0 || count % 4 != 0) ++count;
  return count;
}();
constexpr int kFramesEach = 600;

// Per frame: reads the keyboard port and port $1F, stores both, counts BC
// down for about 60,000 T-states and halts for the rest of the frame. The
// busy part is what a game's frame looks like; a recording of frames spent
// halted would play in almost no time, and the run would time the workers'
// start instead of playback.
constexpr std::uint8_t kReader[] = {
    0x21, 0x00, 0xA0,  // LD HL,$A000
    0x3E, 0x7F,        // loop: LD A,$7F
    0xDB, 0xFE,        // IN A,($FE)
    0x77, 0x23,        // LD (HL),A : INC HL
    0xDB, 0x1F,        // IN A,($1F)
    0x77, 0x23,        // LD (HL),A : INC HL
    0xCB, 0xB4,        // RES 6,H
    0x01, 0xFC, 0x08,  // LD BC,2300
    0x0B,              // wait: DEC BC
    0x78, 0xB1,        // LD A,B : OR C
    0x20, 0xFB,        // JR NZ,wait
    0x76,              // HALT
    0x18, 0xE9,        // JR loop
};

// The folder of recordings, made once per process; empty when it cannot be.
std::filesystem::path RecordingFolder() {
  static const std::filesystem::path folder = [] {
    const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
    Folders::Instance().romsFolder =
        std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
    const std::filesystem::path made =
        std::filesystem::temp_directory_path() / ("glimbench-folder-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    MachineHost host(nullptr);
    for (int i = 0; i < kRecordings; ++i) {
      Machine* machine = host.CreateMachine(Model::spectrum_128k);
      if (machine == nullptr) return std::filesystem::path();
      rzxtest::StartIM2Program(*machine, kReader);
      machine->WriteByte(0x5C00, static_cast<std::uint8_t>(i));
      host.Pause(false);
      RZXRecorder& recorder = host.GetRZXRecorder();
      recorder.Clear();
      if (recorder.Start() != Status::ok) return std::filesystem::path();
      for (int frame = 0; frame < kFramesEach; ++frame) host.RunFrameNow();
      recorder.Stop();
      if (recorder.Save(made / ("rec" + std::to_string(i) + ".rzx")) != Status::ok) return std::filesystem::path();
    }
    return made;
  }();
  return folder;
}

void BM_FolderPlayback(benchmark::State& state) {
  const std::filesystem::path folder = RecordingFolder();
  if (folder.empty()) {
    state.SkipWithError("the recordings could not be made");
    return;
  }
  // The workers' lines go nowhere: only the time is of interest.
  GlimmyLog::Destroy();
  std::ostringstream out;
  SetConsole(out, out, false);
  for (auto _ : state) {
    if (!PlayRecordingFolder(folder, static_cast<unsigned>(state.range(0)))) {
      state.SkipWithError("a recording did not play to its end");
      break;
    }
    out.str("");
  }
  SetConsole(std::cout, std::cerr, false);
  state.counters["recordings/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRecordings), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderPlayback)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
