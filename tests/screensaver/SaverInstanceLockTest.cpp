#include "screensaver/SaverInstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/TestData.h"

namespace {

TEST(SaverInstanceLock, ASecondInstanceIsRefusedUntilTheFirstEnds) {
  testsupport::TempDir dir;
  auto first = std::make_unique<SaverInstanceLock>(dir / "glimmerbox2.lock");
  ASSERT_TRUE(first->IsHeld());
  EXPECT_FALSE(SaverInstanceLock(dir / "glimmerbox2.lock").IsHeld());
  first.reset();
  EXPECT_TRUE(SaverInstanceLock(dir / "glimmerbox2.lock").IsHeld());
  // A folder that cannot hold the file refuses rather than running unguarded.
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
