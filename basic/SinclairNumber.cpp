#include "basic/SinclairNumber.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "foundation/SettingsStore.h"
#include "basic/KeywordTables.h"

namespace {

constexpr std::string_view kNotEnoughData = "[Not Enough FP Data]";
constexpr std::uint8_t kBinToken = 196;

double Decode(const std::uint8_t* b) {
  if (b[0] == 0) {
    const int magnitude = b[2] + 256 * b[3];
    return b[1] == 0 ? magnitude : magnitude - 65536;
  }
  // The sign bit stands in for the mantissa's leading 1: 32 significant bits,
  // exact in a double.
  const std::uint32_t mantissa =
      0x80000000u | (std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 8) | b[4];
  const double magnitude = std::ldexp(static_cast<double>(mantissa), b[0] - 160);
  return (b[1] & 0x80) ? -magnitude : magnitude;
}

std::optional<double> ReadDecimal(std::string_view digits) {
  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}

std::optional<double> ReadBinary(std::string_view digits) {
  if (digits.empty() || digits.size() > 64) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) value = value << 1 | static_cast<unsigned>(c - '0');
  return static_cast<double>(value);
}

bool ShowAlways() { return !SettingsStore::Instance().gen_show_hidden_numbers_only_when_different; }

std::string Bracketed(const std::string& text) { return "[" + text + "]"; }

struct HiddenNumber {
  std::string text;
  double value = 0;
};

// The five bytes behind a marker; none when the area ends before them.
std::optional<HiddenNumber> ReadHidden(const memview& area, std::size_t number) {
  if (number < 1 || number > area.size() || area.size() - number < 5) return std::nullopt;
  HiddenNumber hidden;
  hidden.text = basic::FloatToText(memview(area.data() + number, 5), &hidden.value);
  return hidden;
}

}  // namespace

namespace basic {

std::string FloatToText(const memview& bytes, double* value) {
  if (bytes.size() < 5) {
    if (value != nullptr) *value = 0;
    return {};
  }
  const std::uint8_t* b = bytes.data();
  const double v = Decode(b);
  if (value != nullptr) *value = v;
  if (b[0] == 0) return fmt::format("{}", static_cast<int>(v));
  return fmt::format("{:f}", v);  // fmt ignores the locale unless asked
}

std::vector<std::uint8_t> EncodeFloat(double value) {
  if (value == 0) return std::vector<std::uint8_t>(5, 0);
  if (!std::isfinite(value)) return {};
  int exponent = 0;
  const double fraction =
      std::frexp(std::fabs(value), &exponent);  // |value| = fraction x 2^exponent, 0.5 <= fraction < 1
  int c = exponent - 1;                         // floor(log2 |value|)
  // The fraction bits below the implied leading 1, rounded half away from zero.
  // Rounding up to 2^31 means the value reached the next power of two.
  std::uint64_t g = static_cast<std::uint64_t>(std::llround(std::ldexp(2 * fraction - 1, 31)));
  if (g == (std::uint64_t{1} << 31)) {
    g = 0;
    ++c;
  }
  // Exponent byte c + 129 must be 1..255: 0 would read back as a small integer.
  if (c < -128 || c > 126) return {};
  return {static_cast<std::uint8_t>(c + 129), static_cast<std::uint8_t>(((g >> 24) & 0x7F) | (value < 0 ? 0x80 : 0)),
          static_cast<std::uint8_t>(g >> 16), static_cast<std::uint8_t>(g >> 8), static_cast<std::uint8_t>(g)};
}

}  // namespace basic

namespace spectrum {

std::string FloatToText(const memview& area, std::size_t body, std::size_t number) {
  const std::optional<HiddenNumber> hidden = ReadHidden(area, number);
  if (!hidden) return std::string(kNotEnoughData);
  if (ShowAlways()) return Bracketed(hidden->text);

  // The visible number: the digits and dots that end just before the marker.
  const std::uint8_t* a = area.data();
  std::size_t start = number - 1;  // the marker; the run ends before it
  while (start > body && ((a[start - 1] >= '0' && a[start - 1] <= '9') || a[start - 1] == '.')) --start;
  const std::string_view run(reinterpret_cast<const char*>(a + start), number - 1 - start);
  const bool binary_digits = run.find_first_not_of("01") == std::string_view::npos;

  bool after_bin = false;
  if (binary_digits) {
    std::size_t i = start;
    while (i > body && a[i - 1] == ' ') --i;
    after_bin = i > body && a[i - 1] == kBinToken;
  }
  const std::optional<double> visible = after_bin ? ReadBinary(run) : ReadDecimal(run);
  if (visible && std::fabs(*visible - hidden->value) < 1e-9) return {};
  return Bracketed(hidden->text);
}

}  // namespace spectrum

namespace zx81 {

std::string FloatToText(const memview& area, std::size_t body, std::size_t number) {
  const std::optional<HiddenNumber> hidden = ReadHidden(area, number);
  if (!hidden) return std::string(kNotEnoughData);
  if (ShowAlways()) return Bracketed(hidden->text);

  // The visible number in ZX81 codes, collected backwards from the marker.
  const BASICKeywordTable& table = *GetKeywordTable();
  std::string run;
  for (std::size_t i = number - 1; i > body; --i) {
    bool after_space = false;
    const std::string c = table.GetText(area.data()[i - 1], after_space);
    if (c.size() != 1 || !((c[0] >= '0' && c[0] <= '9') || c[0] == '.')) break;
    run.insert(run.begin(), c[0]);
  }
  const std::optional<double> visible = ReadDecimal(run);
  if (visible && *visible == hidden->value) return {};
  return Bracketed(hidden->text);
}

}  // namespace zx81
