#pragma once
// Finds the boxed headings of a state report: a line of "-" as long as the
// heading, the heading, the same line again.
#include <cstddef>
#include <string>
#include <vector>

namespace machinetest {

// True when lines[i] starts a boxed heading (the heading is lines[i + 1]).
inline bool IsHeadingAt(const std::vector<std::string>& lines, std::size_t i) {
  return i + 2 < lines.size() && !lines[i].empty() && lines[i] == std::string(lines[i + 1].size(), '-') &&
         lines[i + 2] == lines[i];
}

}  // namespace machinetest
