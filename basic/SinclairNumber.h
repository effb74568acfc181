#pragma once
// The five-byte numbers of the Spectrum and ZX81 ROMs. A BASIC line keeps each
// number twice: the digits the user typed and, behind a marker byte (14 on the
// Spectrum, 126 on the ZX81), the binary value the interpreter uses. The
// variables area stores numbers in the same five bytes.
//
//   byte 0   0: small integer      e (not 0): floating, value exponent e - 128
//   byte 1   sign (0 positive)     bit 7 sign, bits 0-6 top fraction bits
//   byte 2-3 16-bit value (LE)     further fraction bits (mantissa 0.1fff...)
//   byte 4   unused                last 8 fraction bits
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memview.h"

namespace basic {

// The text of the number in the first five bytes: a small integer in plain
// decimal, a floating value as "%f" in the C locale (1.500000), whatever the
// process locale. Stores the value when `value` is given. A view of fewer than
// five bytes gives an empty text (and 0).
std::string FloatToText(const memview& bytes, double* value = nullptr);

// The floating form of a value (exponent byte 1 to 255), or an empty vector
// when the value is not finite or its magnitude is outside 2^-128 .. 2^127.
// 0 gives five zero bytes.
std::vector<std::uint8_t> EncodeFloat(double value);

}  // namespace basic

namespace spectrum {

// The text a listing shows after a number of a Spectrum line: the hidden value
// in square brackets, or nothing when only differing values are shown
// ("gen.show_hidden_numbers_only_when_different") and the visible digits (a
// BIN number read as binary) agree with it. `body` indexes the line's first
// code in the area, `number` the first of the five bytes (the marker is just
// before it). Too few bytes give "[Not Enough FP Data]".
std::string FloatToText(const memview& area, std::size_t body, std::size_t number);

}  // namespace spectrum

namespace zx81 {

// The same for a ZX81 line: the visible digits are ZX81 character codes and
// must give exactly the hidden value.
std::string FloatToText(const memview& area, std::size_t body, std::size_t number);

}  // namespace zx81
