#include "foundation/GlimmyLogEmitterStdOut.h"

#include <cstdio>
#include <iostream>

#include "foundation/MessageStyle.h"
#include "platform/Console.h"

namespace {

// The console colour of a severity; 0 for info and unknown levels, which print
// in the terminal's own colours.
std::uint16_t SeverityColour(int level) {
  switch (static_cast<MessageStyle>(level)) {
    case MessageStyle::warning: return platform::kConsoleYellow;
    case MessageStyle::error: return platform::kConsoleRed;
    case MessageStyle::success: return platform::kConsoleGreen;
    default: return 0;
  }
}

}  // namespace

GlimmyLogEmitterStdOut::GlimmyLogEmitterStdOut(bool quiet)
    : GlimmyLogEmitterStdOut(quiet, std::cout, platform::IsTerminal(stdout)) {}

GlimmyLogEmitterStdOut::GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour)
    : GlimmyLogEmitterStdOut(quiet, out, colour, out, colour) {}

GlimmyLogEmitterStdOut::GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour, std::ostream& err,
                                               bool errColour)
    : GlimmyLogEmitter(kKindStdOut), quiet_(quiet), out_(out), colour_(colour), err_(err), errColour_(errColour) {}

void GlimmyLogEmitterStdOut::Emit(int level, const std::string&, const std::string& text) {
  // Quiet drops information only; warnings, errors and success notes (a file
  // written) still show.
  if (quiet_ && level == static_cast<int>(MessageStyle::info)) return;
  const bool problem =
      level == static_cast<int>(MessageStyle::warning) || level == static_cast<int>(MessageStyle::error);
  const std::uint16_t colour = SeverityColour(level);
  // Whatever the program printed through C stdio goes out first, so lines keep
  // their order and the colour covers only this entry.
  std::fflush(stdout);
  // Entries carry names and text from files (tapes, POK files, scripts):
  // they reach the terminal with their control characters escaped.
  const std::string safe = platform::ConsoleSafeText(text);
  std::ostream& stream = problem ? err_ : out_;
  if (problem) out_.flush();
  // Uncoloured, the text is written as it is, not copied.
  if (colour != 0)
    stream << platform::ColourText(colour, safe, problem ? errColour_ : colour_);
  else
    stream << safe;
  stream << '\n';
  stream.flush();
}
