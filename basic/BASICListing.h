#pragma once
// A BASIC listing as the listers hand it out: a header and a footer line
// around blocks, each block one program (its lines) with its variables. The
// listing of memory has one block; a tape or a cartridge has one per file.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "basic/BASICProgramLister.h"

struct BASICListingBlock {
  std::string fileName;
  std::array<std::uint8_t, 10> rawFileName{};
  std::string programHeader;
  std::string variablesHeader;
  std::vector<BASICLine> programLines;
  std::vector<std::pair<std::string, std::string>> variableLines;  // name, value
};

struct BASICListing {
  // The header and footer lines of a tape's listing, naming the model, and
  // the tape's source (UTF-8).
  void SetTapeFrame(const std::string& model, const std::string& tapeSource);

  std::string header;
  std::string footer;
  std::string source;
  std::vector<BASICListingBlock> blocks;
};
