#include "platform/ShellCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// The groups of the commands running, for the second signal's handler: a
// command with no free slot runs all the same, only out of its reach.
constexpr std::size_t kCommandSlots = 64;
std::array<std::atomic<pid_t>, kCommandSlots> gCommandGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

void NoteCommand(pid_t pid) {
  for (std::atomic<pid_t>& slot : gCommandGroups) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

void ForgetCommand(pid_t pid) {
  for (std::atomic<pid_t>& slot : gCommandGroups) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// The program's group has the terminal on standard input.
bool HasTerminal() { return isatty(STDIN_FILENO) != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Gives the terminal back to the program's group, from a command's group.
// The program is in the background until then, where taking the terminal
// would stop it with SIGTTOU unless that is blocked.
void TakeTerminalBack() {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Sends `signal` to the command's group, or to the command itself should
// the group be gone already.
void SignalCommand(pid_t pid, int signal) {
  if (kill(-pid, signal) != 0 && errno == ESRCH) kill(pid, signal);
}

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A nap of at most `limit` that ends early when the command ends (a pidfd
// becomes readable then; without one, the nap is a plain sleep). A signal
// (a script's alarm) ends it early too, which does no harm.
void NapOnCommand(int pidfd, std::chrono::milliseconds limit) {
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    poll(&watched, 1, static_cast<int>(limit.count()));
    return;
  }
  const timespec pause{0, static_cast<long>(std::chrono::nanoseconds(limit).count())};
  nanosleep(&pause, nullptr);
}

constexpr std::chrono::milliseconds kCommandLook{10};

// Whether a process of the group `group` still runs. What the command
// started and SIGTERM ended lingers as a zombie until the process that
// inherits it collects it, and a signal to a zombie succeeds, so the
// processes' states are read where the system shows them.
bool GroupRuns(pid_t group) {
  if (kill(-group, 0) != 0) return false;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return true;
  bool runs = false;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[sizeof entry->d_name + 16];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) continue;
    text[length] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything but
    // ends at the last parenthesis.
    const char* end = std::strrchr(text, ')');
    char state = 0;
    int parent = 0, processGroup = 0;
    if (end != nullptr && std::sscanf(end + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
        processGroup == group && state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  closedir(processes);
  return runs;
}

}  // namespace

ShellCommand StartShellCommand(const char* command, CommandPipe pipe, bool foreground) {
  ShellCommand started;
  int ends[2] = {-1, -1};
  if (pipe != CommandPipe::none && pipe2(ends, O_CLOEXEC) != 0) return started;
  // The command's end of the pipe, and the program's.
  const int theirs = pipe == CommandPipe::fromCommand ? ends[1] : ends[0];
  const int ours = pipe == CommandPipe::fromCommand ? ends[0] : ends[1];

  SpawnSettings spawn;
  if (pipe != CommandPipe::none)
    posix_spawn_file_actions_adddup2(&spawn.actions_, theirs, pipe == CommandPipe::fromCommand ? 1 : 0);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setpgroup(&spawn.attributes_, 0);
  // The command starts as a shell would start it: no signal blocked, and the
  // ones the program catches or ignores at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attributes_, &none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&spawn.attributes_, &defaults);
  const bool terminal = foreground && HasTerminal();
  if (terminal) posix_spawn_file_actions_addtcsetpgrp_np(&spawn.actions_, STDIN_FILENO);
  posix_spawnattr_setflags(&spawn.attributes_, flags);

  std::fflush(nullptr);
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* const arguments[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  // posix_spawn returns once the command has been started, or has failed to
  // be: the command is in its own group from the start.
  const int failed = posix_spawn(&pid, shell, &spawn.actions_, &spawn.attributes_, arguments, environ);
  if (pipe != CommandPipe::none) close(theirs);
  if (failed != 0) {
    if (pipe != CommandPipe::none) close(ours);
    // posix_spawn may leave the terminal with a group that never ran.
    if (terminal && tcgetpgrp(STDIN_FILENO) != getpgrp()) TakeTerminalBack();
    errno = failed;
    return started;
  }
  NoteCommand(pid);
  started.pid = pid;
  started.pipe = pipe != CommandPipe::none ? ours : -1;
  started.hasTerminal = terminal;
  return started;
}

int WaitForShellCommand(const ShellCommand& command, const std::function<bool()>& mustEnd, bool* ended) {
  if (ended != nullptr) *ended = false;
  const pid_t pid = command.pid;
  if (pid <= 0) {
    errno = ECHILD;
    return -1;
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ending = false;
  bool killed = false;
  std::chrono::steady_clock::time_point killAt{};
  int status = 0;
  int result = 0;
  int error = 0;
  const auto endIfAsked = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!ending && mustEnd()) {
      ending = true;
      if (ended != nullptr) *ended = true;
      killAt = now + kCommandGrace;
      SignalCommand(pid, SIGTERM);
      // A command stopped (by SIGTSTP, or SIGTTIN reading the terminal
      // from the background) only takes SIGTERM once it goes on.
      SignalCommand(pid, SIGCONT);
    }
    if (ending && !killed && now >= killAt) {
      SignalCommand(pid, SIGKILL);
      killed = true;
    }
  };
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      result = status;
      break;
    }
    if (got < 0 && errno != EINTR) {
      error = errno;
      result = -1;
      break;
    }
    endIfAsked();
    NapOnCommand(pidfd, kCommandLook);
  }
  if (pidfd >= 0) close(pidfd);
  // The shell has gone; what it started may still be in its group (a
  // command that ignores SIGTERM): it gets SIGKILL at the end of the grace.
  while (ending && !killed && GroupRuns(pid)) {
    endIfAsked();
    if (!killed) NapOnCommand(-1, kCommandLook);
  }
  ForgetCommand(pid);
  if (command.hasTerminal && tcgetpgrp(STDIN_FILENO) != getpgrp()) TakeTerminalBack();
  errno = error;
  return result;
}

void KillEveryShellCommand() {
  const int savedErrno = errno;
  for (std::atomic<pid_t>& slot : gCommandGroups) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(-pid, SIGKILL);
  }
  errno = savedErrno;
}

}  // namespace platform
