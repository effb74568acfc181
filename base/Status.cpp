/*
 * Turns a status value into its text or name by indexing one shared table, checking the range
 * first so odd values never reach it.
 */
#include "base/Status.h"

namespace utils {

std::string GetStatusText(Status value) {
  const auto index = static_cast<std::uint32_t>(value);
  if (index < kStatusCount) return std::string(kStatusTable[index].text);
  return "Status out of range (" + std::to_string(index) + ")";
}

std::string_view GetStatusName(Status value) {
  const auto index = static_cast<std::uint32_t>(value);
  return index < kStatusCount ? kStatusTable[index].name : std::string_view{};
}

}  // namespace utils
