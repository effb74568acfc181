/*
 * Cuts text into lines and builds counting, comparing and the BASIC clean-up on that one splitter.
 * The splitter passes each line and its index to a callback, whose return value decides whether it
 * goes on. Lines point into the caller's text, which must outlive them; only the BASIC clean-up
 * copies a line, because it edits it.
 */
#include "foundation/Lines.h"

#include <algorithm>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstring>

#include "platform/Text.h"

namespace {

// The line splitter shared by every function here; `visit` returns false to stop.
template <typename Visit>
void SplitLines(std::string_view text, Visit&& visit) {
  std::size_t index = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // CR LF counts as one end: in "a\r\n\nb" the first line ends at 1 and start moves to 3, where
    // the second LF gives an empty line, then "b" follows. The bounds checks keep an unended last
    // line or a final CR from reading past the view.
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    if (!visit(line, index++)) return;
  }
}

std::vector<std::string_view> AllLines(const char* text, std::size_t size) {
  std::vector<std::string_view> lines;
  SplitLines(memview(text, size).chars(), [&](std::string_view line, std::size_t) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

namespace utils {

// The scan is bounded by width, so a completely filled field needs no NUL.
std::string StringFromFixedField(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

void ForEachLine(const memview& text, const std::function<bool(std::string_view& line, std::size_t index)>& visit) {
  SplitLines(text.chars(), visit);
}

std::size_t GetLineCount(const memview& text) {
  std::size_t count = 0;
  SplitLines(text.chars(), [&](std::string_view, std::size_t) { return ++count, true; });
  return count;
}

CompareStringAsLinesResult CompareStringsAsLines(const char* first, std::size_t firstSize, const char* second,
                                                 std::size_t secondSize, std::size_t& firstCount,
                                                 std::size_t& secondCount, std::string_view& firstLine,
                                                 std::string_view& secondLine, std::size_t& lineIndex) {
  const std::vector<std::string_view> a = AllLines(first, firstSize);
  const std::vector<std::string_view> b = AllLines(second, secondSize);
  firstCount = a.size();
  secondCount = b.size();
  lineIndex = 0;
  // Equal counts are required before the mismatch below, which walks b for as long as a lasts and
  // has no end check for b.
  if (a.size() != b.size()) return CompareStringAsLinesResult::different_line_count;
  const auto [ita, itb] = std::mismatch(a.begin(), a.end(), b.begin());
  if (ita == a.end()) return CompareStringAsLinesResult::equal;
  firstLine = *ita;
  secondLine = *itb;
  lineIndex = static_cast<std::size_t>(ita - a.begin());
  return CompareStringAsLinesResult::different_line;
}

std::vector<std::uint8_t> CompressBASICLines(const char* text, std::size_t size) {
  std::vector<std::uint8_t> out;
  SplitLines(memview(text, size).chars(), [&](std::string_view raw, std::size_t) {
    std::string line(raw);
    boost::algorithm::trim_if(line, IsAsciiSpace);
    // Only numbered lines are program lines; comments and blank lines go.
    if (line.empty() || line[0] < '0' || line[0] > '9') return true;
    // Runs of blanks must shrink first, since the replacements below take only one blank from each
    // side of a colon: "10 print a  :  b" becomes "10 print a : b" and ends as "10 PRINT A:B".
    // Tabs inside the line stay.
    line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }), line.end());
    line = platform::ToUpperAscii(line);
    boost::algorithm::replace_all(line, " :", ":");
    boost::algorithm::replace_all(line, ": ", ":");
    boost::algorithm::replace_all(line, "\\\\", "\\");
    line += '\n';
    out.insert(out.end(), line.begin(), line.end());
    return true;
  });
  return out;
}

}  // namespace utils
