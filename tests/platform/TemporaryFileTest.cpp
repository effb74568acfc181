#include "platform/TemporaryFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "support/WaitingWriter.h"

namespace {

using Kind = platform::TemporaryFile::Kind;
using Bytes = std::vector<std::uint8_t>;

// Whether the file system of `folder` has unnamed files (else an unnamed
// temporary file falls back to a named one).
bool HasUnnamedFiles(const std::filesystem::path& folder) {
  platform::TemporaryFile probe;
  return probe.Create(folder / "probe") && probe.Name().empty();
}

// The id of a process that has ended and been collected.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Starts a child that makes a temporary file of `kind` for `target`, writes
// `bytes` to it and waits, holding it open, until it is killed. Returns once
// the file is written.
pid_t StartWriter(const std::filesystem::path& target, Kind kind, const Bytes& bytes) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    platform::TemporaryFile file;
    const char done = file.Create(target, kind) && file.Write(bytes) ? 'y' : 'n';
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 'n';
  const bool told = read(ready[0], &done, 1) == 1;
  close(ready[0]);
  EXPECT_TRUE(told && done == 'y');
  return child;
}

}  // namespace

// A writer killed while it holds its temporary file open: the target keeps
// its old content (or stays absent) and, once the next file is made in that
// folder, by any process, nothing else is there. An unnamed file leaves
// nothing even before that; a named one (a file system without unnamed
// files) is removed by the next writer because its process is gone.
TEST(TemporaryFile, AWriterKilledMidWriteLeavesNoFileBehind) {
  const struct {
    Kind kind;
    bool oldTarget;
  } cases[] = {
      {Kind::unnamed, true},
      {Kind::unnamed, false},
      {Kind::named, true},
      {Kind::named, false},
  };
  // Probed in a folder of its own: the first file made in a folder by this
  // process is the one that removes leftovers there.
  const bool unnamedFiles = HasUnnamedFiles(testsupport::TempDir().Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.kind == Kind::named ? "named" : "unnamed")
                                    << (c.oldTarget ? ", old target" : ", no target"));
    testsupport::TempDir dir;
    const std::filesystem::path target = dir / "game.z80";
    if (c.oldTarget) testsupport::WriteAll(target, {1, 2, 3});
    const std::vector<std::string> before = testsupport::NamesIn(dir.Path());

    const pid_t writer = StartWriter(target, c.kind, Bytes(81920, 0x55));
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int state = 0;
    ASSERT_EQ(waitpid(writer, &state, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(state));

    const bool left = c.kind == Kind::named || !unnamedFiles;
    const std::vector<std::string> killed = testsupport::NamesIn(dir.Path());
    EXPECT_EQ(killed.size(), before.size() + (left ? 1 : 0));
    if (c.oldTarget) {
      EXPECT_EQ(testsupport::ReadAll(target), (Bytes{1, 2, 3}));
    }

    // The next writer in the folder, of another file.
    platform::TemporaryFile next;
    ASSERT_TRUE(next.Create(dir / "other.z80"));
    std::error_code error;
    next.MoveIntoPlace(error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::remove(dir / "other.z80");
    EXPECT_EQ(testsupport::NamesIn(dir.Path()), before);
    if (c.oldTarget) {
      EXPECT_EQ(testsupport::ReadAll(target), (Bytes{1, 2, 3}));
    }
  }
}

// Only a file whose writer is gone is removed: not one whose process still
// runs, nor one whose lock is held (a live writer whose process id means
// nothing here, as in another pid namespace), nor a user's file that merely
// looks like ours.
TEST(TemporaryFile, LeftoversAreRemovedOnlyWhenTheirWriterIsGone) {
  testsupport::TempDir dir;
  const std::string ended = std::to_string(EndedProcess());
  const std::string running = std::to_string(getppid());
  const struct {
    std::string name;
    bool locked;
    bool removed;
  } cases[] = {
      {".glimmerbox-" + ended + "-Ab3dE9.part", false, true},
      {".glimmerbox-" + ended + "-zzzzzz.part", true, false},
      {".glimmerbox-" + running + "-Ab3dE9.part", false, false},
      {".glimmerbox-" + std::to_string(getpid()) + "-Ab3dE9.part", false, false},
      {".glimmerbox-" + ended + "-Ab3dE9.part.bak", false, false},
      {".glimmerbox-" + ended + "-Ab3dE.part", false, false},
      {".glimmerbox-" + ended + "Ab3dE9.part", false, false},
      {".glimmerbox-0-Ab3dE9.part", false, false},
      {".glimmerbox--1-Ab3dE9.part", false, false},
      {".glimmerbox-Ab3dE9.part", false, false},
      {"game.z80.part", false, false},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    testsupport::WriteAll(dir / c.name, {9});
    if (!c.locked) continue;
    const int fd = open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    locks.push_back(fd);
  }
  // A folder named like a leftover is no file of ours either.
  std::filesystem::create_directory(dir / (".glimmerbox-" + ended + "-folder.part"));
  // Nor is a pipe, which is not even opened: that would let in a program
  // waiting to write to it.
  testsupport::WaitingWriter writer(dir / (".glimmerbox-" + ended + "-pipe00.part"));
  ASSERT_TRUE(writer.Ready());

  platform::TemporaryFile file;
  ASSERT_TRUE(file.Create(dir / "game.z80"));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / (".glimmerbox-" + ended + "-folder.part")));
  EXPECT_FALSE(writer.WasOpened()) << "the pipe was opened";
  std::string end;
  EXPECT_EQ(writer.Collect(end), "hi\n");
  EXPECT_EQ(end, "exit 0");
  for (const int fd : locks) close(fd);
}

