#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace platform {

std::string AnsiForeground(std::uint16_t attribute) {
  // Windows orders the colour bits blue, green, red; ANSI numbers them red 1,
  // green 2, blue 4.
  const int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
  const int base = (attribute & 8) ? 90 : 30;
  return fmt::format("\x1b[{}m", base + ansi);
}

std::string ColourText(std::uint16_t attribute, std::string_view text, bool terminal) {
  if (!terminal) return std::string(text);
  return fmt::format("{}{}{}", AnsiForeground(attribute), text, kAnsiReset);
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (overlong
// forms, surrogates and values past U+10FFFF are not valid); 0 when there is
// none.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// One character of a line: a valid character other than a control prints as
// its bytes; a control (C0 but tab, DEL, C1 in its UTF-8 form) prints as the
// "\xNN" escapes of its bytes, as does a byte that is not UTF-8, which is a
// character of its own.
struct Character {
  std::size_t bytes = 0;
  std::size_t printed = 0;
};

// The printed length of a byte below 0x80.
constexpr std::size_t AsciiPrinted(std::size_t byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F ? 4 : 1; }

Character CharacterAt(std::string_view line, std::size_t at) {
  const auto lead = static_cast<unsigned char>(line[at]);
  if (lead < 0x80) return {1, AsciiPrinted(lead)};
  const std::size_t length = Utf8SequenceLength(line.substr(at));
  if (length == 0) return {1, 4};
  // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
  const bool control = length == 2 && lead == 0xC2 && static_cast<unsigned char>(line[at + 1]) < 0xA0;
  return {length, control ? 4 * length : length};
}

// A stretch is a run of characters with no space, tab or quote mark in it: in
// a long line, mostly a path. These three are single bytes that no UTF-8
// sequence holds, so stretches are runs of bytes, parsed on their own.
constexpr bool Separates(char byte) { return byte == ' ' || byte == '\t' || byte == '"'; }

// What stands in for the middle of a stretch that a long line leaves out.
constexpr std::string_view kLeftOut = "[...]";
// A stretch keeps at least this many of its bytes, half from its start and
// half from its end.
constexpr std::size_t kShortestKept = 64;

// The printed line, built a character at a time up to kConsoleLineLimit
// bytes: the first character that does not fit fills it, and nothing after
// that goes in.
class LimitedLine {
 public:
  explicit LimitedLine(std::string_view line) : line_(line) { text_.reserve(std::min(line.size(), kConsoleLineLimit)); }

  bool Full() const { return full_; }
  // The bytes of the line that went in (the marks are none of them).
  std::size_t BytesIn() const { return bytesIn_; }
  std::string Take() { return std::move(text_); }

  bool Add(std::size_t at, const Character& character) {
    if (!Fits(character.printed)) return false;
    if (character.printed == character.bytes) {
      text_.append(line_, at, character.bytes);
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      for (std::size_t k = 0; k < character.bytes; ++k) {
        const auto byte = static_cast<unsigned char>(line_[at + k]);
        text_ += "\\x";
        text_ += kHex[byte >> 4];
        text_ += kHex[byte & 15];
      }
    }
    bytesIn_ += character.bytes;
    return true;
  }

  // The characters of [from, to), which starts a character.
  bool AddAll(std::size_t from, std::size_t to) {
    while (from < to) {
      const Character character = CharacterAt(line_, from);
      if (!Add(from, character)) return false;
      from += character.bytes;
    }
    return true;
  }

  bool AddMark() {
    if (!Fits(kLeftOut.size())) return false;
    text_ += kLeftOut;
    return true;
  }

 private:
  bool Fits(std::size_t printed) {
    full_ = full_ || text_.size() + printed > kConsoleLineLimit;
    return !full_;
  }

  std::string_view line_;
  std::string text_;
  std::size_t bytesIn_ = 0;
  bool full_ = false;
};

// A stretch as [begin, end) in the line's bytes, and its printed length.
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t printed = 0;
};

// The printed length of each byte below 0x80 as a character of a stretch; 0
// for the bytes that end stretches.
constexpr std::array<std::uint8_t, 0x80> kAsciiPrinted = [] {
  std::array<std::uint8_t, 0x80> printed{};
  for (std::size_t byte = 0; byte < printed.size(); ++byte)
    printed[byte] = Separates(static_cast<char>(byte)) ? 0 : static_cast<std::uint8_t>(AsciiPrinted(byte));
  return printed;
}();

// Goes over the blocks of 8 bytes from `at` on that hold neither a separator
// nor a byte from 0x80 up, adding their printed length to `printed`; returns
// where the first other block starts. A long line is mostly such blocks.
std::size_t PlainBlocks(std::string_view line, std::size_t at, std::size_t& printed) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // The high bit of each byte of `x` that is 0.
  const auto zeros = [](std::uint64_t x) { return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh; };
  for (; line.size() - at >= 8; at += 8) {
    std::uint64_t block = 0;
    std::memcpy(&block, line.data() + at, 8);
    if (((block & kHigh) | zeros(block ^ (kOnes * ' ')) | zeros(block ^ (kOnes * '\t')) |
         zeros(block ^ (kOnes * '"'))) != 0)
      break;
    // Below 0x80, a byte from 0x20 up gains the high bit from 0x60 more;
    // those below 0x20 and DEL print as 4 bytes each. Each such byte's
    // high bit is counted in the top byte of the product.
    const std::uint64_t controls = (~(block + kOnes * 0x60) & kHigh) | zeros(block ^ (kOnes * 0x7F));
    printed += 8 + 3 * (((controls >> 7) * kOnes) >> 56);
  }
  return at;
}

