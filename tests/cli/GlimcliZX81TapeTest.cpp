// glimcli loads ZX80 and ZX81 program files as tapes: the tape switches the
// machine to the model it needs, and the tape and BASIC listers show it.
#include <gtest/gtest.h>

#include <vector>

#include "cli/GlimcliRunner.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

TEST(GlimcliZX81Tape, ListsProgramFilesOfBothMachines) {
  struct Case {
    const char* file;
    const char* block;
    const char* line;
  };
  for (const Case& c : {Case{"simple.p", "[ZX81 Tape]", "  10 PRINT \"THIS IS A 16K ZX81\""},
                        Case{"simple.o", "[ZX80 Tape]", "  10 PRINT \"THIS IS A ZX80\""}}) {
    SCOPED_TRACE(c.file);
    Sandbox sandbox;
    GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
    GLIM_REQUIRE_SHARED_FILE(path, std::string("testdata/media/zx81/") + c.file);
    testsupport::WriteAll(sandbox.Work() / c.file, testsupport::ReadAll(path));
    const std::vector<RunResult> runs = sandbox.RunAll({{"--load", c.file, "--listtape", "--quiet", "--noloadconfig"},
                                                        {"--load", c.file, "--listbasic", "--quiet", "--noloadconfig"}});
    for (const RunResult& run : runs) EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(runs[0].out, std::string("  1: ") + c.block)) << runs[0].out;
    EXPECT_TRUE(Contains(runs[1].out, c.line)) << runs[1].out;
  }
}

}  // namespace
