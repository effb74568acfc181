#pragma once
// A user whom file modes bind, for tests of files that take no writes: the
// modes do not bind root, under which the tests run in CI. As root, the
// user nobody (65534) runs the program under test and owns the files it
// must write; otherwise this process's own user is one already.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class OrdinaryUser {
 public:
  OrdinaryUser();

  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  // The words put before a program's to run it as the user: setpriv's (its
  // whole path, for execve) as root, none otherwise.
  const std::vector<std::string>& Launcher() const { return launcher_; }
  // Hands `path` and everything below it to the user (links themselves,
  // not what they lead to).
  void Own(const std::filesystem::path& path) const;
  // Empty when the user can run each of `programs` and read each of
  // `files`; else why not, for the test's skip (a build in a folder closed
  // to other users, a missing setpriv).
  std::string CannotReach(const std::vector<std::filesystem::path>& programs,
                          const std::vector<std::filesystem::path>& files = {}) const;
  // Runs `body` in a child process as the user and returns what it
  // returned; "(the child ...)" when the child ended otherwise. For code
  // under test that runs inside the test program.
  std::string RunAs(const std::function<std::string()>& body) const;

 private:
  uid_t uid_;
  gid_t gid_;
  std::vector<std::string> launcher_;
};

}  // namespace testsupport
