#pragma once
// Shared by the recorder tests: a file-size limit that makes writes fail
// part-way, as a full disk would, and the output of a checking tool.

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestData.h"

namespace rectest {

using testsupport::FileSizeLimit;

// What the tool printed on standard output; empty when it failed.
inline std::string ToolOutput(const std::vector<std::string>& arguments) {
  std::string output;
  return testsupport::RunTool(arguments, output) ? output : std::string();
}

// The temporary files of unfinished writes in `folder`, named or held open
// by this process without a name.
inline std::vector<std::filesystem::path> TemporaryFiles(const std::filesystem::path& folder) {
  return testsupport::TemporaryFilesIn(folder);
}

// Neither the file nor a temporary beside it.
inline bool NothingWritten(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return !std::filesystem::exists(path) && TemporaryFiles(folder).empty();
}

}  // namespace rectest
