#pragma once
// The key-name lookups of the three keyboard families that an input profile
// resolves its key names through. The machine models own the key tables and
// hand their lookups in; the profiles only choose the family by model.
#include <cstdint>
#include <functional>
#include <string>

// The number (0-39) of the family's key of that name, or 127 when the family
// has no key of that name.
using KeyNameLookup = std::function<std::uint8_t(const std::string& name)>;

struct KeyNameLookups {
  KeyNameLookup spectrum;  // every Spectrum model
  KeyNameLookup zx80;      // the ZX80 and the ZX81
  KeyNameLookup jupiter;   // the Jupiter Ace
};
