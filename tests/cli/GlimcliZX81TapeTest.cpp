// glimcli loads ZX80 and ZX81 program files as tapes: the tape switches the
// machine to the model it needs, and the tape and BASIC listers show it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"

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
  const Case cases[] = {Case{"simple.p", "[ZX81 Tape]", "  10 PRINT \"THIS IS A 16K ZX81\""},
                        Case{"simple.o", "[ZX80 Tape]", "  10 PRINT \"THIS IS A ZX80\""}};
  std::vector<std::string> files;
  for (const Case& c : cases) files.push_back(std::string("testdata/media/zx81/") + c.file);
  // Each program file switches the machine to its own model.
  if (const std::string missing = modeltest::MissingMaterial(files, {"zx81.rom", "zx80.rom"}); !missing.empty())
    GTEST_SKIP() << missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox sandbox;
    const std::filesystem::path path = testsupport::SharedFile(std::string("testdata/media/zx81/") + c.file);
    testsupport::WriteAll(sandbox.Work() / c.file, testsupport::ReadAll(path));
    const std::vector<RunResult> runs = sandbox.RunAll({{"--load", c.file, "--listtape", "--quiet", "--noloadconfig"},
                                                        {"--load", c.file, "--listbasic", "--quiet", "--noloadconfig"}});
    for (const RunResult& run : runs) EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(runs[0].out, std::string("  1: ") + c.block)) << runs[0].out;
    EXPECT_TRUE(Contains(runs[1].out, c.line)) << runs[1].out;
  }
}

}  // namespace
