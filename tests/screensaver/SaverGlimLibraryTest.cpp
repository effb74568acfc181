// The script library's rules that need no running saver: text colours,
// ordinal suffixes, and what glim.LoadSnapshot lets through.
#include "screensaver/SaverGlimLibrary.h"

#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "screensaver/SaverLoadGate.h"
#include "support/TestData.h"

namespace {

TEST(SaverGlimLibrary, TextColoursByHexDigitsAndByName) {
  struct Case {
    const char* text;
    bool known;
    std::uint32_t colour;
  };
  const Case cases[] = {{"#00FF00", true, 0xFF00FF00}, {"#1234567", true, 0xFFFFFF00}, {"#", true, 0xFF000000},
                        {"#12zz", true, 0xFF000012},   {"#abc", true, 0xFF000ABC},     {"Cyan", true, 0xFF49DDFF},
                        {"WHITE", true, 0xFFFFFFFF},   {"purple", false, 0xFFFFFF00},  {"", false, 0xFFFFFF00}};
  for (const Case& c : cases) {
    std::uint32_t colour = 0xFFFFFF00;
    EXPECT_EQ(saverglim::ParseTextColour(c.text, colour), c.known) << c.text;
    EXPECT_EQ(colour, c.colour) << c.text;
  }
}

TEST(SaverGlimLibrary, OrdinalSuffixes) {
  const std::pair<int, const char*> cases[] = {{1, "st"},   {2, "nd"},   {3, "rd"},   {4, "th"},  {11, "th"},
                                               {12, "th"},  {13, "th"},  {22, "nd"},  {101, "st"}, {111, "th"},
                                               {0, "th"},   {-1, "th"},  {-21, "th"}, {1012, "th"}};
  for (const auto& [n, suffix] : cases) EXPECT_STREQ(saverglim::NumberSuffix(n), suffix) << n;
}

void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, text] : members) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Scripts, assembler sources and pokes would run outside the sandbox; files
// outside the archive and Snapshots folders are none of a package's business.
TEST(SaverLoadGate, OnlyLoadableKindsFromInsideTheFolders) {
  testsupport::TempDir dir;
  const std::filesystem::path archive = dir / "archive", snapshots = dir / "Snapshots";
  std::filesystem::create_directories(archive / "games");
  std::filesystem::create_directories(snapshots);
  for (const std::filesystem::path& file :
       {archive / "games" / "a.z80", archive / "b.tap", archive / "run.lua", archive / "prog.asm",
        archive / "cheat.pok", snapshots / "s.sna", dir / "outside.z80", archive / "play.rzx"})
    testsupport::WriteAll(file, {1, 2, 3});
  WriteZip(archive / "mixed.zip", {{"first.lua", "print(1)"}, {"second.sna", "xyz"}});
  WriteZip(archive / "scripts.zip", {{"only.lua", "print(1)"}});
  std::filesystem::create_directory_symlink(dir.Path(), archive / "up");
  const std::vector<std::filesystem::path> folders{archive, snapshots};

  struct Case {
    std::filesystem::path path;
    Status status;
    std::string member;
  };
  const Case cases[] = {{archive / "games" / "a.z80", Status::ok, ""},
                        {archive / "b.tap", Status::ok, ""},
                        {archive / "play.rzx", Status::ok, ""},
                        {snapshots / "s.sna", Status::ok, ""},
                        {archive / "mixed.zip", Status::ok, "second.sna"},
                        {archive / "run.lua", Status::unsupported, ""},
                        {archive / "prog.asm", Status::unsupported, ""},
                        {archive / "cheat.pok", Status::unsupported, ""},
                        {archive / "scripts.zip", Status::unsupported, ""},
                        {std::filesystem::path(archive.string() + "/mixed.zip:first.lua"), Status::unsupported, ""},
                        {dir / "outside.z80", Status::prohibited, ""},
                        {archive / ".." / "outside.z80", Status::prohibited, ""},
                        {archive / "up" / "outside.z80", Status::prohibited, ""},
                        {archive / "missing.z80", Status::not_found, ""},
                        {"", Status::bad_param, ""}};
  for (const Case& c : cases) {
    std::shared_ptr<DataSource> source;
    std::string reason;
    EXPECT_EQ(OpenSaverLoad(c.path.string(), folders, source, reason), c.status) << c.path << ": " << reason;
    if (c.status == Status::ok) {
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->member, c.member) << c.path;
    }
  }
  // Without any folder nothing is let through.
  std::shared_ptr<DataSource> source;
  std::string reason;
  EXPECT_EQ(OpenSaverLoad((archive / "b.tap").string(), {}, source, reason), Status::prohibited);
}

}  // namespace
