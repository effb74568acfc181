/*
 * Walks a program area with an offset p and appends one text line per program line, so the
 * caller's vector keeps what it had. Where lines carry a length, p moves by it; a length of zero
 * or beyond the area makes the rest of the area the last line. The ZX80 walk searches for the end
 * code instead.
 */
#include "basic/BASICProgramLister.h"

#include <fmt/format.h>

#include <bitset>

#include "foundation/SettingsStore.h"
#include "basic/BASICKeywordTable.h"
#include "basic/KeywordTables.h"
#include "basic/SinclairNumber.h"

namespace {

constexpr std::uint32_t kFirstInvalidLine = 16384;
constexpr std::uint8_t kZX81Marker = 126;
constexpr std::uint8_t kZX80EndOfLine = 118;

std::string LineNumberField(std::uint32_t number) { return fmt::format("{:>4}", number); }

// A line carrying machine code or graphics (typically behind a REM) uses more
// than eight distinct byte values, each more than 7.5 times on average. Its
// text is replaced by a note of its size; a REM at its start stays visible.
void HideData(std::string& text, std::size_t distinct, std::size_t body_bytes) {
  if (distinct <= 8 || text.size() <= 8) return;
  // With 10 distinct values, a body of 76 bytes (7.6 each) is hidden and one of 75 (7.5) is kept.
  if (static_cast<double>(body_bytes) / static_cast<double>(distinct) <= 7.5) return;
  // Index 5 lies past the four-character number and one space: in "  10 REM ..." the search stops
  // at the R, and the cut then moves to 9, behind "REM ".
  std::size_t cut = text.find_first_not_of(' ', 5);
  if (cut == std::string::npos) {
    cut = text.size();
  } else if (text.compare(cut, 4, "REM ") == 0 && text.size() > cut + 4) {
    cut += 4;
  }
  text.resize(cut);
  text += fmt::format("[{} bytes of data hidden by Glimmerbox]", body_bytes);
}

}  // namespace

namespace basic {

void ListProgram(const memview& area, const BASICKeywordTable& table, std::uint8_t marker,
                 std::vector<BASICLine>& lines) {
  const std::size_t n = area.size();
  if (n < 6) return;
  const std::uint8_t* a = area.data();
  const SettingsStore& settings = SettingsStore::Instance();
  const bool show_hidden = settings.gen_show_hidden_numbers;
  const bool hide_data = settings.gen_show_basic_lines_containing_code;

  std::size_t p = 0;
  while (p + 6 <= n) {
    const std::uint32_t number = std::uint32_t{a[p]} << 8 | a[p + 1];
    if (number >= kFirstInvalidLine) break;
    std::string text = LineNumberField(number);
    std::size_t length = a[p + 2] | std::size_t{a[p + 3]} << 8;

    // Commercial anti-merge trick: a line whose length covers all memory.
    if (number == 9999 && length == 65535 && a[p + 4] == 13 && a[p + 5] == 128) {
      // Handled before the length checks, which would cut 65535 down to the bytes left. No usable
      // length remains to step by, so the listing ends here.
      text += "<<< Tarrow Anti-Merge technology detected >>>";
      lines.push_back({number, std::move(text)});
      return;
    }
    // The loop condition makes this at least 2, so after both corrections length is at least 1 and
    // length - 1 cannot wrap.
    const std::size_t remaining = n - p - 4;
    if (length == 0) {
      text += "<<< 0-length line >>>";
      length = remaining;
    }
    if (length > remaining) {
      text += fmt::format("<<< reported line length ({}) exceeds remaining ({}) >>>", length, remaining);
      length = remaining;
    }

    std::bitset<256> seen;
    bool after_space = false;
    const std::size_t body = p + 4;
    const std::size_t body_end = body + length - 1;  // the end-of-line code is not listed
    for (std::size_t i = body; i < body_end; ++i) {
      const std::uint8_t b = a[i];
      seen.set(b);
      if (b == marker) {
        if (show_hidden) {
          text +=
              marker == kZX81Marker ? zx81::FloatToText(area, body, i + 1) : spectrum::FloatToText(area, body, i + 1);
        }
        // Skips the number's five bytes, and ++i the marker. Those five never enter seen, though
        // the size given to HideData counts them.
        i += 5;
        continue;
      }
      text += table.GetText(b, after_space);
    }
    if (hide_data) HideData(text, seen.count(), length - 1);

    lines.push_back({number, std::move(text)});
    // Uses length, not i, which a marker near the end can carry past body_end.
    p += length + 4;
  }
}

}  // namespace basic

namespace spectrum {

void ListProgram(const memview& area, std::vector<BASICLine>& lines) {
  basic::ListProgram(area, *GetKeywordTable48(), 14, lines);
}

}  // namespace spectrum

namespace zx80 {

void ListProgram(const memview& area, std::vector<BASICLine>& lines) {
  const BASICKeywordTable& table = *GetBASICKeywordTable(Model::zx80);
  const std::size_t n = area.size();
  const std::uint8_t* a = area.data();
  std::size_t p = 0;
  while (p + 4 <= n) {
    const std::uint32_t number = std::uint32_t{a[p]} << 8 | a[p + 1];
    if (number >= kFirstInvalidLine) break;
    std::string text = LineNumberField(number);
    bool after_space = false;
    std::size_t i = p + 2;
    for (; i < n && a[i] != kZX80EndOfLine; ++i) text += table.GetText(a[i], after_space);
    lines.push_back({number, std::move(text)});
    // Steps over the 118; if the area ends without one, p becomes n + 1 and the loop stops.
    p = i + 1;
  }
}

}  // namespace zx80
