#include "platform/screen/SaverCommandLine.h"

#include <cctype>
#include <charconv>

namespace platform {

namespace {

// A window id as X11 tools print it: decimal, or hexadecimal after "0x".
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && failure == std::errc{} && end == text.data() + text.size();
}

Status ParseLinuxForms(std::span<const std::string> args, SaverCommandLine& out, std::string& error) {
  // The saver takes one mode: a second one is refused rather than let the
  // last one win unseen. The same mode named again is still that one mode.
  std::string mode;
  auto oneMode = [&](const std::string& arg) {
    if (!mode.empty() && mode != arg) {
      error = mode + " cannot go with " + arg;
      return false;
    }
    mode = arg;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--config" || arg == "--test" || arg == "--root" || arg == "--window-id") && !oneMode(arg))
      return Status::bad_param;
    auto value = [&](std::uint64_t& into) {
      if (i + 1 < args.size() && ParseNumber(args[i + 1], into)) {
        ++i;
        return true;
      }
      error = arg + " needs a number";
      return false;
    };
    if (arg == "--config") {
      out.mode = SaverMode::config;
    } else if (arg == "--test") {
      out.mode = SaverMode::test;
    } else if (arg == "--root") {
      out.mode = SaverMode::full;
      out.root = true;
    } else if (arg == "--window-id") {
      if (!value(out.window)) return Status::bad_param;
      out.mode = SaverMode::full;
    } else if (arg == "--headless") {
      out.headless = true;
    } else if (arg == "--frames") {
      if (!value(out.frames)) return Status::bad_param;
    } else {
      error = "unknown option " + arg;
      return Status::bad_param;
    }
  }
  return Status::ok;
}

// The letter forms read the line as one text, as the original system hands
// it over: the first "/" or "-" and the letter after it decide.
void ParseLetterForms(std::span<const std::string> args, SaverCommandLine& out) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
  const std::size_t option = line.find_first_of("/-");
  if (option == std::string::npos || option + 1 >= line.size()) return;  // settings
  switch (std::toupper(static_cast<unsigned char>(line[option + 1]))) {
    case 'C': out.mode = SaverMode::config; break;
    case 'P': out.mode = SaverMode::preview; break;
    case 'A': out.mode = SaverMode::passwordChange; break;
    case 'T': out.mode = SaverMode::test; return;
    default: out.mode = SaverMode::full; return;
  }
  // The window number: the first digits from the second character after the
  // letter on, so "/p 1234" and "/p:1234" both name window 1234.
  const std::size_t digits = line.find_first_of("0123456789", option + 3);
  if (digits == std::string::npos) return;
  std::int64_t window = 0;
  std::from_chars(line.data() + digits, line.data() + line.size(), window);
  out.window = static_cast<std::uint64_t>(window);
}

}  // namespace

Status ParseSaverCommandLine(std::span<const std::string> args, SaverCommandLine& out, std::string& error) {
  out = {};
  for (const std::string& arg : args) {
    if (arg.rfind("--", 0) == 0) return ParseLinuxForms(args, out, error);
  }
  ParseLetterForms(args, out);
  return Status::ok;
}

}  // namespace platform
