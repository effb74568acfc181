// glimcli with cartridge images: --listmdrvcart prints the catalogue of the
// cartridge the load put into Microdrive 1, --listbasic lists the programs on
// it, and missing units, missing cartridges and damaged images fail the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

class GlimcliMicrodrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  }

  // Copies a shared cartridge into the work folder, for a run whose
  // Interface 1 reads it. What is missing of the two (the cartridge, the
  // Interface 1's ROM), as the reason to skip; empty when both are there.
  std::string Copy(const std::string& name) {
    const std::string relative = "testdata/media/mdr/" + name;
    std::string missing = modeltest::MissingMaterial({relative}, {"if1-2.rom"});
    if (missing.empty()) std::filesystem::copy_file(testsupport::SharedFile(relative), sandbox_.Work() / name);
    return missing;
  }

  RunResult Run(const std::string& file, const std::string& lister) {
    return sandbox_.Run({"--machine", "48k", "--load", file, lister, "--quiet", "--noloadconfig"});
  }

  Sandbox sandbox_;
};

TEST_F(GlimcliMicrodrive, ListsTheCatalogueOfTheLoadedCartridge) {
  if (const std::string missing = Copy("success.mdr"); !missing.empty()) GTEST_SKIP() << missing;
  const RunResult run = Run("success.mdr", "--listmdrvcart");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Cartridge name: Success, contains 1 files.\n"
            "Filename: Success      Type: Program      Size:     36  Autorun LINE: 10     Load Address: n/a\n");
}

TEST_F(GlimcliMicrodrive, CatalogueShowsLoadAddressesAndMissingAutostarts) {
  if (const std::string missing = Copy("demo.mdr"); !missing.empty()) GTEST_SKIP() << missing;
  const RunResult run = Run("demo.mdr", "--listmdrvcart");
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* line :
       {"Cartridge name: INTRO2, contains 11 files.\n",
        "Filename: P server     Type: Program      Size:    640  Autorun LINE: n/a    Load Address: n/a\n",
        "Filename: cat code     Type: Bytes        Size:    994  Autorun LINE: n/a    Load Address: 28000\n",
        "Filename: Database     Type: <FileType #211> Size:  54029  Autorun LINE: n/a    Load Address: n/a\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
}

TEST_F(GlimcliMicrodrive, ListBasicListsTheProgramOnTheCartridge) {
  if (const std::string missing = Copy("success.mdr"); !missing.empty()) GTEST_SKIP() << missing;
  const RunResult run = Run("success.mdr", "--listbasic");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("--- START OF MICRODRIVE CART 'Success' IN UNIT 1 ---\n"
                         "--- PROGRAM FILE 'Success' AUTOSTART LINE 10 ---\n"
                         "  10 PRINT \"Congraturation! You sucsess!\"\n"
                         "--- END OF MICRODRIVE CART 'Success' IN UNIT 1 ---\n"),
            std::string::npos)
      << run.out;
}

TEST_F(GlimcliMicrodrive, MissingUnitsCartridgesAndBadImagesFail) {
  if (const std::string missing = Copy("success.mdr"); !missing.empty()) GTEST_SKIP() << missing;
  // The load attaches an Interface 1 with one unit: unit 0 and unit 2 are none.
  for (const char* option : {"--listmdrvcart=0", "--listmdrvcart=2"}) {
    SCOPED_TRACE(option);
    const RunResult run =
        sandbox_.Run({"--machine", "48k", "--load", "success.mdr", option, "--noloadconfig"});
    EXPECT_EQ(run.status, 1);
    const std::string expected = std::string("No Microdrive unit: #") + (option[15] == '0' ? "0" : "2");
    EXPECT_NE((run.out + run.err).find(expected), std::string::npos) << run.out << run.err;
  }
  // A file shorter than one sector is refused and nothing is listed.
  testsupport::WriteAll(sandbox_.Work() / "short.mdr", std::vector<std::uint8_t>(542, 0));
  const RunResult run = Run("short.mdr", "--listmdrvcart");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("Cartridge name"), std::string::npos) << run.out;
}

}  // namespace
