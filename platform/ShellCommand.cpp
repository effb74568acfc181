#include "platform/ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/InterruptSignal.h"

extern char** environ;

namespace platform {

namespace {

// The commands started and not yet waited for (their statuses are their
// waiters'), and whether any command has started: before the first one the
// program has no command to end.
std::mutex gCommandsMutex;
std::vector<pid_t> gCommands;
std::atomic<bool> gCommandsStarted{false};

// The program's own children (NoteOwnChild), for the second signal's
// handler too. They are few: one that finds no free slot is taken for a
// command's.
constexpr std::size_t kOwnChildSlots = 16;
std::array<std::atomic<pid_t>, kOwnChildSlots> gOwnChildren{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

bool IsOwnChild(pid_t pid) {
  for (const std::atomic<pid_t>& slot : gOwnChildren) {
    if (slot.load() == pid) return true;
  }
  return false;
}

// Whether `pid` is a command still waited for. The caller holds gCommandsMutex.
bool IsCommand(pid_t pid) { return std::find(gCommands.begin(), gCommands.end(), pid) != gCommands.end(); }

// What the system shows of a process: its parent and its state ('Z' for a
// zombie, which has ended and waits to be collected).
struct ProcessState {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;
};

bool Runs(const ProcessState& process) { return process.state != 'Z' && process.state != 'X'; }

// The decimal digits of a positive number, at `out`; returns the end.
char* PutNumber(char* out, long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < 24);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Reads /proc/<pid>/stat with plain system calls, as a signal handler may.
bool ReadProcess(pid_t pid, ProcessState& process) {
  char path[48] = "/proc/";
  char* end = PutNumber(path + 6, pid);
  const char stat[] = "/stat";
  for (std::size_t i = 0; i < sizeof stat; ++i) end[i] = stat[i];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return false;
  // "pid (name) state ppid ...": the name may hold anything, but ends at
  // the last parenthesis.
  const char* at = nullptr;
  for (ssize_t i = length - 1; i >= 0 && at == nullptr; --i) {
    if (text[i] == ')') at = text + i + 1;
  }
  const char* const limit = text + length;
  if (at == nullptr || limit - at < 4 || at[0] != ' ' || at[2] != ' ') return false;
  process.pid = pid;
  process.state = at[1];
  long parent = 0;
  for (at += 3; at < limit && *at >= '0' && *at <= '9'; ++at) parent = parent * 10 + (*at - '0');
  process.parent = static_cast<pid_t>(parent);
  return true;
}

// The record that getdents64 fills.
struct DirectoryEntry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Calls `visit` with each number that names an entry of `folder` (a process
// of /proc, a thread of /proc/self/task), through plain system calls, as a
// signal handler may.
template <class Visit>
void ForEachNumberIn(const char* folder, Visit&& visit) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += entry->length;
      long number = 0;
      const char* name = entry->name;
      for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
      if (*name == '\0' && number > 0) visit(static_cast<pid_t>(number));
    }
  }
  close(fd);
}

std::vector<ProcessState> ReadProcessTable() {
  std::vector<ProcessState> table;
  ForEachNumberIn("/proc", [&table](pid_t pid) {
    ProcessState process;
    if (ReadProcess(pid, process)) table.push_back(process);
  });
  return table;
}

// The program's children: from the lists that the system keeps for each of
// its threads, else from the whole process table.
std::vector<pid_t> DirectChildren() {
  std::vector<pid_t> children;
  bool listed = false;
  std::vector<pid_t> threads;
  ForEachNumberIn("/proc/self/task", [&threads](pid_t thread) { threads.push_back(thread); });
  for (const pid_t thread : threads) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/children";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    listed = true;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    long pid = 0;
    for (const char c : text + " ") {
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
      } else if (pid > 0) {
        children.push_back(static_cast<pid_t>(pid));
        pid = 0;
      }
    }
  }
  if (listed) return children;
  const pid_t self = getpid();
  for (const ProcessState& process : ReadProcessTable()) {
    if (process.parent == self) children.push_back(process.pid);
  }
  return children;
}

// Collects the children that ended and that no one else waits for: what
// commands left running and the program inherited. Only each such child's
// own status is taken, never one that a command's waiter needs. The caller
// holds gCommandsMutex.
void CollectOrphan(pid_t pid) {
  if (IsCommand(pid) || IsOwnChild(pid)) return;
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
}

