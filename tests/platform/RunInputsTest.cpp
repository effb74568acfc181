#include "platform/RunInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/TemporaryFile.h"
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

// What an output of the run writes: a whole new file put in place.
void WriteAsOutput(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  platform::TemporaryFile file;
  ASSERT_TRUE(file.Create(platform::WriteTarget(path)));
  ASSERT_TRUE(file.Write(bytes));
  std::error_code error;
  file.MoveIntoPlace(error);
  ASSERT_FALSE(error) << error.message();
}

// Inputs are what the user had before the run. A path that names no file
// was not read; a file an output of the run put in place is the run's own,
// also when it is read back, through any name, until something else changes
// it. A note, once made, stays. A file the program keeps and writes itself
// is noted whatever the path names.
TEST(RunInputs, OnlyWhatTheUserHadIsNotedAsAnInput) {
  testsupport::TempDir dir;
  using Step = std::function<void(const std::filesystem::path&)>;
  const Step user = [](const std::filesystem::path& path) { testsupport::WriteAll(path, {1, 2, 3}); };
  const Step run = [](const std::filesystem::path& path) { WriteAsOutput(path, {4, 5}); };
  const Step nothing = [](const std::filesystem::path&) {};
  const Step read = [](const std::filesystem::path& path) { platform::NoteRunInput(path); };
  const Step readByLink = [](const std::filesystem::path& path) {
    std::filesystem::path link = path;
    link += ".lnk";
    std::filesystem::create_symlink(path.filename(), link);
    platform::NoteRunInput(link);
  };
  const Step kept = [](const std::filesystem::path& path) { platform::NoteKeptFile(path); };
  const struct {
    const char* name;
    Step before, note, after;
    bool input;
  } cases[] = {
      {"a file the user had", user, read, nothing, true},
      {"a missing file, made later", nothing, read, user, false},
      {"a file the run wrote", run, read, nothing, false},
      {"a file the run wrote, read through a link", run, readByLink, nothing, false},
      {"a file the user had, replaced by the run", [&](const auto& p) {
         user(p);
         run(p);
       }, read, nothing, false},
      {"a file the run wrote, then changed in place by another", [&](const auto& p) {
         run(p);
         user(p);
       }, read,
       nothing, true},
      {"a file the user had, read, then replaced by the run", user, read, run, true},
      {"a file the program keeps, missing yet", nothing, kept, user, true},
      {"a file the program keeps, written by the run", run, kept, nothing, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.Path() / ("file" + std::to_string(index++) + ".bin");
    c.before(path);
    c.note(path);
    c.after(path);
    EXPECT_EQ(platform::FindRunInput(path).empty(), !c.input);
  }
}

}  // namespace
