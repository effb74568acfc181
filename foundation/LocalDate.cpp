/*
 * Turns the current time into a zero-padded local date; tm_year counts from 1900 and tm_mon from
 * zero.
 */
#include "foundation/LocalDate.h"

#include <fmt/format.h>

#include <ctime>

namespace utils {

std::string GetDateAs10DigitString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace utils
