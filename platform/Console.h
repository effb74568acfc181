#pragma once
// Coloured console output and the console's width.
//
// Callers name colours with Windows console text attributes: the low four bits
// are the foreground (1 blue, 2 green, 4 red, 8 bright), bits 4 to 7 the
// background. The ones in use are 10 green, 11 cyan, 12 red, 13 magenta and
// 14 yellow, usually with the console's current background bits kept. On a
// terminal the foreground becomes an ANSI colour (bright when bit 3 is set)
// and the background is left as the terminal has it; a stream that is not a
// terminal gets the plain text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint16_t kConsoleGreen = 10;
inline constexpr std::uint16_t kConsoleCyan = 11;
inline constexpr std::uint16_t kConsoleRed = 12;
inline constexpr std::uint16_t kConsoleMagenta = 13;
inline constexpr std::uint16_t kConsoleYellow = 14;

inline constexpr std::string_view kAnsiReset = "\x1b[0m";

// The ANSI sequence that sets the foreground of a console attribute.
std::string AnsiForeground(std::uint16_t attribute);

// The text wrapped in the attribute's colour and a reset when `terminal`,
// otherwise the text unchanged.
std::string ColourText(std::uint16_t attribute, std::string_view text, bool terminal);

bool IsTerminal(std::FILE* stream);

// Writes the text to the stream, coloured when the stream is a terminal.
void WriteColoured(std::FILE* stream, std::uint16_t attribute, std::string_view text);

// The longest line, in bytes as printed, that ConsoleSafeText keeps whole.
inline constexpr std::size_t kConsoleLineLimit = 2048;

// Text that came from a file, made safe to print on a terminal: control
// characters (C0 but tab and line feed, DEL, and C1 in its UTF-8 form) and
// bytes that are not part of valid UTF-8 become "\xNN", so no file can send
// the terminal an escape sequence or move its cursor. Line feeds still end
// lines. A line longer than kConsoleLineLimit keeps its start and its end:
// its longest runs without a space or a quote mark (a path, mostly) lose
// their middles to "[...]" until it fits, so a message that quotes a long
// path still shows its cause after the path; a line that cannot fit so is
// then cut at a character boundary. A notice after a cut line counts the
// bytes left out: " [<n> of <m> bytes cut at [...]]" when its end is kept,
// " [...<n> of <m> bytes cut]" when it was cut at its end. The work is one
// pass over the line and the memory the kept part's.
std::string ConsoleSafeText(std::string_view text);

// Columns of the terminal on `fd` (TIOCGWINSZ), else $COLUMNS when it holds a
// positive number, else 80.
int ConsoleWidth(int fd);

}  // namespace platform
