#include "platform/TemporaryFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>

#include "support/TestData.h"

namespace {

std::filesystem::path MakeTemporary(const std::filesystem::path& target) {
  std::filesystem::path temporary;
  const int fd = platform::CreateTemporaryBeside(target, temporary);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  return temporary;
}

}  // namespace

// What a signal handler removes: the temporary files still being written,
// never one already moved into place (its name may belong to a new file by
// then) or one already removed.
TEST(TemporaryFile, OnlyTheFilesStillInProgressAreRemovedOnAnInterrupt) {
  testsupport::TempDir dir;
  const std::filesystem::path done = MakeTemporary(dir.Path() / "done.bin");
  const std::filesystem::path dropped = MakeTemporary(dir.Path() / "dropped.bin");
  const std::filesystem::path open1 = MakeTemporary(dir.Path() / "open1.bin");
  const std::filesystem::path open2 = MakeTemporary(dir.Path() / "open2.bin");
  std::error_code error;
  platform::MoveTemporaryIntoPlace(done, dir.Path() / "done.bin", error);
  ASSERT_FALSE(error) << error.message();
  platform::RemoveTemporary(dropped);
  // A file of a name the list once held, made by someone else.
  testsupport::WriteAll(done, {1, 2, 3});

  platform::RemoveTemporariesInProgress();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "done.bin"));
  EXPECT_TRUE(std::filesystem::exists(done));
  EXPECT_FALSE(std::filesystem::exists(open1));
  EXPECT_FALSE(std::filesystem::exists(open2));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}
