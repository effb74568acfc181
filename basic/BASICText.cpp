/*
 * Turns the machines' bytes into readable text, either as decimal escapes or as UTF-8 by way of
 * wide characters. The listing conversion works in place on a copy, so the caller's listing is
 * unchanged. Convert a text only once: 0xA3 becomes the bytes C2 A3, and a second pass would
 * encode both again.
 */
#include "basic/BASICText.h"

#include <boost/nowide/convert.hpp>

#include "basic/BASICListing.h"

namespace basic {

void AppendEscape(std::string& text, std::uint8_t code) {
  text += '\\';
  // Code 7 gives the digits 0, 0, 7 and code 255 gives 2, 5, 5.
  text += static_cast<char>('0' + code / 100);
  text += static_cast<char>('0' + code / 10 % 10);
  text += static_cast<char>('0' + code % 10);
}

std::string CharacterSetTextToUtf8(std::string_view text) {
  // ISO 8859-1 is the first 256 code points, so widening each byte gives the
  // code point and the library encodes it.
  std::wstring wide;
  wide.reserve(text.size());
  // Plain char may be signed, so without the inner cast 0xA3 could widen to a negative value.
  for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return boost::nowide::narrow(wide);
}

BASICListing ListingToUtf8(const BASICListing& listing) {
  BASICListing converted = listing;
  for (std::string* text : {&converted.header, &converted.footer}) *text = CharacterSetTextToUtf8(*text);
  for (BASICListingBlock& block : converted.blocks) {
    for (std::string* text : {&block.fileName, &block.programHeader, &block.variablesHeader}) {
      *text = CharacterSetTextToUtf8(*text);
    }
    for (BASICLine& line : block.programLines) line.text = CharacterSetTextToUtf8(line.text);
    for (auto& [name, value] : block.variableLines) {
      name = CharacterSetTextToUtf8(name);
      value = CharacterSetTextToUtf8(value);
    }
  }
  return converted;
}

}  // namespace basic

namespace utils {

std::string EscapeControlCodes(const memview& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t b : bytes.bytes()) {
    if (b < 32 || b > 127) {
      basic::AppendEscape(text, b);
    } else {
      text += static_cast<char>(b);
    }
  }
  return text;
}

}  // namespace utils
