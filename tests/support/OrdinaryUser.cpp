/*
 * Settles on one unprivileged identity at construction and lets tests act as it in two ways: a
 * command prefix for programs that are launched, and a forked child for code inside the test
 * program. CannotReach probes through that same prefix, so its answer fits programs started with
 * it. Root is asked about afresh in each method, while the ids and the prefix stay as the
 * constructor set them.
 */
#include "support/OrdinaryUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/TestData.h"

namespace testsupport {

namespace {

constexpr uid_t kNobody = 65534;

bool IsRoot() { return ::geteuid() == 0; }

}  // namespace

OrdinaryUser::OrdinaryUser()
    : uid_(IsRoot() ? kNobody : ::geteuid()), gid_(IsRoot() ? static_cast<gid_t>(kNobody) : ::getegid()) {
  if (IsRoot()) {
    // setpriv's whole path, or its name alone (CannotReach says it is missing).
    const std::filesystem::path setpriv = ToolPath("setpriv");
    launcher_ = {setpriv.empty() ? "setpriv" : setpriv.string(), "--reuid=" + std::to_string(uid_),
                 "--regid=" + std::to_string(gid_), "--clear-groups"};
  }
}

void OrdinaryUser::Own(const std::filesystem::path& path) const {
  if (!IsRoot()) return;
  if (::lchown(path.c_str(), uid_, gid_) != 0) return;
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a folder stops here and nothing behind
  // it changes owner.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
  for (auto entry = std::filesystem::recursive_directory_iterator(path, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
    static_cast<void>(::lchown(entry->path().c_str(), uid_, gid_));
}

std::string OrdinaryUser::CannotReach(const std::vector<std::filesystem::path>& programs,
                                      const std::vector<std::filesystem::path>& files) const {
  if (IsRoot() && !HaveTool("setpriv")) return "tool not installed: setpriv";
  for (const auto& [list, test] : {std::pair{&programs, "-x"}, std::pair{&files, "-r"}}) {
    for (const std::filesystem::path& file : *list) {
      std::vector<std::string> words = launcher_;
      // As root this runs, for example, "setpriv --reuid=65534 --regid=65534 --clear-groups test
      // -x FILE"; otherwise the launcher is empty and plain "test" runs.
      words.insert(words.end(), {"test", test, file.string()});
      std::string output;
      if (!RunTool(words, output))
        return "user " + std::to_string(uid_) + " cannot " + (list == &programs ? "run " : "read ") + file.string() +
               " (a folder above it may be closed to other users)";
    }
  }
  return {};
}

std::string OrdinaryUser::RunAs(const std::function<std::string()>& body) const {
  int ends[2];
  if (::pipe(ends) != 0) return "(the child could not be started)";
  const pid_t child = ::fork();
  if (child < 0) return "(the child could not be started)";
  if (child == 0) {
    ::close(ends[0]);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (IsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) _exit(126);
    const std::string result = body();
    for (std::size_t at = 0; at < result.size();) {
      const ssize_t put = ::write(ends[1], result.data() + at, result.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) _exit(125);
      at += static_cast<std::size_t>(put);
    }
    // No destructors, no test teardown: those are the parent's.
    _exit(0);
  }
  ::close(ends[1]);
  // Reading comes before waiting, since a result larger than the pipe holds would block the child
  // for ever. The parent's write end must be closed by now, or the end would never come.
  const std::string result = ReadToEnd(ends[0]);
  ::close(ends[0]);
  int state = 0;
  while (::waitpid(child, &state, 0) < 0 && errno == EINTR) {
  }
  // Any text read is dropped here: a failed change of user gives "(the child ended with status
  // 126)".
  if (!WIFEXITED(state) || WEXITSTATUS(state) != 0)
    return "(the child ended with " +
           (WIFEXITED(state) ? "status " + std::to_string(WEXITSTATUS(state))
                             : "signal " + std::to_string(WTERMSIG(state))) +
           ")";
  return result;
}

}  // namespace testsupport
