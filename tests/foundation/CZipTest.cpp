#include "foundation/CZip.h"

#include <gtest/gtest.h>

#include "FixtureTools.h"
#include "support/TestData.h"

namespace {

TEST(CZip, IsZipFileLooksAtTheExtensionInAnyCase) {
  EXPECT_TRUE(CZip::IsZipFile("/games/set.zip"));
  EXPECT_TRUE(CZip::IsZipFile("SET.ZIP"));
  EXPECT_TRUE(CZip::IsZipFile("/a.b/set.Zip"));
  EXPECT_FALSE(CZip::IsZipFile("/games/set.zip.tap"));
  EXPECT_FALSE(CZip::IsZipFile("/games/zip"));
  EXPECT_FALSE(CZip::IsZipFile("/games/.zip"));  // a hidden file's name, no extension
}

TEST(CZip, UnopenedArchiveReportsAParameterError) {
  CZip zip("/nonexistent/set.zip");
  EXPECT_EQ(zip.handle, nullptr);
  EXPECT_TRUE(zip.archivePath.empty());
  zip.name = "left over";
  EXPECT_EQ(zip.ReadCurrentFileInfo(), UNZ_PARAMERROR);
  EXPECT_TRUE(zip.name.empty());
}

TEST(CZip, ReadsTheDirectoryInOrderWithNamesAsStored) {
  GLIM_REQUIRE_TOOL("python3");
  testsupport::TempDir dir;
  ASSERT_TRUE(fixtures::MakeZipFixtures(dir.Path()));
  CZip zip(dir / "set.zip");
  ASSERT_NE(zip.handle, nullptr);
  EXPECT_EQ(zip.archivePath, dir / "set.zip");
  std::vector<std::pair<std::string, std::uint64_t>> members;
  for (int step = unzGoToFirstFile(zip.handle); step == UNZ_OK; step = unzGoToNextFile(zip.handle)) {
    ASSERT_EQ(zip.ReadCurrentFileInfo(), UNZ_OK);
    members.emplace_back(zip.name, zip.info.uncompressed_size);
  }
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"readme.txt", 22}, {"dir/sub/game.tap", 28}, {"dir\\win.tap", 23}, {"dir//double.tap", 27},
      {"lower.tap", 21},  {"caf\u00e9.tap", 21},     {"big.tap", 40000},
  };
  EXPECT_EQ(members, expected);
  zip.Close();
  EXPECT_EQ(zip.handle, nullptr);
  EXPECT_TRUE(zip.archivePath.empty());
  zip.Close();  // a second close is harmless
}

}  // namespace
