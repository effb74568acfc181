#include "support/WaitingWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

// Generous: a loaded machine may take long to schedule the writer.
constexpr int kReadBoundMs = 60000;

// Whether process `pid` sleeps in an open(): the writer waiting for a reader.
// Where the system call cannot be read (a kernel without it, or a process
// that may not look), a sleeping writer is taken to sleep there.
bool SleepsInOpen(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream syscall(proc + "/syscall");
  long number = -1;
  if (syscall >> number && number != SYS_openat) return false;
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the name, which is in parentheses and may hold blanks.
  const std::size_t name = text.rfind(')');
  return name != std::string::npos && text.compare(name, 3, ") S") == 0;
}

std::string EndText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

WaitingWriter::WaitingWriter(std::filesystem::path pipe) : pipe_(std::move(pipe)) {
  if (::mkfifo(pipe_.c_str(), 0600) != 0) return;
  // The watch comes first: the writer's own open completes only once a
  // reader has opened the pipe, so every open it reports is a reader's.
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) return;
  if (::inotify_add_watch(watch_, pipe_.c_str(), IN_OPEN) < 0) {
    ::close(watch_);
    watch_ = -1;
    return;
  }
  const std::string path = pipe_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls after fork in a threaded program; the
    // default SIGPIPE ends the writer when the pipe has no reader.
    ::signal(SIGPIPE, SIG_DFL);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(2);
    const ssize_t written = ::write(fd, "hi\n", 3);
    ::_exit(written == 3 ? 0 : 1);
  }
  // The reader under test meets the writer waiting, as a user's would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pid_ > 0 && !SleepsInOpen(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

WaitingWriter::~WaitingWriter() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (watch_ >= 0) ::close(watch_);
}

bool WaitingWriter::WasOpened() {
  if (watch_ < 0) return false;
  alignas(inotify_event) char events[4096];
  bool opened = false;
  for (;;) {
    const ssize_t got = ::read(watch_, events, sizeof events);
    if (got <= 0) break;
    opened = true;
  }
  return opened;
}

std::string WaitingWriter::Collect(std::string& end) {
  end.clear();
  std::string text;
  if (pid_ <= 0) return text;
  // Without O_NONBLOCK the open would wait for ever on a writer already gone.
  const int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // The pipe ends (a read of 0) once the writer has closed it, or at once
    // when no writer is there any more; until the writer has written, a
    // read finds nothing yet.
    for (;;) {
      char buffer[64];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, kReadBoundMs) == 0) break;
    }
    ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  end = EndText(status);
  return text;
}

}  // namespace testsupport
