// What glimcli refuses before a run begins (an output it could not write, a
// tape the machine cannot read, a folder that is not there), and where its
// text goes: problems on standard error, only what was asked for on
// standard output, no progress fragments in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/tape/TapeFixtures.h"

namespace refusaltest {

using clitest::RunResult;
using clitest::Sandbox;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GlimcliBeforeTheRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << "test material not found: roms/48.rom";
    testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
    std::filesystem::create_directory(sandbox_.Work() / "afolder");
    ASSERT_EQ(mkfifo((sandbox_.Work() / "apipe.z80").c_str(), 0600), 0);
  }
  Sandbox sandbox_;
};

// Each would have run for 2000 emulated seconds before failing; each is
// refused before the first frame, so the sound recording never starts.
TEST_F(GlimcliBeforeTheRun, OutputsThatCannotBeWrittenAreRefusedAtOnce) {
  const struct {
    std::vector<std::string> arguments;
    const char* reason;
  } cases[] = {
      {{"--save", "x.xyz"}, "Unable to save: \"x.xyz\" (a ZX Spectrum 48k cannot be saved as .xyz"},
      {{"--save", "x.z81"}, "Unable to save: \"x.z81\" (a ZX Spectrum 48k cannot be saved as .z81)"},
      {{"--save", "nofolder/x.z80"},
       "Unable to save: the file \"nofolder/x.z80\" cannot be written (the folder \"nofolder\" does not exist)"},
      {{"--save", "afolder"}, "Unable to save: \"afolder\" is a folder, not a file"},
      {{"--save", "apipe.z80"}, "Unable to save: \"apipe.z80\" (is not a regular file)"},
      {{"--makegif=nofolder/x.gif"},
       "Unable to record GIF: the file \"nofolder/x.gif\" cannot be written (the folder \"nofolder\" does not exist)"},
      {{"--savegif=afolder"}, "Unable to save GIF screenshot: \"afolder\" is a folder, not a file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"--machine", "48k", "--timeout", "2000", "--recaudio=ran.wav",
                                       "--noloadconfig"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(arguments.back());
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Work() / "ran.wav"));
  }
}

// A Spectrum tape gives a ZX81 nothing to load: the run would wait at a
// blank screen and report success.
TEST_F(GlimcliBeforeTheRun, ATapeTheMachineCannotReadIsRefused) {
  const RunResult run = sandbox_.Run({"--machine", "zx81", "--load", "game.tap", "--timeout", "1", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "it is a ZX Spectrum tape, which a ZX81 cannot read")) << run.err;
  // The same tape on a Spectrum is fine.
  const RunResult spectrum =
      sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--timeout", "1", "--noloadconfig"});
  EXPECT_EQ(spectrum.status, 0) << spectrum.out << spectrum.err;
}

TEST_F(GlimcliBeforeTheRun, AMissingRecordingFolderIsNamedAsMissing) {
  const RunResult run = sandbox_.Run({"--playrzxfolder", "nosuchdir", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "The folder does not exist: nosuchdir")) << run.err;
  EXPECT_FALSE(Contains(run.out, "No recordings found")) << run.out;
}

// Problems go to standard error, so that a listing piped on holds only the
// listing; under --quiet nothing but the problem, the listing or the
// script's own lines appears.
TEST_F(GlimcliBeforeTheRun, ProblemsGoToStandardErrorAndQuietLeavesOnlyWhatWasAskedFor) {
  RunResult run = sandbox_.Run({"--load", "nosuch.tap", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, "Unable to load")) << run.err;

  run = sandbox_.Run({"--machine", "nosuch"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(Contains(run.out, "Unrecognised")) << run.out;
  EXPECT_TRUE(Contains(run.err, "Unrecognised --machine name 'nosuch'")) << run.err;

  run = sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--listtape", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("The tape image contains 2 blocks\n", 0), 0u) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End of tape\n") << run.out;

  const std::string script = "glim.throttle(false)\nglim.sleep(0.2)\nprint('done')\n";
  testsupport::WriteAll(sandbox_.Work() / "wait.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  run = sandbox_.Run({"--load", "wait.lua", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[LUA ] done\n");

  // A tape played to its end has nothing to report under --quiet.
  run = sandbox_.Run(
      {"--machine", "48k", "--load", "game.tap", "--playtape", "--timeout", "60", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

// A tape played into a file: the lines that say how it ended, never the
// fragments a terminal would overwrite.
TEST_F(GlimcliBeforeTheRun, NoProgressFragmentsWhenOutputIsNotATerminal) {
  const RunResult run = sandbox_.Run(
      {"--machine", "48k", "--load", "game.tap", "--playtape", "--timeout", "60", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "The tape has stopped playing at block 2.\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "\r")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Block 1 of 2")) << run.out;
}

}  // namespace refusaltest
