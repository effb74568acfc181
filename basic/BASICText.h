#pragma once
// Small text routines shared by the BASIC listers: the escape that stands for
// a byte without printable text, and the conversion of listing text to UTF-8
// where it leaves the core.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/memview.h"

struct BASICListing;

namespace basic {

// Appends a backslash and the code as exactly three decimal digits ("\014").
void AppendEscape(std::string& text, std::uint8_t code);

// Listing and report texts keep the machines' own character bytes: the ZX80
// and ZX81 pound sign is the single byte 0xA3, as in ISO 8859-1. Consoles, XML
// files and scripts want UTF-8, so every byte from 0x80 up is written as the
// ISO 8859-1 character of that value (0xA3 becomes U+00A3); ASCII stays as it is.
std::string CharacterSetTextToUtf8(std::string_view text);

// A copy of the listing for those outputs: every text the listers made from
// the machine's bytes is converted; the source, already UTF-8, and the raw
// file names stay as they are.
BASICListing ListingToUtf8(const BASICListing& listing);

}  // namespace basic

namespace utils {

// A copy of the bytes in which every byte below 32 or above 127 is written as
// an escape and every other byte as itself.
std::string EscapeControlCodes(const memview& bytes);

}  // namespace utils
