#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformText, NamesSplitOnBothSeparators) {
  const struct {
    const char* name;
    const char* file;
    const char* folder;
  } cases[] = {
      {"Roms\\48.rom", "48.rom", "Roms"},
      {"C:\\Games\\Sub/game.tap", "game.tap", "C:\\Games\\Sub"},
      {"/home/me/game.tap", "game.tap", "/home/me"},
      {"game.tap", "game.tap", ""},
      {"dir\\", "", "dir"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FileNamePart(c.name), c.file) << c.name;
    EXPECT_EQ(platform::FolderPart(c.name), c.folder) << c.name;
  }
  EXPECT_EQ(platform::PathFromForeignName("Roms\\Custom\\48.rom"), std::filesystem::path("Roms/Custom/48.rom"));
  EXPECT_EQ(platform::PathFromForeignName("Roms\\Custom\\48.rom").filename(), "48.rom");
}

TEST(PlatformText, Utf8SurvivesThePathRoundTrip) {
  const std::string name = "Spiele/\xC3\x84rger \xE2\x80\x93 \xE6\xB8\xAC.tzx";
  const std::filesystem::path path = platform::Utf8ToPath(name);
  EXPECT_EQ(platform::PathToUtf8(path), name);
  EXPECT_EQ(platform::PathToUtf8(path.filename()), "\xC3\x84rger \xE2\x80\x93 \xE6\xB8\xAC.tzx");
}

TEST(PlatformText, CaseMappingIsAsciiOnly) {
  EXPECT_EQ(platform::ToUpperAscii("print \xA3x \xC3\xA4"), "PRINT \xA3X \xC3\xA4");
  EXPECT_EQ(platform::ToLowerAscii("GAME.TAP \xC3\x84"), "game.tap \xC3\x84");
  EXPECT_TRUE(platform::EqualsIgnoreCaseAscii("ZxSpectrumPlus2A", "zxspectrumplus2a"));
  EXPECT_FALSE(platform::EqualsIgnoreCaseAscii("\xC3\xA4", "\xC3\x84"));
  EXPECT_FALSE(platform::EqualsIgnoreCaseAscii("48k", "48k "));
  EXPECT_FALSE(platform::EqualsIgnoreCaseAscii("@", "`"));  // 0x40 and 0x60 differ by the case bit only
}

}  // namespace