// A long line seen in one pass, with memory that does not grow with it: its
// printed length, how many of its stretches have each printed length that
// decides how much of them is kept, and where its first stretches lie, as
// many as the cut line can show.
class Survey {
 public:
  // The longest stretch that some middle cut leaves whole: kept is at most
  // kConsoleLineLimit.
  static constexpr std::size_t kLongestWhole = kConsoleLineLimit + kLeftOut.size();
  // Each stretch shown adds a byte at least (a character or a mark), so the
  // cut line reaches its limit before it comes to the stretch after these.
  static constexpr std::size_t kStretchesShown = kConsoleLineLimit + 1;

  explicit Survey(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
      if (Separates(line[at])) {
        ++printed_;
        ++at;
        continue;
      }
      Stretch stretch{at, at, 0};
      while (at < line.size()) {
        at = PlainBlocks(line, at, stretch.printed);
        if (at == line.size()) break;
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x80) {
          if (kAsciiPrinted[byte] == 0) break;
          stretch.printed += kAsciiPrinted[byte];
          ++at;
        } else {
          const Character character = CharacterAt(line, at);
          stretch.printed += character.printed;
          at += character.bytes;
        }
      }
      stretch.end = at;
      Count(stretch);
    }
  }

  // The printed length once each stretch longer than `kept` bytes and the
  // mark is cut to `kept` of its bytes and the mark: it grows with `kept`.
  std::size_t LengthKeeping(std::size_t kept) const {
    const std::size_t whole = kept + kLeftOut.size();
    std::size_t length = printed_ - (longerPrinted_ - longer_ * whole);
    for (std::size_t size = whole + 1; size <= kLongestWhole; ++size)
      length -= counts_[size - kShortestCut] * (size - whole);
    return length;
  }

  const std::vector<Stretch>& FirstStretches() const { return first_; }

 private:
  // The shortest stretch that the shortest kept may cut.
  static constexpr std::size_t kShortestCut = kShortestKept + kLeftOut.size() + 1;

  void Count(const Stretch& stretch) {
    printed_ += stretch.printed;
    if (first_.size() < kStretchesShown) first_.push_back(stretch);
    if (stretch.printed > kLongestWhole) {
      ++longer_;
      longerPrinted_ += stretch.printed;
    } else if (stretch.printed >= kShortestCut) {
      ++counts_[stretch.printed - kShortestCut];
    }
  }

  std::size_t printed_ = 0;
  std::array<std::size_t, kLongestWhole - kShortestCut + 1> counts_{};
  std::size_t longer_ = 0;
  std::size_t longerPrinted_ = 0;
  std::vector<Stretch> first_;
};

