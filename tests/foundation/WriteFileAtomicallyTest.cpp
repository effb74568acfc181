#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/FileUtils.h"
#include "platform/TemporaryFile.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t FileCount(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
  testsupport::TempDir dir;
  const std::filesystem::path target = dir / "out.bin";
  ASSERT_EQ(utils::WriteFileAtomically(target, Bytes{1, 2, 3}), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(target), (Bytes{1, 2, 3}));
  ASSERT_EQ(utils::WriteFileAtomically(target, std::string_view("text")), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(target), (Bytes{'t', 'e', 'x', 't'}));
  ASSERT_EQ(utils::WriteFileAtomically(target, Bytes{}), Status::ok);
  EXPECT_TRUE(testsupport::ReadAll(target).empty());

  EXPECT_EQ(utils::WriteFileAtomically(dir / "none" / "out.bin", Bytes{1}), Status::error_opening_file);
  std::filesystem::create_directories(dir / "folder" / "inside");
  EXPECT_EQ(utils::WriteFileAtomically(dir / "folder", Bytes{1}), Status::error_saving_file);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "inside"));
  EXPECT_EQ(FileCount(dir.Path()), 2u);  // no temporary file left behind
}

// A pipe at the target, or a link to one, is never replaced by a file: the
// write is refused before anything is made, and the pipe stays.
TEST(WriteFileAtomically, APipeAtTheTargetIsRefused) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("pipe", dir / "link");
  for (const char* name : {"pipe", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(utils::WriteFileAtomically(dir / name, Bytes{1, 2}), Status::not_a_file);
    EXPECT_EQ(utils::WriteFailureText(dir / name, Status::not_a_file), "is not a regular file");
  }
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(dir / "pipe")));
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "link")));
  EXPECT_EQ(FileCount(dir.Path()), 2u);  // no temporary file left behind
}

// A write that fails halfway (here: the file-size limit) keeps the good file
// that was there and leaves no partial one.
TEST(WriteFileAtomically, AFailedWriteKeepsTheGoodFile) {
  testsupport::TempDir dir;
  const std::filesystem::path target = dir / "save.z80";
  const Bytes good(100, 0x55);
  testsupport::WriteAll(target, good);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = 50;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status status = utils::WriteFileAtomically(target, Bytes(4096, 0xAA));
    _exit(status == Status::error_saving_file ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(testsupport::ReadAll(target), good);
  EXPECT_EQ(FileCount(dir.Path()), 1u);
}

// A link stays a link and its target gets the content; a replaced file keeps
// its permission bits; a new one gets those of the umask.
TEST(WriteFileAtomically, WritesThroughLinksAndKeepsPermissions) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  testsupport::WriteAll(dir / "real" / "game.z80", Bytes{1});
  std::filesystem::create_symlink("real/game.z80", dir / "link.z80");
  std::filesystem::create_symlink("link.z80", dir / "chain.z80");
  std::filesystem::create_symlink("real/new.z80", dir / "dangling.z80");
  ASSERT_EQ(utils::WriteFileAtomically(dir / "chain.z80", Bytes{2, 2}), Status::ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "chain.z80"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.z80"));
  EXPECT_EQ(testsupport::ReadAll(dir / "real" / "game.z80"), (Bytes{2, 2}));
  ASSERT_EQ(utils::WriteFileAtomically(dir / "dangling.z80", Bytes{3}), Status::ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.z80"));
  EXPECT_EQ(testsupport::ReadAll(dir / "real" / "new.z80"), (Bytes{3}));

  using std::filesystem::perms;
  for (const perms mode : {perms::owner_read | perms::owner_write, perms::owner_all | perms::group_read}) {
    std::filesystem::permissions(dir / "real" / "game.z80", mode);
    ASSERT_EQ(utils::WriteFileAtomically(dir / "real" / "game.z80", Bytes{4}), Status::ok);
    EXPECT_EQ(std::filesystem::status(dir / "real" / "game.z80").permissions(), mode);
  }
  const mode_t mask = umask(027);
  ASSERT_EQ(utils::WriteFileAtomically(dir / "fresh.bin", Bytes{5}), Status::ok);
  umask(mask);
  EXPECT_EQ(std::filesystem::status(dir / "fresh.bin").permissions(),
            perms::owner_read | perms::owner_write | perms::group_read);
  EXPECT_EQ(FileCount(dir / "real"), 2u);  // no temporary file left behind
}

// The temporary name does not grow with the target's, so the longest name a
// folder takes can be written; the user's own "<name>.part" is left alone.
TEST(WriteFileAtomically, AnyValidNameCanBeWrittenAndUserFilesAreLeftAlone) {
  testsupport::TempDir dir;
  std::string longestName(251, 'n');
  longestName += ".z80";
  const std::filesystem::path longest = dir / longestName;
  ASSERT_EQ(utils::WriteFileAtomically(longest, Bytes{1, 2}), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(longest), (Bytes{1, 2}));
  const std::filesystem::path target = dir / "save.z80";
  testsupport::WriteAll(dir / "save.z80.part", Bytes{9});
  ASSERT_EQ(utils::WriteFileAtomically(target, Bytes{7}), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(dir / "save.z80.part"), (Bytes{9}));
  EXPECT_EQ(FileCount(dir.Path()), 3u);

  // The named temporary files of a file system without unnamed ones do not
  // grow with the target's name either, and two for one target are two files.
  platform::TemporaryFile first, second;
  ASSERT_TRUE(first.Create(longest, platform::TemporaryFile::Kind::named));
  ASSERT_TRUE(second.Create(longest, platform::TemporaryFile::Kind::named));
  EXPECT_NE(first.Name(), second.Name());
  ASSERT_TRUE(first.Write(Bytes{3}));
  ASSERT_TRUE(second.Write(Bytes{4, 4}));
  std::error_code error;
  first.MoveIntoPlace(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(testsupport::ReadAll(longest), (Bytes{3}));
  second.MoveIntoPlace(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(testsupport::ReadAll(longest), (Bytes{4, 4}));
  EXPECT_EQ(FileCount(dir.Path()), 3u);
}
