// Under Xvfb the SDL window shows a running 48K. A long test: the software
// renderer needs an optimised build to keep the emulation at speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/screensaver/ProgramTestSupport.h"

namespace {

using savertest::Glimmerbox2Program;
using savertest::Picture;
using savertest::ReadPpm;

TEST_F(Glimmerbox2Program, TheWindowShowsARunning48K) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/48.rom");
  GLIM_REQUIRE_TOOL("xvfb-run");
  GLIM_REQUIRE_TOOL("xauth");
  GLIM_REQUIRE_TOOL("import");
  // SDL's X and bus libraries leave allocations the leak checker cannot name.
  // A screenshot every second from the second second on; then the program
  // (this script's own child) is ended.
  const std::string script =
      "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" \"$0\" --test --machine 48k & "
      "saver=$!; sleep 1; for n in 1 2 3 4 5 6; do sleep 1; import -window root -depth 8 \"$1/shot$n.ppm\"; done; "
      "kill $saver; wait $saver; true";
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"xvfb-run", "-a", "-s", "-screen 0 800x600x24", "sh", "-c", script,
                                    GLIMMERBOX2_PATH, dir_.Path().string()},
                                   output))
      << output;
  // The 600 by 400 test window comes to show the 48K's start-up screen:
  // white border and paper (476 by 400 pixels at a scale of 400 / 296),
  // with the black copyright line near the bottom.
  int best = 0;
  for (int n = 1; n <= 6; ++n) {
    Picture picture;
    if (!ReadPpm(dir_ / ("shot" + std::to_string(n) + ".ppm"), picture)) continue;
    const int white = picture.Count(0xBFBFBF, 0, 0, picture.width, picture.height);
    if (white > 180'000 && picture.Count(0x000000, 100, 350, 700, 450) > 100) return;
    best = std::max(best, white);
  }
  ADD_FAILURE() << "no screenshot showed the start-up screen; the most white pixels: " << best;
}

}  // namespace
