#pragma once
// Lists the variables area of a BASIC program as (name, value) texts: numbers,
// strings, arrays element by element and FOR control variables. Each variable
// starts with a byte whose bits 5-7 give its kind and bits 0-4 its first
// letter; the area ends at the byte 128 or at its end. A shortage or an
// unknown kind ends the walk quietly, keeping what was listed.
#include <string>
#include <utility>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/memview.h"

class BASICKeywordTable;

using BASICVariableText = std::pair<std::string, std::string>;  // name, value

namespace basic {

// A Spectrum (models 0-5) or ZX81 (model 7) variables area; numbers are
// five-byte numbers. Models 6 and 7 name variables through the family's table,
// the others as Spectrum lower-case letters; only the Spectrum keeps the
// statement number of a FOR loop.
void ListVariables(const memview& area, std::vector<BASICVariableText>& variables, const BASICKeywordTable& table,
                   Model model);

// The signed 16-bit little-endian value at the start of the view as decimal
// text; the view moves on by 2. A view of fewer than 2 bytes gives an empty
// text and is not moved.
std::string ReadInt16AsText(memview& view);

}  // namespace basic

namespace zx80 {
// A ZX80 variables area: 16-bit integers, strings ended by the quote code 1.
void ListVariables(const memview& area, std::vector<BASICVariableText>& variables, const BASICKeywordTable& table);
}  // namespace zx80
