// glimcli with a disk image: --load puts it into drive A of the +3 and the
// run ends well.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"

namespace {

using clitest::Contains;

TEST(GlimcliDisk, LoadInsertsTheDiskIntoDriveA) {
  clitest::Sandbox sandbox;
  // The +3 runs on all four of its ROMs, the original ones or the free.
  if (const std::string missing = modeltest::Reasons({modeltest::MissingSpectrumROMs(modeltest::kPlus3ROMFiles),
                                                      modeltest::MissingMaterial({"testdata/media/dsk/testdsk.dsk"})});
      !missing.empty())
    GTEST_SKIP() << missing;
  std::filesystem::copy_file(testsupport::SharedFile("testdata/media/dsk/testdsk.dsk"), sandbox.Work() / "disk.dsk");
  const clitest::RunResult run = sandbox.Run(
      {"--machine", "plus3", "--load", "disk.dsk", "--timeout", "2", "--state", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Disk Inserted: true")) << run.out;
}

}  // namespace