// Adds the start and the end of a stretch that loses its middle: at most
// `head` printed bytes of whole characters from its start, the mark, and at
// most `tail` from its end.
bool AddCutStretch(LimitedLine& out, std::string_view line, const Stretch& stretch, std::size_t head,
                   std::size_t tail) {
  std::size_t at = stretch.begin;
  for (std::size_t used = 0;;) {
    const Character character = CharacterAt(line, at);
    if (used + character.printed > head) break;
    if (!out.Add(at, character)) return false;
    used += character.printed;
    at += character.bytes;
  }
  if (!out.AddMark()) return false;
  // The end is whole characters within the stretch's last `tail` bytes (no
  // character prints shorter than it is). A parse that starts inside a UTF-8
  // sequence takes its remaining bytes one at a time and is in step with the
  // line's own parse from the sequence's end on, 3 bytes later at most: from
  // 3 bytes before those, it finds each of their characters, and the ones it
  // makes up start too early to be kept.
  const std::size_t from = stretch.end - stretch.begin > tail + 3 ? stretch.end - tail - 3 : stretch.begin;
  std::vector<std::size_t> starts;
  std::vector<std::size_t> printed;
  for (at = from; at < stretch.end;) {
    const Character character = CharacterAt(line, at);
    starts.push_back(at);
    printed.push_back(character.printed);
    at += character.bytes;
  }
  std::size_t first = starts.size();
  for (std::size_t used = 0; first > 0 && used + printed[first - 1] <= tail; --first) used += printed[first - 1];
  return first == starts.size() || out.AddAll(starts[first], stretch.end);
}

// A line too long for the console keeps its start and its end, which say what
// happened and why (a path quoted in a message comes before its cause): its
// longest stretches lose their middles, each as many bytes as it takes (the
// longest first, none below kShortestKept), and a line that still does not fit
// is cut at its end. The notice after the line says how many of its bytes
// were left out, and where: at the marks, or also at its end.
std::string SafeLine(std::string_view line) {
  LimitedLine whole(line);
  if (whole.AddAll(0, line.size())) return whole.Take();

  const Survey survey(line);
  std::size_t kept = kShortestKept;
  if (survey.LengthKeeping(kept) <= kConsoleLineLimit) {
    std::size_t most = kConsoleLineLimit;
    while (kept < most) {
      const std::size_t middle = kept + (most - kept + 1) / 2;
      if (survey.LengthKeeping(middle) <= kConsoleLineLimit)
        kept = middle;
      else
        most = middle - 1;
    }
  }

  LimitedLine out(line);
  std::size_t from = 0;
  for (const Stretch& stretch : survey.FirstStretches()) {
    if (!out.AddAll(from, stretch.begin)) break;
    const bool added = stretch.printed <= kept + kLeftOut.size()
                           ? out.AddAll(stretch.begin, stretch.end)
                           : AddCutStretch(out, line, stretch, kept / 2, kept - kept / 2);
    if (!added) break;
    from = stretch.end;
  }
  if (!out.Full()) out.AddAll(from, line.size());
  const std::size_t left = line.size() - out.BytesIn();
  const std::string notice = out.Full() ? fmt::format(" [...{} of {} bytes cut]", left, line.size())
                                        : fmt::format(" [{} of {} bytes cut at [...]]", left, line.size());
  return out.Take() + notice;
}

}  // namespace

std::string ConsoleSafeText(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += SafeLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void WriteColoured(std::FILE* stream, std::uint16_t attribute, std::string_view text) {
  const std::string out = ColourText(attribute, text, IsTerminal(stream));
  std::fwrite(out.data(), 1, out.size(), stream);
}

int ConsoleWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const std::string_view text(columns);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  return 80;
}

}  // namespace platform
