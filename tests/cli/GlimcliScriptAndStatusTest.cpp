// glimcli as a script writer and a user meet it: every shipped snippet runs,
// --quiet drops information only, the globals hex, print and tprint are there
// in every road, a timeout says it stopped the script, runs that ask for an
// output or a missing snippet get honest statuses, the log names only the
// machine that runs, an unsupported snapshot names its machine, --help
// works, and the progress line shows on a terminal only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scripting/glim/GlimFunctions.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/tape/TapeFixtures.h"
#include "tests/models/TestMaterial.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

bool OutputHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void WriteScriptText(const std::filesystem::path& path, const std::string& text) {
  testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

class GlimcliScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  }
  std::filesystem::path Work(const std::string& name) const { return sandbox_.Work() / name; }
  Sandbox sandbox_;
};

// Every snippet the program ships runs without an error on a 48K.
class ShippedSnippet : public ::testing::TestWithParam<int> {};

TEST_P(ShippedSnippet, RunsWithoutAnError) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const int number = GetParam();
  const RunResult run = sandbox.Run({"--machine", "48k", "--snippet", std::to_string(number), "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(OutputHas(run.out, "Running snippet #" + std::to_string(number) + ": ")) << run.out;
  EXPECT_FALSE(OutputHas(run.out + run.err, "Error while executing snippet")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EveryOne, ShippedSnippet, ::testing::Range(1, 11));

// --quiet drops information (level 0: the machine being created, what a
// script prints, info messages) and nothing else: warnings, errors and
// success lines, such as a written snapshot, are still printed.
TEST_F(GlimcliScripts, QuietDropsInformationOnly) {
  WriteScriptText(Work("hello.lua"), "print('hello from the script')\n");
  const std::string messages =
      "for _, style in ipairs({'info', 'warning', 'error', 'success'}) do "
      "glim.add_message_for_user('message ' .. style, glim.msg_type[style]) "
      "glim.log('[TEST] log ' .. style, glim.msg_type[style]) end";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    std::vector<std::string> arguments{"--machine", "48k", "hello.lua", "--postscript", messages, "--timeout", "1",
                                       "--save", "q.z80", "--noloadconfig"};
    if (quiet) arguments.push_back("--quiet");
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string all = run.out + run.err;
    EXPECT_EQ(OutputHas(all, "[LUA ] hello from the script\n"), !quiet) << all;
    EXPECT_EQ(OutputHas(all, "[CLI ] Running ZX Spectrum 48k\n"), !quiet) << all;
    EXPECT_EQ(OutputHas(all, "[USER] message info\n"), !quiet) << all;
    EXPECT_EQ(OutputHas(all, "[TEST] log info\n"), !quiet) << all;
    for (const char* style : {"warning", "error", "success"}) {
      EXPECT_TRUE(OutputHas(all, std::string("[USER] message ") + style + "\n")) << style << all;
      EXPECT_TRUE(OutputHas(all, std::string("[TEST] log ") + style + "\n")) << style << all;
    }
    EXPECT_TRUE(OutputHas(run.out, "[SNPW] Successfully written snapshot to: ")) << run.out;
  }
}

// glimcli's globals: hex is glim.hex in every road a script takes (script
// file, --prescript, --postscript), beside print and tprint.
TEST_F(GlimcliScripts, TheHexGlobalIsGlimHexInEveryRoad) {
  const std::string probe = "print('hex', hex == glim.hex, hex and hex(255)) tprint({t = 1})";
  WriteScriptText(Work("probe.lua"), probe);
  const std::vector<std::vector<std::string>> roads = {
      {"probe.lua"}, {"--prescript", probe}, {"--postscript", probe}};
  for (const std::vector<std::string>& road : roads) {
    SCOPED_TRACE(road.front());
    std::vector<std::string> arguments{"--machine", "48k", "--noloadconfig"};
    arguments.insert(arguments.end(), road.begin(), road.end());
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(OutputHas(run.out, "[LUA ] hex\ttrue\t$FF\n")) << run.out << run.err;
    EXPECT_TRUE(OutputHas(run.out, "[LUA ] t: 1\n")) << run.out;
  }
}

// A script cut off by --timeout is reported as stopped, not as completed.
TEST_F(GlimcliScripts, ATimeoutSaysItStoppedTheScript) {
  WriteScriptText(Work("forever.lua"), "glim.throttle(false)\nwhile true do glim.sleep() end\n");
  const RunResult run = sandbox_.Run({"--machine", "48k", "forever.lua", "--timeout", "2", "--noloadconfig"});
  EXPECT_TRUE(OutputHas(run.err, "[CLI ] The script was stopped by the timeout after 100 frames (02s).\n")) << run.err;
  EXPECT_FALSE(OutputHas(run.out + run.err, "Script has completed.")) << run.out;

  WriteScriptText(Work("short.lua"), "glim.sleep()\n");
  const RunResult done = sandbox_.Run({"--machine", "48k", "short.lua", "--timeout", "2", "--noloadconfig"});
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_TRUE(OutputHas(done.out, "[CLI ] Script has completed.\n")) << done.out;
}

// An output is made of a run that something else asks for: with --machine
// the start-up run writes it; alone it is nothing to do, and nothing is written.
TEST_F(GlimcliScripts, AnOutputNeedsARunOfItsOwn) {
  const RunResult run = sandbox_.Run({"--machine", "48k", "--timeout", "1", "--savegif=x.gif", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(OutputHas(run.out, "--listlua")) << run.out;
  EXPECT_EQ(clitest::ReadText(Work("x.gif")).substr(0, 6), "GIF89a") << run.out;

  const RunResult alone = sandbox_.Run({"--timeout", "1", "--savegif=y.gif", "--noloadconfig"});
  EXPECT_EQ(alone.status, 0) << alone.out << alone.err;
  EXPECT_TRUE(OutputHas(alone.out, "--listlua")) << alone.out;
  EXPECT_FALSE(std::filesystem::exists(Work("y.gif")));
}

// The log names the machine that runs: a 128K snapshot loaded without
// --machine runs on a 128K, and no 48K is announced first.
TEST_F(GlimcliScripts, TheLogNamesOnlyTheMachineThatRuns) {
  const char* const fixture = "testdata/snapshot/szx/fuse-autoload/tape_128.szx";
  std::vector<std::string> roms = modeltest::k128ROMFiles;
  roms.insert(roms.end(), modeltest::kPlus2ROMFiles.begin(), modeltest::kPlus2ROMFiles.end());
  if (const std::string missing =
          modeltest::Reasons({modeltest::MissingMaterial({fixture}), modeltest::MissingSpectrumROMs(roms)});
      !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path snapshot = testsupport::SharedFile(fixture);
  const RunResult run = sandbox_.Run({snapshot.string(), "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(OutputHas(run.out, "Creating ZX Spectrum 48k")) << run.out;
  EXPECT_TRUE(OutputHas(run.out, "[CLI ] Running ZX Spectrum 128\n")) << run.out;

  const RunResult plain = sandbox_.Run({"--machine", "plus2", "--noloadconfig"});
  EXPECT_TRUE(OutputHas(plain.out, "[CLI ] Creating ZX Spectrum +2\n")) << plain.out;
}

// A snapshot of a machine this program does not emulate fails, naming it.
TEST_F(GlimcliScripts, AnUnsupportedSnapshotNamesItsMachine) {
  GLIM_REQUIRE_SHARED_FILE(snapshot, "testdata/snapshot/szx/fuse-autoload/tape_scorpion.szx");
  const RunResult run = sandbox_.Run({snapshot.string(), "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(OutputHas(run.err, "Scorpion ZS 256 snapshots are not supported")) << run.err;
}

TEST(GlimcliHelp, TheLongFormWorksAsTheShortOne) {
  Sandbox sandbox;
  const RunResult shortForm = sandbox.Run({"-?"});
  const RunResult longForm = sandbox.Run({"--help"});
  EXPECT_EQ(shortForm.status, 0);
  EXPECT_EQ(longForm.status, 0);
  EXPECT_TRUE(OutputHas(longForm.out, "Machine names recognised by --machine")) << longForm.out;
  EXPECT_EQ(longForm.out, shortForm.out);
}

// On a terminal (script(1) gives the run one) a run longer than two seconds
// shows how far it has come and erases the line at the end; written to a
// file, the same run shows nothing of it. The script sleeps for 2.6 real
// seconds while the machine runs at its normal speed.
TEST_F(GlimcliScripts, ALongRunShowsProgressOnATerminalOnly) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  WriteScriptText(Work("wait.lua"), "glim.sleep(2.6)\n");
  const std::vector<std::string> arguments{"--machine", "48k", "--timeout", "10", "--noloadconfig",
                                           Work("wait.lua").string()};
  std::string command = GLIMCLI_PATH;
  for (const std::string& argument : arguments) command += " " + argument;
  Sandbox terminal;
  terminal.SetProgram("/usr/bin/script");
  const RunResult run = terminal.Run({"-qefc", command, "/dev/null"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string shown = "% of --timeout\x1b[K";
  const std::size_t last = run.out.rfind(shown);
  ASSERT_NE(last, std::string::npos) << run.out;
  EXPECT_TRUE(OutputHas(run.out, "\rEmulated ")) << run.out;
  // The line is erased after its last drawing, before the run ends.
  EXPECT_NE(run.out.find("\r\x1b[K", last + shown.size()), std::string::npos) << run.out;

  const RunResult file = sandbox_.Run(arguments);
  EXPECT_EQ(file.status, 0) << file.out;
  EXPECT_FALSE(OutputHas(file.out, "of --timeout")) << file.out;
  EXPECT_FALSE(OutputHas(file.out, "\x1b[")) << file.out;
}

}  // namespace

