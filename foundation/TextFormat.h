#pragma once
// Numbers and digests as the texts users see: "$" and upper-case hex digits of
// a fixed width, binary digits, decimal. Also the "did you mean" suggestions
// for a mistyped name and a playing time in frames.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memview.h"

namespace utils {

// Binary digits, most significant first, left-padded with "0" to the minimum
// width (0 counts as 1, anything above 64 as 64); never truncated.
std::string ToBinaryString(std::uint64_t value, unsigned minWidth = 1);

// Eight upper-case hex digits, no prefix.
std::string Hex32(std::uint32_t value);
// "$" and two hex digits of the low byte ("$0A").
std::string Hex8(std::uint64_t value);
// "$" and four hex digits of the low 16 bits ("$4000").
std::string Hex16(std::uint64_t value);
// "$" and eight hex digits.
std::string Hex32Dollar(std::uint32_t value);
// "$" and sixteen hex digits.
std::string Hex64(std::uint64_t value);

// Base 2: "0b" and the binary digits. Base 16: "$" and 2, 4, 8 or 16 digits,
// the fewest that hold the value taken as unsigned (so -1 gives sixteen F).
// Any other base: signed decimal.
std::string NumberToBase(std::int64_t value, int base);

// SHA-1 digest of the bytes as 40 lower-case hex digits, computed with
// collision detection: bytes that carry a known SHA-1 collision attack get
// the library's safe hash instead, which differs from their colliding twin's.
std::string SHA1ToHex(const memview& bytes);

// Proposes near matches for a name that was not recognised. Candidates are
// compared in upper case (ASCII); one is taken when the name has 3 or more
// characters and the candidate begins with it, or when their edit distance
// is at most half the name's length (at least 1). When any were taken the
// text gains ". " (unless it was empty) and "Did you mean X?" or "Did you mean
// one of the following? X, Y" and the result is true; otherwise, and for a
// name of more than 32 characters, the text stays as it was.
bool SuggestNames(const std::vector<std::string>& candidates, std::string_view name, std::string& text);

// A playing time given in 1/50 s frames: "05s", "01m00s", "100h00m00s".
std::string FramesToTimeText(std::uint64_t frames);

}  // namespace utils