// Ends a set of processes and all that descends from them: each look
// follows the process tree down from what it tracks (so that what a
// process started is tracked before its parent ends), sends SIGTERM and
// SIGCONT to each running process it has not yet, and SIGKILL to every one
// once `kill` is set.
//
// A look reads the list of processes before it reads each of them, so a
// process that starts a child and ends in between (a shell that leaves a
// command in the background and returns) is seen ended while its child is
// missing from the list. The child runs on, now the program's (it is the
// subreaper), and only the next look finds it: a look that sees a tracked
// process ended for the first time is never the last.
class TreeEnd {
 public:
  explicit TreeEnd(bool orphans) : orphans_(orphans) {}
  void Track(pid_t pid) { tracked_.insert(pid); }

  // One look; whether to look again: a tracked process still runs, or one
  // was seen ended for the first time.
  bool Look(bool kill) {
    const std::vector<ProcessState> table = ReadProcessTable();
    const pid_t self = getpid();
    // Every child of the program but its own is a command or what a command
    // left: all of them, when everything that commands started is to end.
    if (orphans_) {
      for (const ProcessState& process : table) {
        if (process.parent == self && !IsOwnChild(process.pid)) tracked_.insert(process.pid);
      }
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcessState& process : table) {
        if (tracked_.count(process.parent) != 0 && tracked_.insert(process.pid).second) grew = true;
      }
    }
    bool running = false;
    for (const ProcessState& process : table) {
      if (tracked_.count(process.pid) == 0) continue;
      if (!Runs(process)) {
        if (ended_.insert(process.pid).second) running = true;
        continue;
      }
      running = true;
      if (kill) {
        ::kill(process.pid, SIGKILL);
      } else if (termed_.insert(process.pid).second) {
        ::kill(process.pid, SIGTERM);
        // A stopped process only takes SIGTERM once it goes on.
        ::kill(process.pid, SIGCONT);
      }
    }
    const std::lock_guard lock(gCommandsMutex);
    for (const ProcessState& process : table) {
      if (process.parent == self && !Runs(process)) CollectOrphan(process.pid);
    }
    return running;
  }

 private:
  bool orphans_;
  std::set<pid_t> tracked_;
  std::set<pid_t> termed_;
  std::set<pid_t> ended_;
};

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
// Between looks at the process tree while commands end: each reads the
// whole process table.
constexpr std::chrono::milliseconds kEndingLook{20};

}  // namespace

