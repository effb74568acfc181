#include "screensaver/SaverInstanceLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "support/TestData.h"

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
