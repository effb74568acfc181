#pragma once
#include <string>

namespace utils {

// Today's local date as year-month-day, "2024-12-17": the date stamp of
// scripts and of new Microdrive cartridges.
std::string GetDateAs10DigitString();

}  // namespace utils