ShellCommand StartShellCommand(const char* command, CommandPipe pipe) {
  ShellCommand started;
  // From now on what a command leaves running comes to the program when
  // the command ends, rather than to init, so that it can still be ended.
  if (!gCommandsStarted.exchange(true)) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  int ends[2] = {-1, -1};
  if (pipe != CommandPipe::none && pipe2(ends, O_CLOEXEC) != 0) return started;
  // The command's end of the pipe, and the program's.
  const int theirs = pipe == CommandPipe::fromCommand ? ends[1] : ends[0];
  const int ours = pipe == CommandPipe::fromCommand ? ends[0] : ends[1];

  SpawnSettings spawn;
  if (pipe != CommandPipe::none)
    posix_spawn_file_actions_adddup2(&spawn.actions_, theirs, pipe == CommandPipe::fromCommand ? 1 : 0);
  // The command starts as a shell would start it: no signal blocked, and the
  // ones the program catches or ignores at their defaults, except a Ctrl-C,
  // Ctrl-\ or hangup that the program was started with ignored (nohup, a
  // job that a shell script started with &): that stays ignored, as a shell
  // leaves it for the commands it starts. It stays in the program's process
  // group, as with system() and popen().
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attributes_, &none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGHUP, SIGQUIT})
    if (!IgnoredSignal(signal)) sigaddset(&defaults, signal);
  for (int signal : {SIGTERM, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&spawn.attributes_, &defaults);
  posix_spawnattr_setflags(&spawn.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::fflush(nullptr);
  // The shell's name is "sh", as standard Lua's system() gives it ($0, and
  // the start of its error lines).
  char shell[] = "sh";
  char option[] = "-c";
  char* const arguments[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  int failed = 0;
  {
    // The children that ended are collected under the same lock as a new
    // command is noted, so that a command that ends at once is never taken
    // for one that a command left.
    const std::lock_guard lock(gCommandsMutex);
    for (const pid_t child : DirectChildren()) CollectOrphan(child);
    failed = posix_spawn(&pid, "/bin/sh", &spawn.actions_, &spawn.attributes_, arguments, environ);
    if (failed == 0) gCommands.push_back(pid);
  }
  if (pipe != CommandPipe::none) close(theirs);
  if (failed != 0) {
    if (pipe != CommandPipe::none) close(ours);
    errno = failed;
    return started;
  }
  started.pid = pid;
  started.pipe = pipe != CommandPipe::none ? ours : -1;
  return started;
}

int WaitForShellCommand(const ShellCommand& command, const std::function<bool()>& mustEnd, bool* ended) {
  if (ended != nullptr) *ended = false;
  const pid_t pid = command.pid;
  if (pid <= 0) {
    errno = ECHILD;
    return -1;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  TreeEnd end(false);
  bool ending = false;
  bool collected = false;
  std::chrono::steady_clock::time_point killAt{};
  int result = 0;
  int error = 0;
  for (;;) {
    if (!collected) {
      int status = 0;
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        result = status;
        collected = true;
      } else if (got < 0 && errno != EINTR) {
        error = errno;
        result = -1;
        collected = true;
      }
    }
    if (!ending && mustEnd()) {
      ending = true;
      if (ended != nullptr) *ended = true;
      killAt = std::chrono::steady_clock::now() + kCommandGrace;
      end.Track(pid);
    }
    // Once the command is ending, the wait goes on until nothing that it
    // started runs (a command that ignores SIGTERM gets SIGKILL at the end
    // of the grace).
    const bool running = ending && end.Look(std::chrono::steady_clock::now() >= killAt);
    if (collected && !running) break;
    if (collected && pidfd >= 0) {
      close(pidfd);
      pidfd = -1;
    }
    NapOnCommand(pidfd, ending ? kEndingLook : kCommandLook);
  }
  if (pidfd >= 0) close(pidfd);
  {
    const std::lock_guard lock(gCommandsMutex);
    std::erase(gCommands, pid);
  }
  errno = error;
  return result;
}

void EndEveryShellCommand() {
  if (!gCommandsStarted.load()) return;
  TreeEnd end(true);
  const auto start = std::chrono::steady_clock::now();
  const auto killAt = start + kCommandGrace;
  // A process that SIGKILL cannot end (one stuck in the kernel) is left to
  // the system after a while rather than waited for without end.
  while (end.Look(std::chrono::steady_clock::now() >= killAt) &&
         std::chrono::steady_clock::now() < killAt + std::chrono::seconds(5)) {
    NapOnCommand(-1, kEndingLook);
  }
}

void KillEveryShellCommand() {
  if (!gCommandsStarted.load()) return;
  const int savedErrno = errno;
  const pid_t self = getpid();
  // Whether the process descends from a child of the program that is no
  // child of its own: a command's, followed up through the parents.
  const auto isCommands = [self](pid_t pid) {
    for (int depth = 0; depth < 256 && pid > 1 && pid != self; ++depth) {
      ProcessState process;
      if (!ReadProcess(pid, process)) return false;
      if (process.parent == self) return !IsOwnChild(pid);
      pid = process.parent;
    }
    return false;
  };
  // What a killed process started comes to the program as it ends, and is
  // found again on the next pass, as is what a process started just before
  // it ended (TreeEnd says why); a pass that meets no command's process it
  // had not met before, running or ended, ends the work. Those met are
  // remembered in fixed storage (a handler may not allocate): past its end
  // every process counts as new, so the passes go on to their limit rather
  // than stop early.
  constexpr int kPasses = 20;
  constexpr std::size_t kRemembered = 1024;
  pid_t met[kRemembered];
  std::size_t metCount = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool metNew = false;
    ForEachNumberIn("/proc", [&](pid_t pid) {
      ProcessState process;
      if (pid == self || !ReadProcess(pid, process) || !isCommands(pid)) return;
      if (Runs(process)) kill(pid, SIGKILL);
      bool known = false;
      for (std::size_t i = 0; i < metCount && !known; ++i) known = met[i] == pid;
      if (known) return;
      metNew = true;
      if (metCount < kRemembered) met[metCount++] = pid;
    });
    if (!metNew) break;
  }
  errno = savedErrno;
}

void NoteOwnChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gOwnChildren) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

void ForgetOwnChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : gOwnChildren) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace platform
