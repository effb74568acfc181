#include "foundation/ProductInfo.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Written at build time from the checkout (tools/write-revision.cmake).
#include "GlimmerboxRevision.h"

extern const std::string_view ProductCommit = GLIMMERBOX_REVISION;
extern const std::string_view ProductBuildTime = GLIMMERBOX_BUILD_TIME;

namespace utils {

void GetProgramVersion(int& major, int& minor) {
  static const std::pair<int, int> version = [] {
    std::vector<std::string_view> parts;
    std::string_view rest = ProductVersion;
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
      parts.push_back(rest.substr(0, dot));
    parts.push_back(rest);
    std::pair<int, int> numbers{0, 0};
    if (parts.size() >= 2) {
      std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), numbers.first);
      std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), numbers.second);
    }
    return numbers;
  }();
  major = version.first;
  minor = version.second;
}

bool ParseCreatorVersion(std::string_view creator, int& major, int& minor, int& patch) {
  if (creator.size() < 16 || !creator.starts_with(ProductName)) return false;
  const std::string_view rest = creator.substr(ProductName.size() + 1);
  if (std::count(rest.begin(), rest.end(), '.') < 2) return false;
  std::istringstream in{std::string(rest)};
  in >> major;
  in.ignore(1);
  in >> minor;
  in.ignore(1);
  in >> patch;
  return !in.fail();
}

}  // namespace utils
