// What glimcli refuses before a run begins (an output it could not write, a
// tape the machine cannot read, a folder that is not there), and where its
// text goes: problems on standard error, only what was asked for on
// standard output, no progress fragments in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/tape/TapeFixtures.h"

namespace refusaltest {

using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

class GlimcliBeforeTheRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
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

// A GIF whose folder is gone by the time its file is made (a script
// removed it) names the missing folder, as the check before the run does.
TEST_F(GlimcliBeforeTheRun, AGIFWhoseFolderWentDuringTheRunNamesTheFolder) {
  const struct {
    const char* option;
    const char* line;
  } cases[] = {
      {"--makegif", "Unable to record GIF: the file \"gone/x.gif\" could not be written (the folder \"gone\" does "
                    "not exist)"},
      {"--savegif", "Unable to save GIF screenshot: the file \"gone/x.gif\" could not be written (the folder "
                    "\"gone\" does not exist)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::filesystem::create_directory(sandbox_.Work() / "gone");
    const RunResult run = sandbox_.Run({"--machine", "48k", "--noloadconfig", "--timeout", "1", c.option,
                                        "gone/x.gif", "--prescript", "assert(os.remove('gone'))"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.line)) << run.err;
  }
}

// No output of a run replaces a file the run loaded or a script it runs,
// whether the command line or a script asks for it; the one exception is a
// snapshot saved back over the snapshot file that was loaded. A refused
// output fails the run with the reason and leaves the file as it was.
TEST_F(GlimcliBeforeTheRun, NoOutputReplacesAnInputOfTheRun) {
  const RunResult made = sandbox_.Run({"--machine", "48k", "--save", "in.szx", "--noloadconfig"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::filesystem::copy_file(sandbox_.Work() / "in.szx", sandbox_.Work() / "other.szx");
  const std::string refused = "is an input of this run and is never replaced by an output";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;     // s.lua, run by the arguments when not empty
    std::string protect;    // a file that must stay as it was ("" when it may change)
    int status;
  } cases[] = {
      {"--save over the loaded snapshot", {"--load", "in.szx", "--timeout", "1", "--save", "in.szx"}, "", "", 0},
      {"--save over a snapshot loaded before",
       {"--prescript", "glim.load('other.szx')", "--load", "in.szx", "--save", "other.szx"}, "", "other.szx", 1},
      {"--savegif over the loaded snapshot", {"--load", "in.szx", "--savegif=in.szx"}, "", "in.szx", 1},
      {"--savegif over the loaded tape", {"--machine", "48k", "--load", "game.tap", "--savegif=game.tap"}, "",
       "game.tap", 1},
      {"--makegif over the loaded tape", {"--machine", "48k", "--load", "game.tap", "--makegif=game.tap"}, "",
       "game.tap", 1},
      {"--recaudio over the running script", {"--machine", "48k", "--load", "s.lua", "--recaudio=s.lua"},
       "glim.sleep()", "s.lua", 1},
      {"glim.save over the loaded snapshot", {"--load", "s.lua"},
       "glim.load('in.szx') print('status', glim.save('in.szx'))", "", 0},
      {"glim.save over the running script", {"--load", "s.lua"}, "print('status', glim.save('s.lua'))", "s.lua", 1},
      {"glim.save_gif over the running script", {"--load", "s.lua"}, "print('status', glim.save_gif('s.lua'))",
       "s.lua", 1},
      {"glim.start_recording_gif over a loaded tape", {"--load", "s.lua"},
       "glim.load('game.tap') print('status', glim.start_recording_gif('game.tap'))", "game.tap", 1},
      {"glim.start_recording_audio over the running script", {"--load", "s.lua"},
       "print('status', glim.start_recording_audio('s.lua'))", "s.lua", 1},
      {"glim.save_screen_as_text over the running script", {"--load", "s.lua"},
       "print('status', glim.save_screen_as_text('s.lua'))", "s.lua", 1},
      {"glim.disassemble over the running script", {"--load", "s.lua"},
       "print('status', glim.disassemble('s.lua', 0, 16))", "s.lua", 1},
      {"glim.save_rzx_recording over the running script", {"--load", "s.lua"},
       "print('status', glim.save_rzx_recording('s.lua'))", "s.lua", 1},
      {"glim.save_gif over a script run by dofile", {"--load", "s.lua"},
       "glim.dofile('lib.lua') print('status', glim.save_gif('lib.lua'))", "lib.lua", 1},
      {"a --postscript's output over the loaded tape", {"--machine", "48k", "--load", "game.tap", "--postscript",
       "print('status', glim.save_gif('game.tap'))"}, "", "game.tap", 1},
  };
  testsupport::WriteAll(sandbox_.Work() / "lib.lua", std::vector<std::uint8_t>{'x', '=', '1', '\n'});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.script.empty())
      testsupport::WriteAll(sandbox_.Work() / "s.lua", std::vector<std::uint8_t>(c.script.begin(), c.script.end()));
    const std::string before = c.protect.empty() ? "" : clitest::ReadText(sandbox_.Work() / c.protect);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--noloadconfig");
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Contains(run.err, refused), c.status != 0) << run.err;
    if (!c.protect.empty()) {
      EXPECT_EQ(clitest::ReadText(sandbox_.Work() / c.protect), before) << c.protect;
    }
    // A script sees the refusal as the status prohibited.
    std::string scripts = c.script;
    for (const std::string& argument : c.arguments) scripts += argument;
    if (Contains(scripts, "print('status'")) {
      EXPECT_TRUE(Contains(run.out, c.status == 0 ? "[LUA ] status\t0\n" : "[LUA ] status\t32\n")) << run.out;
    }
  }
}

