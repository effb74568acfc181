#pragma once
// What a ZX81 program block sends as a signal. The ZX81's LOAD reads the
// program's name first (character codes up to the first with bit 7 set) and
// compares it with the name it was given, then reads the memory image from
// VERSN on. A program kept without its name (".p", ".81") would have its
// first image bytes taken as the name, so it plays the name the loader asks
// for in front.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zx81tape {

// The name in ZX81 character codes, bit 7 set on the last; characters
// without a code become "?". Empty for an empty name.
std::vector<std::uint8_t> EncodeName(const std::string& name);

// The name to play in front of the image: the block's own name when it has
// one; else the name the loader asks for; else (a loader that takes any name,
// or none waiting) a one-character name, an inverse space.
std::vector<std::uint8_t> SignalName(const std::string& blockName,
                                     const std::optional<std::vector<std::uint8_t>>& asked);

}  // namespace zx81tape
