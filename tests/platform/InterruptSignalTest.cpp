// The second signal's line, from a process of its own that the test starts:
// it names the outputs still to be written, and no output that a rename has
// put in place, whether it was named directly or through a link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/InterruptSignal.h"
#include "platform/TemporaryFile.h"
#include "support/TestData.h"

namespace {

// Writes `bytes` to `path` as every writer does: through the link, if any,
// into a temporary file renamed into place.
bool WriteThroughTemporary(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  platform::TemporaryFile file;
  if (!file.Create(platform::WriteTarget(path)) || !file.Write(bytes)) return false;
  std::error_code error;
  file.MoveIntoPlace(error);
  return !error;
}

TEST(InterruptSignal, AnOutputLeavesTheSecondSignalsListOnceRenamedIntoPlace) {
  testsupport::TempDir dir;
  std::filesystem::create_symlink("real.gif", dir / "link.gif");
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeEnds[1], STDERR_FILENO);
    platform::CatchInterruptSignals("writer");
    for (const char* name : {"direct.z80", "link.gif", "never.wav"}) platform::ExpectOutput((dir / name).string());
    // An output in place through its own name and through a link, and a
    // file that is no output: only the third output stays on the list.
    const bool written = WriteThroughTemporary(dir / "direct.z80", {1}) &&
                         WriteThroughTemporary(dir / "link.gif", {2}) && WriteThroughTemporary(dir / "other", {3});
    if (!written) _exit(1);
    raise(SIGINT);
    raise(SIGINT);
    _exit(2);
  }
  close(pipeEnds[1]);
  std::string errors;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    errors.append(buffer, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  int state = 0;
  ASSERT_EQ(waitpid(child, &state, 0), child);
  ASSERT_TRUE(WIFEXITED(state));
  EXPECT_EQ(WEXITSTATUS(state), 128 + SIGINT) << errors;
  EXPECT_EQ(errors, "writer: a second SIGINT ended the run at once; not written: " + (dir / "never.wav").string() + "\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.gif"));
  EXPECT_TRUE(std::filesystem::exists(dir / "real.gif"));
}

}  // namespace