// A line that quotes a path too long for the console keeps the cause that
// follows the path: the console shortens the path in its middle. Each
// output, the command line's and a script's, and a load, with a path in a
// folder whose 2100-byte name is too long to exist and with a 4096-byte path.
TEST_F(GlimcliBeforeTheRun, ALineWithALongPathKeepsItsCause) {
  const std::string inLongFolder = std::string(2100, 'n') + "/x";
  std::string longPath;  // 4096 bytes with a four-byte extension
  while (longPath.size() < 4090) longPath += "./";
  longPath += "xy";
  const std::string missing = "\" does not exist) [";
  const std::string pathTooLong = " (the path is longer than 4095 bytes) [";
  const std::string nameTooLong = " (the name is too long) [";
  const struct {
    const char* option;  // a command-line option, else a glim function
    const char* extension;
    const char* line;  // how the line with the cause starts
    std::string inLongFolderCause;
    std::string longPathCause;
  } cases[] = {
      {"glim.start_recording_audio", ".wav", "[WAVR] Cannot create \"", missing, pathTooLong},
      {"glim.start_recording_gif", ".gif", "[AGIF] Begin: cannot create \"", missing, pathTooLong},
      {"glim.save_gif", ".gif", "[AGIF] Begin: cannot create \"", missing, pathTooLong},
      {"glim.save", ".z80", "[HOST] Unable to save: \"", missing, pathTooLong},
      {"glim.load", ".z80", "[HOST] Unable to load ", nameTooLong, nameTooLong},
      {"--save", ".z80", "[CLI ] Unable to save: the file \"", missing, pathTooLong},
      {"--makegif", ".gif", "[CLI ] Unable to record GIF: the file \"", missing, pathTooLong},
      {"--recaudio", ".wav", "[CLI ] Unable to record audio: the file \"", missing, pathTooLong},
      {"--savegif", ".gif", "[CLI ] Unable to save GIF screenshot: the file \"", missing, pathTooLong},
  };
  for (const auto& c : cases) {
    for (const bool inFolder : {true, false}) {
      const std::string path = (inFolder ? inLongFolder : longPath) + c.extension;
      const std::string& cause = inFolder ? c.inLongFolderCause : c.longPathCause;
      SCOPED_TRACE(std::string(c.option) + (inFolder ? " in a folder whose name is too long" : " on a 4096-byte path"));
      std::vector<std::string> arguments{"--machine", "48k", "--timeout", "0.1", "--noloadconfig"};
      if (c.option[0] == '-') {
        arguments.push_back(std::string(c.option) + "=" + path);
      } else {
        arguments.push_back("--prescript");
        arguments.push_back("print('status', " + std::string(c.option) + "(\"" + path + "\"))");
      }
      const RunResult run = sandbox_.Run(arguments);
      // A script sees the failure in the status its call returns.
      if (c.option[0] == '-') {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
      }
      const std::size_t start = run.err.find(c.line);
      ASSERT_NE(start, std::string::npos) << run.err;
      const std::string line = run.err.substr(start, run.err.find('\n', start) - start);
      EXPECT_TRUE(Contains(line, cause)) << line;
      EXPECT_TRUE(Contains(line, "[...]")) << line;
      // The notice after the cause says the line kept its end.
      const std::string notice = " bytes cut at [...]]";
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), notice.size())), notice) << line;
    }
  }
}

// A Spectrum tape gives a ZX81 nothing to load: the run would wait at a
// blank screen and report success.
TEST_F(GlimcliBeforeTheRun, ATapeTheMachineCannotReadIsRefused) {
  GLIM_REQUIRE_SHARED_FILE(zx81, "roms/zx81.rom");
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
// listing; under --quiet nothing but the problem or the listing appears.
TEST_F(GlimcliBeforeTheRun, ProblemsGoToStandardErrorAndQuietLeavesOnlyWhatWasAskedFor) {
  RunResult run = sandbox_.Run({"--load", "nosuch.tap", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, "Unable to load")) << run.err;

  run = sandbox_.Run({"--machine", "nosuch"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(Contains(run.out, "Unrecognised")) << run.out;
  EXPECT_TRUE(Contains(run.err, "Unrecognised --machine name 'nosuch'")) << run.err;

  // A listing redirected to a file: without --quiet the program's
  // information lines come with it on standard output; with --quiet the
  // file holds the listing alone.
  const RunResult chatty =
      sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--listtape", "--noloadconfig"});
  run = sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--listtape", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("The tape image contains 2 blocks\n", 0), 0u) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End of tape\n") << run.out;
  std::string listing;
  std::size_t informationLines = 0;
  for (std::size_t start = 0; start < chatty.out.size();) {
    const std::size_t end = chatty.out.find('\n', start);
    const std::string line = chatty.out.substr(start, end - start + 1);
    if (line.starts_with("[")) ++informationLines;
    else listing += line;
    start = end == std::string::npos ? chatty.out.size() : end + 1;
  }
  EXPECT_GT(informationLines, 0u) << chatty.out;
  EXPECT_EQ(run.out, listing) << chatty.out;

  // What a script prints is information too.
  const std::string script = "glim.throttle(false)\nglim.sleep(0.2)\nprint('done')\n";
  testsupport::WriteAll(sandbox_.Work() / "wait.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  run = sandbox_.Run({"--load", "wait.lua", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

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
