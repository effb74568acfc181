// A recording made by a script in glimcli (start, rollback point, roll back,
// stop, save) is an RZX file that Debian's fuse-emulator-utils read: rzxdump
// lists its blocks, rzxtool extracts its first snapshot for snapdump and
// writes an uncompressed copy, which glimcli then plays to its end, alone
// and as a folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"

namespace {

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The 48K has run its start-up (unthrottled) before the recording begins,
// so its frames read the keyboard.
constexpr const char* kScript = R"(
glim.throttle(false)
glim.sleep(2)
print('start', glim.start_recording_rzx())
glim.sleep(0.3)
print('rollbacks', glim.get_num_rzx_rollbacks())
print('point', glim.add_rzx_rollback())
glim.sleep(0.3)
print('back', glim.rollback_rzx_recording())
glim.sleep(0.3)
print('recording', glim.is_recording_rzx())
print('saved', glim.save_rzx_recording('ours.rzx'))
print('after', glim.is_recording_rzx(), glim.get_num_rzx_rollbacks())
glim.delete_rzx_recording()
print('deleted', glim.get_num_rzx_rollbacks(), glim.save_rzx_recording('none.rzx'))
)";

}  // namespace

TEST(GlimcliRecording, ScriptedRecordingIsReadByOtherToolsAndPlaysBack) {
  clitest::Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << "test material not found: roms/48.rom";
  for (const char* tool : {"rzxdump", "rzxtool", "snapdump"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (fuse-emulator-utils)";
  const std::filesystem::path script = sandbox.Work() / "record.lua";
  const std::string text = kScript;
  testsupport::WriteAll(script, std::vector<std::uint8_t>(text.begin(), text.end()));
  const clitest::RunResult run = sandbox.Run({"--noloadconfig", "--load", script.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* line : {"[LUA ] start\t0", "[LUA ] rollbacks\t1", "[LUA ] point\t0", "[LUA ] back\t0",
                           "[LUA ] recording\ttrue", "[LUA ] saved\t0", "[LUA ] after\tfalse\t3",
                           "[LUA ] deleted\t0\t24"})
    EXPECT_TRUE(Holds(run.out, line)) << line << "\n" << run.out;

  const std::string rzx = (sandbox.Work() / "ours.rzx").string();
  std::string dump;
  ASSERT_TRUE(testsupport::RunTool({"rzxdump", rzx}, dump)) << dump;
  for (const char* line : {"Major version: 0", "Minor version: 13", "Creator: `Glimmerbox 2.0.0'",
                           "Found a snapshot block", "Snapshot extension: `szx'", "Found an input recording block"})
    EXPECT_TRUE(Holds(dump, line)) << line << "\n" << dump;
  EXPECT_FALSE(Holds(dump, "Frame count: 0\n")) << dump;

  // The first snapshot is the machine at the first frame's start, just after
  // the ROM's IM 1 interrupt was taken.
  const std::string first = (sandbox.Work() / "first.szx").string();
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"rzxtool", "-e", "0," + first, rzx}, output)) << output;
  std::string state;
  ASSERT_TRUE(testsupport::RunTool({"snapdump", first}, state)) << state;
  for (const char* line : {"machine: Spectrum 48K", "PC:  0x0038", "IFF1:   0", "IM:     1"})
    EXPECT_TRUE(Holds(state, line)) << line << "\n" << state;

  const std::string plain = (sandbox.Work() / "plain.rzx").string();
  ASSERT_TRUE(testsupport::RunTool({"rzxtool", "-u", rzx, plain}, output)) << output;
  ASSERT_TRUE(testsupport::RunTool({"rzxdump", plain}, dump)) << dump;
  EXPECT_FALSE(Holds(dump, "Flags: 2")) << dump;
  for (const std::string& file : {rzx, plain}) {
    const clitest::RunResult played = sandbox.Run({"--noloadconfig", "--load", file, "--playrecording"});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_TRUE(Holds(played.out + played.err, "Recording playback successful")) << played.out << played.err;
  }

  // Both recordings again as a folder, then a pattern that finds none.
  const clitest::RunResult folder = sandbox.Run({"--noloadconfig", "--playrzxfolder", sandbox.Work().string()});
  EXPECT_EQ(folder.status, 0) << folder.out << folder.err;
  EXPECT_TRUE(Holds(folder.out, "Total recordings played: 2\n")) << folder.out;
  const clitest::RunResult none =
      sandbox.Run({"--noloadconfig", "--playrzxfolder", (sandbox.Work() / "zz.*").string()});
  EXPECT_EQ(none.status, 1) << none.out << none.err;
  EXPECT_TRUE(Holds(none.err, " No recordings found in: ")) << none.out << none.err;
}

// A soft reset or a RAM fill is not something a recording can replay (the
// file holds only each frame's port reads and fetch count): while recording
// they are refused and logged, so the saved recording plays to its end. A
// recording starts or goes on from a snapshot file, never from a recording.
TEST(GlimcliRecording, ChangesPlaybackCannotRetraceAreRefusedWhileRecording) {
  clitest::Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << "test material not found: roms/48.rom";
  const std::string text = R"(
glim.throttle(false)
glim.sleep(2)
print('start', glim.start_recording_rzx())
glim.sleep(1)
glim.reset_machine(false)
glim.sleep(0.5)
glim.clear_ram(7)
glim.sleep(0.5)
glim.randomise_ram()
glim.sleep(3)
print('first snapshot', glim.rollback_rzx_recording(1) == glim.status.bad_param)
print('saved', glim.save_rzx_recording('changed.rzx'))
glim.delete_rzx_recording()
glim.clear_ram(7)
print('cleared after', glim.peek(0x8000))
print('from a recording', glim.start_recording_rzx('changed.rzx'), glim.resume_rzx_recording('changed.rzx'))
)";
  testsupport::WriteAll(sandbox.Work() / "record.lua", std::vector<std::uint8_t>(text.begin(), text.end()));
  const clitest::RunResult run = sandbox.Run({"--noloadconfig", "--load", "record.lua"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string all = run.out + run.err;
  for (const char* line : {"[LUA ] start\t0", "[LUA ] first snapshot\ttrue", "[LUA ] saved\t0",
                           "A reset has been prevented: RZX recording is in progress.",
                           "Clearing the RAM has been prevented: RZX recording is in progress.",
                           "Filling the RAM with noise has been prevented: RZX recording is in progress.",
                           "[LUA ] cleared after\t7", "[LUA ] from a recording\t10\t10"})
    EXPECT_TRUE(Holds(all, line)) << line << "\n" << all;

  const clitest::RunResult played = sandbox.Run({"--noloadconfig", "--load", "changed.rzx", "--playrecording"});
  EXPECT_EQ(played.status, 0) << played.out << played.err;
  EXPECT_TRUE(Holds(played.out + played.err, "Recording playback successful")) << played.out << played.err;
}
