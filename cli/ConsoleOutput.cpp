/*
 * Routes text to the two streams held in one shared console record and colours it by message
 * style. The record is built on the first call of Console(), and SetConsole swaps its streams and
 * colour flags but leaves quiet as it was. A user message goes from style to stream to colour, is
 * split into prefixed lines and ends with a colour reset. Where the record marks a stream as
 * uncoloured, a colour change merely flushes it.
 */
#include "cli/ConsoleOutput.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "platform/Console.h"

namespace {

// Colours are written only where the stream they go to is a terminal.
bool IsColoured(const std::ostream& stream) {
  const CliConsole& console = Console();
  // The error flag counts only while the two streams differ. If both are one stream, or the stream
  // is neither of them, the output flag decides.
  return &stream == console.err && console.err != console.out ? console.errColour : console.colour;
}

std::ostream& SetColour(std::ostream& stream, std::uint16_t attribute) {
  stream.flush();
  if (IsColoured(stream)) stream << platform::AnsiForeground(attribute) << std::flush;
  return stream;
}

std::uint16_t StyleColour(int style) {
  switch (style) {
    case 0: return platform::kConsoleYellow;
    case 1: return platform::kConsoleMagenta;
    case 2: return platform::kConsoleRed;
    default: return platform::kConsoleGreen;
  }
}

void PrintUserLines(std::ostream& out, const std::string& text) {
  ForEachLine(text, [&out](std::string_view line, std::size_t) {
    out << "[USER] " << platform::ConsoleSafeText(line) << std::endl;
    return true;
  });
}

}  // namespace

CliConsole& Console() {
  static CliConsole console{&std::cout, &std::cerr, platform::IsTerminal(stdout), platform::IsTerminal(stderr),
                            false};
  return console;
}

void SetConsole(std::ostream& out, std::ostream& err, bool colour, bool errColour) {
  CliConsole& console = Console();
  console.out = &out;
  console.err = &err;
  console.colour = colour;
  console.errColour = errColour;
}

void SetConsole(std::ostream& out, std::ostream& err, bool colour) { SetConsole(out, err, colour, colour); }

std::ostream& ConsoleRed(std::ostream& stream) { return SetColour(stream, platform::kConsoleRed); }
std::ostream& ConsoleYellow(std::ostream& stream) { return SetColour(stream, platform::kConsoleYellow); }
std::ostream& ConsoleCyan(std::ostream& stream) { return SetColour(stream, platform::kConsoleCyan); }

std::ostream& ConsoleDefaultColour(std::ostream& stream) {
  stream.flush();
  if (IsColoured(stream)) stream << platform::kAnsiReset << std::flush;
  return stream;
}

void SetConsoleColourForStyle(int style) { SetColour(*Console().out, StyleColour(style)); }

void SetConsoleColourForStyle(std::ostream& stream, int style) { SetColour(stream, StyleColour(style)); }

std::ostream& ConsoleStreamForStyle(int style) {
  const CliConsole& console = Console();
  if (style == 1 || style == 2) {
    // What was written so far comes first when both reach the same screen.
    console.out->flush();
    return *console.err;
  }
  return *console.out;
}

// Text "a\r\n\nb" gives "a" as 0, "" as 1 and "b" as 2; empty text gives no call at all. The views
// point into the caller's text.
void ForEachLine(std::string_view text, const std::function<bool(std::string_view, std::size_t)>& line) {
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      line(text.substr(start), number);
      return;
    }
    if (!line(text.substr(start, end - start), number++)) return;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void ShowUserLine(const std::string& text) { PrintUserLines(*Console().out, text); }

void ShowUserMessage(const std::string& text, int style) {
  // Only style 0 is dropped; warnings and errors are printed even when quiet is set, and
  // ShowUserLine does not look at the flag.
  if (style == 0 && Console().quiet) return;
  std::ostream& stream = ConsoleStreamForStyle(style);
  SetConsoleColourForStyle(stream, style);
  PrintUserLines(stream, text);
  ConsoleDefaultColour(stream);
}

void PrintHeadingAndColumns(std::vector<std::string_view>& items, unsigned width, const std::string& title) {
  std::ostream& out = *Console().out;
  const std::string heading = title + " (" + std::to_string(items.size()) + " items)";
  out << ConsoleYellow << heading << '\n' << std::string(heading.size(), '-') << ConsoleDefaultColour << std::endl;
  if (items.empty()) return;

  // This reorders the caller's own vector.
  std::sort(items.begin(), items.end());
  std::size_t longest = 0;
  for (const std::string_view item : items) longest = std::max(longest, item.size());
  // Each column takes the longest name plus two spaces. With width 80, a longest name of 18 and 10
  // items, that is 80 / 20 = 4 columns and (10 + 3) / 4 = 3 rows. A name wider than the line would
  // give 0 columns and a division by zero below, hence the minimum of 1.
  const std::size_t columns = std::max<std::size_t>(1, width / (longest + 2));
  const std::size_t rows = (items.size() + columns - 1) / columns;
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      const std::size_t index = column * rows + row;
      // In that example row 1 of the last column is index 10, past the end, so the cell stays
      // empty.
      if (index >= items.size()) continue;
      out << items[index];
      if (column + 1 < columns) out << std::string(longest - items[index].size() + 2, ' ');
    }
    out << '\n';
  }
  out << std::endl;
}

// Measures the process's own standard output, even after SetConsole has chosen another stream.
unsigned ConsoleListWidth() { return static_cast<unsigned>(platform::ConsoleWidth(STDOUT_FILENO)); }
