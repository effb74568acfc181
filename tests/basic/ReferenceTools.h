#pragma once
// Running the Debian reference programs the BASIC tests compare against.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace reftools {

// Runs a program with its standard output sent to a file; the exit status.
inline int RunTool(const std::vector<std::string>& args, const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// The data of the second TAP block (2-byte length, flag, data, checksum):
// the program after the 17-byte header block; empty when the file is short.
inline std::vector<std::uint8_t> TapProgramBytes(const std::vector<std::uint8_t>& tap) {
  if (tap.size() < 2) return {};
  const std::size_t header = tap[0] | tap[1] << 8;
  const std::size_t at = 2 + header;
  if (tap.size() < at + 2) return {};
  const std::size_t length = tap[at] | tap[at + 1] << 8;
  if (length < 2 || tap.size() < at + 2 + length) return {};
  return std::vector<std::uint8_t>(tap.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                   tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + length - 1));
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace reftools
