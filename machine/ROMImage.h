#pragma once
// One ROM image as a machine or an add-on holds it.
#include <cstdint>
#include <vector>

#include "foundation/Enums.h"

struct ROMImage {
  std::vector<std::uint8_t> image;
  ROMPage id = ROMPage::any;  // any (255): no ROM, or one that failed to load
  bool custom = false;        // read from the user's chosen file, not the default one
  bool loaded = false;        // read from a file of the right size
};
