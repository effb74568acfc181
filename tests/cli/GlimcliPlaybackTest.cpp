// glimcli --playrecording on recordings the tests make (see
// tests/host/RZXMaterial.h): one that plays to its end exits 0, a copy that
// loses sync exits 1 and names the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "host/MachineHost.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"
#include "tests/host/RZXMaterial.h"

namespace {

using clitest::Contains;

// Records the test program on a host of this process; `start` receives its
// starting snapshot.
std::vector<rzxtest::Frame> RecordTheProgram(const clitest::Sandbox& sandbox, std::filesystem::path& start) {
  Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder();
  MachineHost host(nullptr);
  return rzxtest::RecordProgram(host, sandbox.Work(), start);
}

}  // namespace

TEST(GlimcliPlayback, PlayRecordingExitsWithTheVerdict) {
  GLIM_REQUIRE_RZXMAKE();
  clitest::Sandbox sandbox;
  // The recording is made and played on a 128K, and the runs start on a 48K.
  if (const std::string missing = modeltest::MissingSpectrumROMs({"48.rom", "128-0.rom", "128-1.rom"});
      !missing.empty())
    GTEST_SKIP() << missing;
  std::filesystem::path start;
  const std::vector<rzxtest::Frame> frames = RecordTheProgram(sandbox, start);
  ASSERT_EQ(frames.size(), rzxtest::kProgramFrames);
  std::vector<rzxtest::Frame> edited = frames;
  edited[25].inputs.pop_back();
  ASSERT_TRUE(rzxtest::Make(start, frames, sandbox.Work() / "good.rzx", "szx", true));
  ASSERT_TRUE(rzxtest::Make(start, edited, sandbox.Work() / "edited.rzx", "szx", true));

  const clitest::RunResult good = sandbox.Run({"--load", "good.rzx", "--playrecording", "--noloadconfig"});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(Contains(good.out + good.err, "Recording playback successful: good.rzx")) << good.out << good.err;

  const clitest::RunResult lost = sandbox.Run({"--load", "edited.rzx", "--playrecording", "--noloadconfig"});
  EXPECT_EQ(lost.status, 1) << lost.out << lost.err;
  EXPECT_TRUE(Contains(lost.out + lost.err, "RZX playback lost sync during frame 25 (")) << lost.out << lost.err;
}

// A script sees the recording that the load started playing.
TEST(GlimcliPlayback, ScriptsSeeALoadedRecordingPlaying) {
  GLIM_REQUIRE_RZXMAKE();
  clitest::Sandbox sandbox;
  // The recording is made and played on a 128K, and the runs start on a 48K.
  if (const std::string missing = modeltest::MissingSpectrumROMs({"48.rom", "128-0.rom", "128-1.rom"});
      !missing.empty())
    GTEST_SKIP() << missing;
  std::filesystem::path start;
  const std::vector<rzxtest::Frame> frames = RecordTheProgram(sandbox, start);
  ASSERT_TRUE(rzxtest::Make(start, frames, sandbox.Work() / "good.rzx", "szx", true));
  const std::string query = "--postscript=print('playing', glim.is_playing_recording())";
  const clitest::RunResult before = sandbox.Run({"--noloadconfig", query});
  EXPECT_TRUE(Contains(before.out, "[LUA ] playing\tfalse")) << before.out << before.err;
  const clitest::RunResult loaded = sandbox.Run({"--load", "good.rzx", "--noloadconfig", query});
  EXPECT_TRUE(Contains(loaded.out, "[LUA ] playing\ttrue")) << loaded.out << loaded.err;
}
