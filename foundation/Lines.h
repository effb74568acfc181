#pragma once
// Fixed-width header fields and the one rule by which every reader of text
// splits lines: a line ends at LF, CR or CR LF; a line end at the very end
// starts no further line; two line ends in a row make an empty line. Lines
// are views into the caller's bytes, never copies.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memview.h"

namespace utils {

// The field's characters up to the first NUL, or all `width` of them.
std::string StringFromFixedField(const char* field, std::size_t width);

// Calls `visit` with each line (without its end) and its index from 0, in
// order, until it returns false or the lines run out. An empty view has no lines.
void ForEachLine(const memview& text, const std::function<bool(std::string_view& line, std::size_t index)>& visit);

std::size_t GetLineCount(const memview& text);

enum class CompareStringAsLinesResult {
  equal = 0,                  // the same lines
  different_line_count = 1,   // the texts have different numbers of lines
  different_line = 2,         // a line differs; its index and both lines are stored
};

// Compares two texts line by line, so that line ends of any kind compare equal.
// Both counts are stored and the index is set to 0; the lines are stored only
// when a line differs.
CompareStringAsLinesResult CompareStringsAsLines(const char* first, std::size_t firstSize, const char* second,
                                                 std::size_t secondSize, std::size_t& firstCount,
                                                 std::size_t& secondCount, std::string_view& firstLine,
                                                 std::string_view& secondLine, std::size_t& lineIndex);

// Prepares typed BASIC program text for the tokeniser: only lines that begin
// (after trimming) with a line number are kept; runs of blanks become one,
// letters become upper case, blanks around ':' go, "\\" becomes "\"; each
// kept line ends with LF.
std::vector<std::uint8_t> CompressBASICLines(const char* text, std::size_t size);

}  // namespace utils
