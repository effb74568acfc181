#include "screensaver/SaverInstanceLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/TestData.h"
#include "support/WaitingWriter.h"

namespace {

// Whether anyone holds the file's lock: an exclusive lock cannot be had.
bool SomeoneHolds(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// Every instance holds the mark at once, and it shows that one runs until
// the last has ended.
TEST(SaverInstanceLock, EveryInstanceHoldsTheMarkAndItShowsWhileOneRuns) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir / "glimmerbox2.lock";
  auto first = std::make_unique<SaverInstanceLock>(file);
  auto second = std::make_unique<SaverInstanceLock>(file);
  EXPECT_TRUE(first->IsHeld());
  EXPECT_TRUE(second->IsHeld());
  EXPECT_TRUE(SomeoneHolds(file));
  first.reset();
  EXPECT_TRUE(SomeoneHolds(file));
  second.reset();
  EXPECT_FALSE(SomeoneHolds(file));
  // A folder that cannot hold the file: no mark, and nothing else happens.
  EXPECT_FALSE(SaverInstanceLock(dir / "missing" / "glimmerbox2.lock").IsHeld());
}

// A pipe (with a program waiting to write to it) or a folder in the lock
// file's place is refused unopened, with the reason.
TEST(SaverInstanceLock, APipeOrAFolderInItsPlaceIsRefusedUnopened) {
  testsupport::TempDir dir;
  testsupport::WaitingWriter writer(dir / "pipe.lock");
  ASSERT_TRUE(writer.Ready());
  const SaverInstanceLock pipe(dir / "pipe.lock");
  EXPECT_FALSE(pipe.IsHeld());
  EXPECT_EQ(pipe.Refusal(), "is not a regular file");
  EXPECT_FALSE(writer.WasOpened());
  std::string end;
  EXPECT_EQ(writer.Collect(end), "hi\n");
  std::filesystem::create_directory(dir / "folder.lock");
  const SaverInstanceLock folder(dir / "folder.lock");
  EXPECT_FALSE(folder.IsHeld());
  EXPECT_EQ(folder.Refusal(), "is a folder");
  // A file that cannot be made is no refusal.
  EXPECT_EQ(SaverInstanceLock(dir / "missing" / "glimmerbox2.lock").Refusal(), "");
}

TEST(SaverInstanceLock, TheLockFileLivesInTheRuntimeFolder) {
  testsupport::TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  EXPECT_EQ(SaverInstanceLock::DefaultPath(), dir / "glimmerbox2.lock");
  if (saved) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
