/*
 * Tests the conversion between the five-byte numbers of Sinclair BASIC and doubles or text, and
 * the display of the number hidden behind a numeral in a program line. The basic FloatToText
 * decodes both number forms, EncodeFloat writes the floating form and returns an empty vector for
 * a value that does not fit, and the round trip joins the two. The Spectrum and ZX81 versions
 * compare the hidden number with the digits before its marker byte. Whether a matching number is
 * shown depends on a BASICListingSettings object built before the call, not on an argument.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "BASICSettings.h"
#include "basic/SinclairNumber.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Text(const Bytes& five, double* value = nullptr) { return basic::FloatToText(memview(five), value); }

// A first byte of 0 marks a small integer: a sign byte, then the value with its low byte first,
// less 65536 if negative, so F6 FF gives 65526 - 65536 = -10. Otherwise the first byte is the
// exponent plus 128, and the top bit of the second byte is the sign, stored in place of the
// fraction's leading 1: 84 20 is 0xA0 / 256 x 2^4 = 0.625 x 16 = 10. Small integers print without
// decimals, the floating form with six.
TEST(SinclairNumber, DecodesBothForms) {
  const struct {
    Bytes bytes;
    std::string text;
    double value;
  } cases[] = {
      {{0x00, 0x00, 0x0A, 0x00, 0x00}, "10", 10},
      {{0x00, 0x00, 0x0A, 0x00, 0x77}, "10", 10},  // the fifth byte is unused
      {{0x00, 0x00, 0xFF, 0xFF, 0x00}, "65535", 65535},
      {{0x00, 0xFF, 0xF6, 0xFF, 0x00}, "-10", -10},
      {{0x00, 0x01, 0x00, 0x00, 0x00}, "-65536", -65536},  // any non-zero sign byte
      {{0x00, 0x00, 0x00, 0x00, 0x00}, "0", 0},
      {{0x81, 0x00, 0x00, 0x00, 0x00}, "1.000000", 1},
      {{0x81, 0x80, 0x00, 0x00, 0x00}, "-1.000000", -1},
      {{0x80, 0x00, 0x00, 0x00, 0x00}, "0.500000", 0.5},
      {{0x7F, 0x80, 0x00, 0x00, 0x00}, "-0.250000", -0.25},
      {{0x84, 0x20, 0x00, 0x00, 0x00}, "10.000000", 10},
      {{0x81, 0x40, 0x00, 0x00, 0x00}, "1.500000", 1.5},
      {{0x91, 0x43, 0x50, 0x00, 0x00}, "100000.000000", 100000},
      {{0x81, 0x00, 0x00, 0x00, 0x01}, "1.000000", 1 + std::ldexp(1.0, -31)},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, "0.000000", std::ldexp(1.0, -128)},
      {{0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, "170141183420855150474555134919112130560.000000", std::ldexp(4294967295.0, 95)},
  };
  for (const auto& c : cases) {
    double value = -12345;
    EXPECT_EQ(Text(c.bytes, &value), c.text);
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The start value of -1 shows that a view that is too short still sets the output, to 0.
  double value = -1;
  EXPECT_EQ(basic::FloatToText(memview(Bytes{0x81, 0, 0, 0}), &value), "");  // short view
  EXPECT_EQ(value, 0);
}

// A locale with a decimal comma must not leak into the listing.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Character code 3 means groups of three digits, so a formatter that followed this locale would
  // turn 100000 into 100.000,000000.
  std::string do_grouping() const override { return "\3"; }
};

TEST(SinclairNumber, TextIgnoresTheLocale) {
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  // setlocale returns null when the system does not have this locale. The test then runs with the
  // C++ locale changed alone, and the flag reports that if the check fails.
  const bool c_locale_changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const std::string text = Text({0x91, 0x43, 0x50, 0x00, 0x00});
  const std::string fraction = Text({0x81, 0x40, 0x00, 0x00, 0x00});
  // Both texts are already made, so the locales go back before the comparisons and later tests do
  // not inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
  std::locale::global(saved);
  EXPECT_EQ(text, "100000.000000") << "C locale changed too: " << c_locale_changed;
  EXPECT_EQ(fraction, "1.500000");
}

// Whole numbers get the floating form too, and zero is five zero bytes. For example, 65535 is
// 0xFFFF0000 / 2^32 x 2^16: the exponent byte is 128 + 16 = 0x90, and the clear sign bit over the
// leading 1 turns FF into 7F.
TEST(SinclairNumber, Encodes) {
  const double two_to = 2;
  const struct {
    double value;
    Bytes bytes;
  } cases[] = {
      {0, {0, 0, 0, 0, 0}},
      {1, {0x81, 0x00, 0x00, 0x00, 0x00}},
      {-1, {0x81, 0x80, 0x00, 0x00, 0x00}},
      {10, {0x84, 0x20, 0x00, 0x00, 0x00}},
      {65535, {0x90, 0x7F, 0xFF, 0x00, 0x00}},
      {0.5, {0x80, 0x00, 0x00, 0x00, 0x00}},
      {-0.25, {0x7F, 0x80, 0x00, 0x00, 0x00}},
      {100000, {0x91, 0x43, 0x50, 0x00, 0x00}},
      // Halves of the last fraction bit round away from zero.
      {1 + std::ldexp(1.0, -32), {0x81, 0x00, 0x00, 0x00, 0x01}},
      {-(1 + std::ldexp(1.0, -32)), {0x81, 0x80, 0x00, 0x00, 0x01}},
      {2 - std::ldexp(1.0, -31), {0x81, 0x7F, 0xFF, 0xFF, 0xFF}},
      // A fraction that rounds up to 2^31 carries into the exponent.
      {2 - std::ldexp(1.0, -32), {0x82, 0x00, 0x00, 0x00, 0x00}},
      {-(2 - std::ldexp(1.0, -32)), {0x82, 0x80, 0x00, 0x00, 0x00}},
      {std::ldexp(1.0, -128) - std::ldexp(1.0, -161), {0x01, 0x00, 0x00, 0x00, 0x00}},
      // The extremes: exponent bytes 1 and 255.
      {std::ldexp(1.0, -128), {0x01, 0x00, 0x00, 0x00, 0x00}},
      {std::ldexp(4294967295.0, 95), {0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
      {std::pow(two_to, 126), {0xFF, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(basic::EncodeFloat(c.value), c.bytes) << c.value;
}

// The range is judged after rounding. 2^127 - 2^94 lies halfway between the largest value and
// 2^127, so it rounds up and is refused, while 2^-128 - 2^-161 in the test above rounds up into
// the range and is accepted.
TEST(SinclairNumber, RefusesWhatTheFormCannotHold) {
  for (double v : {std::ldexp(1.0, -129),  // exponent byte 0 would read back as a small integer
                   std::ldexp(1.0, -129) * 1.5, 1e-40, -1e-45, std::ldexp(1.0, 127), -std::ldexp(1.0, 127), 1e300,
                   std::ldexp(1.0, 127) - std::ldexp(1.0, 94),  // rounds up to 2^127
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
    EXPECT_TRUE(basic::EncodeFloat(v).empty()) << v;
  }
}

TEST(SinclairNumber, RoundTrips) {
  std::mt19937_64 random(1982);
  // Values with at most 32 significant bits survive exactly, others within the last bit.
  std::vector<double> exact{0.5, -0.25, 100000};
  std::vector<double> near{0.1, -3.14159265358979, 1e38, -1e-38};
  // 255 x 257 is 65535, so the steps include both ends of the small integer range.
  for (int i = 0; i <= 65535; i += 257) exact.push_back(i);
  for (int i = 0; i < 2000; ++i) {
    const double mantissa = static_cast<double>(random() >> 32 | 0x80000000u);
    // Runs from -159 to 90. The mantissa is at least 2^31, so the smallest result is 2^-128, the
    // lowest value that can be encoded, and the largest stays below 2^122.
    const int exponent = static_cast<int>(random() % 250) - 128 - 32 + 1;
    exact.push_back((i % 2 ? -1 : 1) * std::ldexp(mantissa, exponent));
    // An odd integer of up to 53 bits fits a double exactly but usually needs more than the 32
    // bits of the five-byte form, so these values get rounded.
    near.push_back(std::ldexp(static_cast<double>(random() >> 11 | 1), -static_cast<int>(random() % 120)));
  }
  const auto round_trip = [](double v) {
    const Bytes bytes = basic::EncodeFloat(v);
    EXPECT_EQ(bytes.size(), 5u) << v;
    // Leaves before bytes[0] is read from an empty vector. An ASSERT cannot do this, as it needs a
    // function that returns void.
    if (bytes.size() != 5) return v + 1;
    EXPECT_TRUE(v == 0 || bytes[0] != 0) << v;
    double back = 0;
    basic::FloatToText(memview(bytes), &back);
    return back;
  };
  for (double v : exact) EXPECT_EQ(round_trip(v), v);
  // Rounding is off by at most half a unit in a mantissa of at least 2^31, which is a relative
  // error of 0.5 / 2^31 = 2^-32.
  for (double v : near) EXPECT_LE(std::fabs(round_trip(v) - v), std::fabs(v) * std::ldexp(1.0, -32)) << v;
}

// Builds a line body: the visible characters, the marker, the five bytes.
Bytes Body(const Bytes& visible, std::uint8_t marker, const Bytes& five) {
  Bytes area = visible;
  area.push_back(marker);
  area.insert(area.end(), five.begin(), five.end());
  return area;
}

std::string Spectrum(const Bytes& visible, const Bytes& five) {
  const Bytes area = Body(visible, 14, five);
  // The two offsets are the start of the line body and the first of the five bytes, one past the
  // marker.
  return spectrum::FloatToText(memview(area), 0, visible.size() + 1);
}

const Bytes kTen{0x00, 0x00, 0x0A, 0x00, 0x00};
const Bytes kTwo{0x00, 0x00, 0x02, 0x00, 0x00};
const Bytes kFive{0x00, 0x00, 0x05, 0x00, 0x00};
const Bytes kOneAndHalf{0x81, 0x40, 0x00, 0x00, 0x00};

TEST(SinclairNumber, SpectrumHiddenNumberAlwaysShown) {
  BASICListingSettings settings(true, false, true);
  EXPECT_EQ(Spectrum({'1', '0'}, kTen), "[10]");
  EXPECT_EQ(Spectrum({'1', '.', '5'}, kTwo), "[2]");
}

TEST(SinclairNumber, SpectrumHiddenNumberOnlyWhenDifferent) {
  BASICListingSettings settings(true, true, true);
  const struct {
    Bytes visible;
    Bytes five;
    std::string text;
  } cases[] = {
      {{'1', '0'}, kTen, ""},
      {{'1', '.', '5'}, kTwo, "[2]"},
      {{'1', '.', '5'}, kOneAndHalf, ""},
      {{'.', '5', '0'}, {0x80, 0x00, 0x00, 0x00, 0x00}, ""},
      {{'0', '1', '.', '5', '.', '3'}, kOneAndHalf, ""},  // read up to the second dot
      {{196, ' ', '1', '0', '1'}, kFive, ""},             // BIN 101 is 5
      {{196, '1', '0', '1'}, kFive, ""},
      {{'1', '0', '1'}, kFive, "[5]"},
      {{196, ' ', '1', '0', '1'}, {0x00, 0x00, 0x65, 0x00, 0x00}, "[101]"},
      {{196}, {0, 0, 0, 0, 0}, "[0]"},                                       // BIN alone: no digits to read
      {{'1', 'E', '5'}, {0x91, 0x43, 0x50, 0x00, 0x00}, "[100000.000000]"},  // only the 5 is seen
      {{'x', '=', '3'}, {0x00, 0x00, 0x03, 0x00, 0x00}, ""},
      {{}, kTen, "[10]"},  // nothing visible
      {{'.'}, {0, 0, 0, 0, 0}, "[0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Spectrum(c.visible, c.five), c.text) << std::string(c.visible.begin(), c.visible.end());
  }
}

TEST(SinclairNumber, SpectrumVisibleDigitsStayInsideTheLine) {
  BASICListingSettings settings(true, true, true);
  // The "1" before the body start belongs to the previous line.
  const Bytes area = Body({'1', '0'}, 14, kTen);
  // From offset 1 just the 0 is visible, which differs from 10. From offset 0 the line reads 10
  // and nothing is shown.
  EXPECT_EQ(spectrum::FloatToText(memview(area), 1, 3), "[10]");
  EXPECT_EQ(spectrum::FloatToText(memview(area), 0, 3), "");
  // BIN before the body start does not count either.
  const Bytes bin = Body({196, '1', '0', '1'}, 14, kFive);
  EXPECT_EQ(spectrum::FloatToText(memview(bin), 1, 5), "[5]");
}

TEST(SinclairNumber, NotEnoughBytes) {
  for (bool different : {false, true}) {
    BASICListingSettings settings(true, different, true);
    const Bytes area{'1', 14, 0, 0, 1, 0};  // four of the five bytes
    EXPECT_EQ(spectrum::FloatToText(memview(area), 0, 2), "[Not Enough FP Data]");
    EXPECT_EQ(zx81::FloatToText(memview(area), 0, 2), "[Not Enough FP Data]");
    // Offset 7 lies beyond the six bytes of the area and gives the same text as a number cut
    // short.
    EXPECT_EQ(spectrum::FloatToText(memview(area), 0, 7), "[Not Enough FP Data]");
  }
}

std::string ZX81(const Bytes& visible, const Bytes& five) {
  const Bytes area = Body(visible, 126, five);
  return zx81::FloatToText(memview(area), 0, visible.size() + 1);
}

TEST(SinclairNumber, ZX81HiddenNumber) {
  BASICListingSettings settings(true, true, true);
  // ZX81 codes: 28-37 are the digits, 27 the dot, 38 the letter A.
  EXPECT_EQ(ZX81({29, 28}, kTen), "");
  EXPECT_EQ(ZX81({'1', '0'}, kTen), "[10]");  // ASCII digits are not ZX81 digits
  EXPECT_EQ(ZX81({29, 27, 33}, kOneAndHalf), "");
  EXPECT_EQ(ZX81({29, 27, 33}, kTwo), "[2]");
  EXPECT_EQ(ZX81({38, 29, 28}, kTen), "");
  // No BIN keyword on the ZX81: 196 is CODE, and 101 reads as decimal.
  EXPECT_EQ(ZX81({196, 29, 28, 29}, kFive), "[5]");
  // The ZX81 demands the exact value; a tenth has no exact binary form.
  EXPECT_EQ(ZX81({28, 27, 29}, basic::EncodeFloat(0.1)), "[0.100000]");
  // Built while the first settings object still exists; the newer one governs the call below.
  BASICListingSettings always(true, false, true);
  EXPECT_EQ(ZX81({29, 28}, kTen), "[10]");
}

}  // namespace
