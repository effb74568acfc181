#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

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
