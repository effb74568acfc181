/*
 * Fills in the frame and source of a tape listing, leaving its blocks untouched.
 */
#include "basic/BASICListing.h"

#include <fmt/format.h>

void BASICListing::SetTapeFrame(const std::string& model, const std::string& tapeSource) {
  header = fmt::format("--- START OF TAPE ({}) ---", model);
  footer = fmt::format("--- END OF TAPE ({}) ---", model);
  source = tapeSource;
}
