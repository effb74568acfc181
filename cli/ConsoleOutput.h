#pragma once
// glimcli's own console text: colour changes between pieces of text, the
// user messages a machine host has queued, multi-line texts as "[USER] "
// lines, and a counted heading over a list of names laid out in columns.
//
// Colours are the console attribute numbers of platform/Console (12 red,
// 14 yellow, ...). They become ANSI sequences when the output is a terminal
// and nothing at all when it is redirected, so listings in files stay plain.
// Log entries do not pass through here: the log hub's console emitter prints
// them itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// Where the program writes. The text for the user and the UTF-8 lines share
// standard output; Linux consoles take UTF-8 bytes as they are. Errors and
// warnings go to standard error, so that a listing piped on holds only the
// listing.
struct CliConsole {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool colour = false;     // standard output is a terminal
  bool errColour = false;  // standard error is a terminal
  bool quiet = false;      // --quiet: info messages are dropped unprinted
};

// The process's streams: standard output and error, each coloured when it is
// a terminal, until SetConsole changes them.
CliConsole& Console();
void SetConsole(std::ostream& out, std::ostream& err, bool colour, bool errColour);
// Both streams coloured alike.
void SetConsole(std::ostream& out, std::ostream& err, bool colour);

// Stream manipulators: flush what was written so far, then change colour.
std::ostream& ConsoleRed(std::ostream& stream);
std::ostream& ConsoleYellow(std::ostream& stream);
std::ostream& ConsoleCyan(std::ostream& stream);
std::ostream& ConsoleDefaultColour(std::ostream& stream);

// The colour of a message style or log severity on `stream` (standard
// output unless told): info yellow, warning magenta, error red, anything else
// green.
void SetConsoleColourForStyle(int style);
void SetConsoleColourForStyle(std::ostream& stream, int style);

// Where text of a message style or log severity belongs: standard error for
// warnings (1) and errors (2), standard output for the rest.
std::ostream& ConsoleStreamForStyle(int style);

// Calls `line` with each line of `text` and its number from 0, until it
// returns false. CR LF, a lone CR and a lone LF each end a line; a final line
// end adds no empty line.
void ForEachLine(std::string_view text, const std::function<bool(std::string_view, std::size_t)>& line);

// Every line of `text` as "[USER] <line>".
void ShowUserLine(const std::string& text);

// One queued user message: the lines in the colour of its style, then the
// default colour again, on the stream of its style. Info messages are
// dropped under --quiet.
void ShowUserMessage(const std::string& text, int style);

// The title with " (<n> items)", underlined, in yellow; then the names sorted
// by their bytes, in columns (filled top to bottom) that fit `width`.
void PrintHeadingAndColumns(std::vector<std::string_view>& items, unsigned width, const std::string& title);

// Columns of standard output for the name listers: the terminal's width, else
// $COLUMNS, else 80.
unsigned ConsoleListWidth();
