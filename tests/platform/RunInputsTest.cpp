#include "platform/RunInputs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestData.h"

namespace {

// One file is one file by whatever name leads to it; a path that names no
// file yet is the place a write through it would go.
TEST(RunInputs, NamesThatLeadToOneFileAreTheSameFile) {
  testsupport::TempDir dir;
  const std::filesystem::path game = dir.Path() / "game.szx";
  testsupport::WriteAll(game, {1, 2, 3});
  testsupport::WriteAll(dir.Path() / "other.szx", {1, 2, 3});
  std::filesystem::create_symlink(game, dir.Path() / "link.sna");
  std::filesystem::create_symlink(dir.Path() / "link.sna", dir.Path() / "chain.z80");
  std::filesystem::create_hard_link(game, dir.Path() / "hard.sna");
  std::filesystem::create_directory(dir.Path() / "sub");
  // A link that leads nowhere yet, as the write-ahead log of a database may.
  std::filesystem::create_symlink(dir.Path() / "db-wal", dir.Path() / "pending.wav");
  const struct {
    std::filesystem::path a, b;
    bool same;
  } cases[] = {
      {game, game, true},
      {game, dir.Path() / "link.sna", true},
      {game, dir.Path() / "chain.z80", true},
      {game, dir.Path() / "hard.sna", true},
      {game, dir.Path() / "sub" / ".." / "game.szx", true},
      {game, dir.Path() / "other.szx", false},  // equal bytes, another file
      {dir.Path() / "new.gif", dir.Path() / "sub" / ".." / "new.gif", true},
      {dir.Path() / "new.gif", dir.Path() / "new.wav", false},
      {dir.Path() / "pending.wav", dir.Path() / "db-wal", true},
      {game, dir.Path() / "new.gif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.string() + " / " + c.b.string());
    EXPECT_EQ(platform::SameFile(c.a, c.b), c.same);
    EXPECT_EQ(platform::SameFile(c.b, c.a), c.same);
  }
}

// A noted input is found through any name, also after the current folder
// changed: the note holds where the file was when it was read.
TEST(RunInputs, ANotedInputIsFoundByAnyNameFromAnyFolder) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir.Path() / "rom.bin", {0xF3});
  std::filesystem::create_symlink(dir.Path() / "rom.bin", dir.Path() / "shot.gif");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  platform::NoteRunInput("rom.bin");
  std::filesystem::current_path(before);
  // The note is the path it was read by, made absolute.
  EXPECT_EQ(platform::FindRunInput(dir.Path() / "shot.gif").filename(), "rom.bin");
  EXPECT_FALSE(platform::FindRunInput(dir.Path() / "rom.bin").empty());
  EXPECT_TRUE(platform::FindRunInput(dir.Path() / "unrelated.gif").empty());
  EXPECT_TRUE(platform::FindRunInput("rom.bin").empty());  // another folder's rom.bin
}

}  // namespace