// While it is written an unnamed file shows in no listing of the folder; a
// named one does, under our name. Either way the target is replaced whole,
// with its own permission bits, and the name goes with the move.
TEST(TemporaryFile, BothKindsReplaceTheTargetWhole) {
  for (const Kind kind : {Kind::unnamed, Kind::named}) {
    SCOPED_TRACE(kind == Kind::named ? "named" : "unnamed");
    testsupport::TempDir dir;
    if (kind == Kind::unnamed && !HasUnnamedFiles(dir.Path())) {
      std::cout << "the file system of " << dir.Path() << " has no unnamed files\n";
      continue;
    }
    const std::filesystem::path target = dir / "game.z80";
    testsupport::WriteAll(target, {1, 2, 3});
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    platform::TemporaryFile file;
    ASSERT_TRUE(file.Create(target, kind));
    ASSERT_TRUE(file.Write(Bytes{4, 5, 6, 7}));
    ASSERT_TRUE(file.WriteAt(1, Bytes{8}));
    const std::vector<std::string> names = testsupport::NamesIn(dir.Path());
    if (kind == Kind::unnamed) {
      EXPECT_TRUE(file.Name().empty());
      EXPECT_EQ(names, std::vector<std::string>{"game.z80"});
    } else {
      const std::string name = file.Name().filename();
      EXPECT_EQ(file.Name().parent_path(), dir.Path());
      EXPECT_EQ(name.rfind(".glimmerbox-" + std::to_string(getpid()) + "-", 0), 0u) << name;
      EXPECT_TRUE(name.ends_with(".part")) << name;
      EXPECT_EQ(names, (std::vector<std::string>{name, "game.z80"}));
    }
    EXPECT_EQ(testsupport::ReadAll(target), (Bytes{1, 2, 3}));

    std::error_code error;
    file.MoveIntoPlace(error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(testsupport::ReadAll(target), (Bytes{4, 8, 6, 7}));
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(testsupport::NamesIn(dir.Path()), std::vector<std::string>{"game.z80"});

    // A move that fails (a folder where the file belongs) discards the file.
    std::filesystem::create_directory(dir / "folder.z80");
    std::filesystem::create_directory(dir / "folder.z80" / "inside");
    ASSERT_TRUE(file.Create(dir / "folder.z80", kind));
    file.MoveIntoPlace(error);
    EXPECT_TRUE(error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(testsupport::NamesIn(dir.Path()), (std::vector<std::string>{"folder.z80", "game.z80"}));
  }
}

// A new file is made only for a name the rename at the end can give it: a
// name of the longest length a file may have works, one byte more or none
// at all fails at once and leaves nothing behind.
TEST(TemporaryFile, ANameTheEndCouldNotGiveFailsAtTheStart) {
  for (const Kind kind : {Kind::unnamed, Kind::named}) {
    SCOPED_TRACE(kind == Kind::named ? "named" : "unnamed");
    testsupport::TempDir dir;
    const std::size_t longest = platform::NameLengthLimit(dir.Path());
    const struct {
      std::filesystem::path target;
      int error;  // 0: made and moved into place
    } cases[] = {
        {dir / std::string(longest, 'n'), 0},
        {dir / std::string(240, 'm'), 0},
        {dir / std::string(longest + 1, 'l'), ENAMETOOLONG},
        {"", ENOENT},
        {dir / "new.z80/", ENOENT},
        // A short name in a path longer than a call takes.
        {[&] {
           std::string dots;
           while (dots.size() < PATH_MAX) dots += "./";
           return dir / (dots + "x");
         }(),
         ENAMETOOLONG},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target.filename().native().size());
      EXPECT_EQ(platform::TargetNameError(c.target), c.error);
      platform::TemporaryFile file;
      errno = 0;
      const bool made = file.Create(c.target, kind);
      EXPECT_EQ(made, c.error == 0);
      if (!made) {
        EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
        continue;
      }
      ASSERT_TRUE(file.Write(Bytes{1, 2}));
      std::error_code error;
      file.MoveIntoPlace(error);
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(testsupport::ReadAll(c.target), (Bytes{1, 2}));
      std::filesystem::remove(c.target);
    }
  }
}

// What a signal handler removes: the named temporary files still being
// written, never one already moved into place (its name may belong to a new
// file by then) or one already removed. Unnamed ones need no removing.
TEST(TemporaryFile, OnlyTheFilesStillInProgressAreRemovedOnAnInterrupt) {
  testsupport::TempDir dir;
  platform::TemporaryFile done, dropped, open1, open2, unnamed;
  ASSERT_TRUE(done.Create(dir / "done.bin", Kind::named));
  ASSERT_TRUE(dropped.Create(dir / "dropped.bin", Kind::named));
  ASSERT_TRUE(open1.Create(dir / "open1.bin", Kind::named));
  ASSERT_TRUE(open2.Create(dir / "open2.bin", Kind::named));
  ASSERT_TRUE(unnamed.Create(dir / "unnamed.bin"));
  const std::filesystem::path doneName = done.Name();
  std::error_code error;
  done.MoveIntoPlace(error);
  ASSERT_FALSE(error) << error.message();
  dropped.Discard();
  // A file of a name the list once held, made by someone else.
  testsupport::WriteAll(doneName, {1, 2, 3});

  platform::RemoveTemporariesInProgress();
  EXPECT_TRUE(std::filesystem::exists(dir / "done.bin"));
  EXPECT_TRUE(std::filesystem::exists(doneName));
  EXPECT_FALSE(std::filesystem::exists(open1.Name()));
  EXPECT_FALSE(std::filesystem::exists(open2.Name()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}
