// The built glimcli run as a separate process: usage, command-line errors,
// the listings and whole runs, each in a sandbox with its own configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleOutput.h"
#include "tests/cli/GlimcliRunner.h"

namespace {

using clitest::Golden;
using clitest::RunResult;
using clitest::Sandbox;

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Nothing to do prints the banner and the usage: no arguments, or only the
// outputs of a run that nothing asks for (--makegif, --savegif, --recaudio,
// with or without --timeout). No file is written.
TEST(GlimcliProgram, NothingToDoPrintsBannerAndUsage) {
  Sandbox sandbox;
  const std::vector<std::string> cases[] = {
      {},
      {"--makegif", "--timeout", "0.2"},
      {"--savegif"},
      {"--savegif", "shot.gif"},
      {"--recaudio", "sound.wav"},
      {"--recaudio"},
      {"--timeout", "3", "--savegif", "x.gif"},
      {"--timeout", "3", "--recaudio=x.wav", "--flashgif", "--quiet", "--noloadconfig"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string joined;
    for (const std::string& word : arguments) joined += word + " ";
    SCOPED_TRACE(joined);
    const RunResult run = sandbox.Run(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(StartsWith(run.out, "Glimmerbox Tool 2.0.0 [")) << run.out;
    EXPECT_NE(run.out.find("]\n\nOptions:\n  --load arg"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-? [ --help ]"), std::string::npos);
    EXPECT_EQ(run.out.find("Machine names recognised by --machine"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work())) << joined;
  }
}

TEST(GlimcliProgram, HelpAddsTheMachineNames) {
  Sandbox sandbox;
  for (const char* option : {"-?", "--help"}) {
    const RunResult run = sandbox.Run({option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_TRUE(StartsWith(run.out, "Glimmerbox Tool ")) << option;
    const std::string names =
        "\n\nMachine names recognised by --machine\n"
        "  16k = ZX Spectrum 16k\n  48k = ZX Spectrum 48k\n  128k = ZX Spectrum 128\n"
        "  plus2 = ZX Spectrum +2\n  plus2a = ZX Spectrum +2A\n  plus3 = ZX Spectrum +3\n"
        "  zx80 = ZX80\n  zx81 = ZX81\n  ace = Jupiter ACE\n\n";
    ASSERT_GE(run.out.size(), names.size());
    EXPECT_EQ(run.out.substr(run.out.size() - names.size()), names) << option;
  }
}

TEST(GlimcliProgram, CommandLineErrorsExitWithTwo) {
  Sandbox sandbox;
  RunResult run = sandbox.Run({"--nosuchoption"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "unrecognised option '--nosuchoption'\nType glimcli -? for help\n");
  EXPECT_EQ(run.out, "");

  run = sandbox.Run({"--machine", "spectrum", "--listsysvars"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(StartsWith(run.err, "Unrecognised --machine name 'spectrum'. Supported machine names are:\n  16k = "))
      << run.err;

  // Checked before the listers that need no machine.
  run = sandbox.Run({"--makegif=a.gif", "--savegif=b.gif", "--listlua"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: --makegif and --savegif are mutually exclusive.\n");
}

// A lister that needs no machine prints its list and ignores the rest of the
// command line without checking it: outputs that clash, a load that would
// fail, a script that would end the run. Only what the option parser itself
// refuses, a machine name it cannot look up and the GIF clash come first.
TEST(GlimcliProgram, ListersIgnoreEveryOtherOption) {
  Sandbox sandbox;
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the start of the standard output
    std::string err;  // the start of the standard error
  } cases[] = {
      {{"--listlua", "--save", "x.wav", "--recaudio", "x.wav"}, 0, "Lua extension functions supplied by", ""},
      {{"--listconstants", "--makegif", "same.out", "--recaudio", "same.out"}, 0, "", ""},
      {{"--listdirectives", "--savegif=shot.gif", "--save", "./shot.gif"}, 0, "Assembler Directives: (", ""},
      {{"--listlua", "--load", "missing.z80", "--save", "out.szx", "--postscript", "os.exit(3)"}, 0,
       "Lua extension functions supplied by", ""},
      {{"--listconstants", "--machine", "zx81", "--prescript", "glim.save('pre.sna')", "--recaudio", "--state"}, 0,
       "", ""},
      // Refused before the listers are looked at.
      {{"--listlua", "--nosuchoption"}, 2, "", "unrecognised option '--nosuchoption'"},
      {{"--listlua", "--machine", "spectrum"}, 2, "", "Unrecognised --machine name 'spectrum'."},
      {{"--listdirectives", "--makegif=a.gif", "--savegif=b.gif"}, 2, "",
       "Error: --makegif and --savegif are mutually exclusive."},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& word : c.arguments) joined += word + " ";
    SCOPED_TRACE(joined);
    const RunResult run = sandbox.Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(StartsWith(run.out, c.out)) << run.out;
    if (c.status == 0) {
      EXPECT_FALSE(run.out.empty());
    }
    EXPECT_TRUE(StartsWith(run.err, c.err)) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work())) << joined;
  }
}

TEST(GlimcliProgram, ListConstantsMatchesItsGolden) {
  Sandbox sandbox;
  const RunResult run = sandbox.Run({"--listconstants", "--load", "ignored.tap"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Golden("listconstants.txt"));
}

TEST(GlimcliProgram, ListDirectivesPrintsTheAssemblersDirectives) {
  Sandbox sandbox;
  const RunResult run = sandbox.Run({"--listdirectives"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(StartsWith(run.out, "Assembler Directives: (")) << run.out;
  std::istringstream words(run.out);
  const std::set<std::string> listed{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  for (const char* name : {"ORG", "INCLUDE", "IF", "ENDIF", "MACRO", "REPT", "STRUCT", "INCHEX", "EQU", "=", "SAVESNAP",
                           "SAVETAP", "SAVETAPE", "TAPEINFO", "TAPEPROGNAME", "TAPELOADEREXEC", "EXECUTE",
                           "MEMCOPYMODE", "SETREGISTER", "BREAK"}) {
    EXPECT_TRUE(listed.count(name)) << name << " missing from\n" << run.out;
  }
}

TEST(GlimcliProgram, ListLuaPrintsTheGlimFunctions) {
  Sandbox sandbox;
  const RunResult run = sandbox.Run({"--listlua"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(StartsWith(run.out, "Lua extension functions supplied by Glimmerbox:\n\nFunctions in the glim table: ("))
      << run.out;
}

}  // namespace
