#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <iterator>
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

// The line as it is printed: each valid character as it is, a control or a
// byte that is not UTF-8 as its "\xNN" escapes. With `starts`, where each
// printed character starts, and the printed length after the last.
std::string Printed(std::string_view line, std::vector<std::size_t>* starts) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (starts != nullptr) starts->push_back(out.size());
    const std::size_t length = Utf8SequenceLength(line.substr(i));
    const auto lead = static_cast<unsigned char>(line[i]);
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
    const bool control = length == 1 ? (lead < 0x20 && lead != '\t') || lead == 0x7F
                                     : length == 2 && lead == 0xC2 && static_cast<unsigned char>(line[i + 1]) < 0xA0;
    if (length == 0 || control) {
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < count; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(line[i + k]));
      i += count;
    } else {
      out.append(line.substr(i, length));
      i += length;
    }
  }
  if (starts != nullptr) starts->push_back(out.size());
  return out;
}

// What stands in for the middle of a stretch that a long line leaves out.
constexpr std::string_view kLeftOut = "[...]";
// A stretch keeps at least this many of its bytes, half from its start and
// half from its end.
constexpr std::size_t kShortestKept = 64;

// A run of printed characters with no space, tab or quote mark in it, as
// [begin, end) in characters: in a long line, mostly a path.
struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t bytes = 0;
};

std::vector<Stretch> Stretches(std::string_view printed, const std::vector<std::size_t>& starts) {
  std::vector<Stretch> stretches;
  Stretch current;
  const std::size_t count = starts.size() - 1;
  for (std::size_t i = 0; i <= count; ++i) {
    const bool separator = i == count || printed[starts[i]] == ' ' || printed[starts[i]] == '\t' ||
                           printed[starts[i]] == '"';
    if (!separator) {
      if (current.bytes == 0) current.begin = i;
      current.bytes += starts[i + 1] - starts[i];
      continue;
    }
    if (current.bytes != 0) {
      current.end = i;
      stretches.push_back(current);
    }
    current = Stretch{};
  }
  return stretches;
}

// A line too long for the console keeps its start and its end, which say what
// happened and why (a path quoted in a message comes before its cause): its
// longest stretches lose their middles, each as many bytes as it takes (the
// longest first, none below kShortestKept), and a line that still does not fit
// is cut at its end. A line cut either way ends with the notice.
std::string SafeLine(std::string_view line) {
  std::string printed = Printed(line, nullptr);
  if (printed.size() <= kConsoleLineLimit) return printed;
  std::vector<std::size_t> starts;
  printed = Printed(line, &starts);

  const std::vector<Stretch> stretches = Stretches(printed, starts);
  // The printed length once each stretch longer than `kept` bytes and the
  // mark is cut to `kept` of its bytes and the mark: it grows with `kept`.
  const auto lengthKeeping = [&](std::size_t kept) {
    std::size_t length = printed.size();
    for (const Stretch& stretch : stretches)
      if (stretch.bytes > kept + kLeftOut.size()) length -= stretch.bytes - kept - kLeftOut.size();
    return length;
  };
  std::size_t kept = kShortestKept;
  if (lengthKeeping(kept) <= kConsoleLineLimit) {
    std::size_t most = kConsoleLineLimit;
    while (kept < most) {
      const std::size_t middle = kept + (most - kept + 1) / 2;
      if (lengthKeeping(middle) <= kConsoleLineLimit)
        kept = middle;
      else
        most = middle - 1;
    }
  }

  // The line with those middles left out, and where each of its characters
  // (the mark one of them) starts.
  std::string out;
  std::vector<std::size_t> outStarts;
  const auto copy = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      outStarts.push_back(out.size());
      out.append(printed, starts[i], starts[i + 1] - starts[i]);
    }
  };
  std::size_t from = 0;
  for (const Stretch& stretch : stretches) {
    if (stretch.bytes <= kept + kLeftOut.size()) continue;
    std::size_t headEnd = stretch.begin;
    while (starts[headEnd + 1] - starts[stretch.begin] <= kept / 2) ++headEnd;
    std::size_t tailStart = stretch.end;
    while (starts[stretch.end] - starts[tailStart - 1] <= kept - kept / 2) --tailStart;
    copy(from, headEnd);
    outStarts.push_back(out.size());
    out += kLeftOut;
    from = tailStart;
  }
  copy(from, starts.size() - 1);
  // Whole characters up to the limit.
  outStarts.push_back(out.size());
  out.resize(*std::prev(std::upper_bound(outStarts.begin(), outStarts.end(), kConsoleLineLimit)));
  return out + fmt::format(" [...cut: the line has {} bytes]", line.size());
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
