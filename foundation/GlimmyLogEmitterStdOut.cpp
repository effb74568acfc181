#include "foundation/GlimmyLogEmitterStdOut.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "foundation/MessageStyle.h"

namespace {

// ANSI bright foreground of a severity; empty for info and unknown levels,
// which print in the terminal's own colours. Only the foreground changes, so
// the background stays as the terminal has it.
std::string_view SeverityColour(int level) {
  switch (static_cast<MessageStyle>(level)) {
    case MessageStyle::warning: return "\x1b[93m";
    case MessageStyle::error: return "\x1b[91m";
    case MessageStyle::success: return "\x1b[92m";
    default: return {};
  }
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

GlimmyLogEmitterStdOut::GlimmyLogEmitterStdOut(bool quiet)
    : GlimmyLogEmitterStdOut(quiet, std::cout, isatty(STDOUT_FILENO) == 1) {}

GlimmyLogEmitterStdOut::GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour)
    : GlimmyLogEmitter(kKindStdOut), quiet_(quiet), out_(out), colour_(colour) {}

void GlimmyLogEmitterStdOut::Emit(int level, const std::string&, const std::string& text) {
  if (quiet_ && level == static_cast<int>(MessageStyle::info)) return;
  const std::string_view colour = colour_ ? SeverityColour(level) : std::string_view{};
  // Whatever the program printed through C stdio goes out first, so lines keep
  // their order and the colour covers only this entry.
  std::fflush(stdout);
  out_ << colour << text;
  if (!colour.empty()) out_ << kReset;
  out_ << '\n';
  out_.flush();
}
