#pragma once
// Lists the program area of a BASIC program (from memory, a tape block or a
// Microdrive file) as numbered text lines, and shows the tricks protected
// programs play on a listing: line lengths that lie, the anti-merge line,
// hidden numbers that differ from their digits, bulk data in a line.
//
// Spectrum and ZX81 line: number (2 bytes, big-endian), length L of the rest
// (2 bytes, little-endian), L codes ending with the end-of-line code.
// ZX80 line: number (2 bytes, big-endian), codes up to and including 118.
// A line number of 16384 or more ends the program.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memview.h"

class BASICKeywordTable;

struct BASICLine {
  std::uint32_t line_number = 0;
  // The number right-aligned in four characters, then the line's text and notes.
  std::string text;
};

namespace basic {

// Appends the lines of a Spectrum or ZX81 program area. `marker` is the code
// in front of a hidden number: 14 on the Spectrum, 126 on the ZX81 (which also
// selects the ZX81 way of comparing it with the digits). Reads the settings
// "gen.show_hidden_numbers" and "gen.show_basic_lines_containing_code".
void ListProgram(const memview& area, const BASICKeywordTable& table, std::uint8_t marker,
                 std::vector<BASICLine>& lines);

}  // namespace basic

namespace spectrum {
// A Spectrum program with the 48K table.
void ListProgram(const memview& area, std::vector<BASICLine>& lines);
}  // namespace spectrum

namespace zx80 {
void ListProgram(const memview& area, std::vector<BASICLine>& lines);
}  // namespace zx80
