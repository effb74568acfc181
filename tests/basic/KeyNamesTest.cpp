// Key names of the three keyboard families.
#include <gtest/gtest.h>

#include <string_view>

#include "basic/KeyNames.h"

namespace {

struct NameCase {
  std::string_view name;
  KeyboardKey key;
};

TEST(KeyNames, SpectrumNames) {
  const NameCase cases[] = {{"B", 0},      {"A", 38},     {"0", 35},     {"Caps Shift", 39}, {"Symbol Shift", 24},
                            {"Space", 32}, {"Enter", 33}, {"b", 127},    {"space", 127},     {"SPACE", 127},
                            {"", 127},     {"#", 127},    {"Shift", 127}};
  for (const NameCase& c : cases) EXPECT_EQ(spectrum::KeyFromName(c.name), c.key) << "\"" << c.name << "\"";
}

// The ZX80 and ZX81 have one shift key, which profiles call "Symbol Shift".
TEST(KeyNames, ZX80Names) {
  const NameCase cases[] = {{".", 36},           {"Z", 1},      {"Symbol Shift", 0}, {"Shift", 127},
                            {"Caps Shift", 127}, {"Space", 35}, {"Enter", 30},       {"z", 127}};
  for (const NameCase& c : cases) EXPECT_EQ(zx80::KeyFromName(c.name), c.key) << "\"" << c.name << "\"";
}

TEST(KeyNames, JupiterNames) {
  const NameCase cases[] = {{"V", 0}, {"Symbol Shift", 31}, {"Enter", 33}, {"Caps Shift", 39}, {"Z", 23}, {"#", 127}};
  for (const NameCase& c : cases) EXPECT_EQ(jupiter::KeyFromName(c.name), c.key) << "\"" << c.name << "\"";
}

// Every key of a family is found by its table name, and the numbering puts
// the Spectrum's key k at half-row 7 - k mod 8, bit 4 - k / 8: B (0) is bit 4
// of the A15 row, Caps Shift (39) bit 0 of the A8 row.
TEST(KeyNames, EveryTableNameFindsItsKey) {
  for (KeyboardKey key = 0; key < 40; ++key) {
    EXPECT_EQ(spectrum::KeyFromName(keynames::kSpectrumKeys[key]), key);
    EXPECT_EQ(jupiter::KeyFromName(keynames::kJupiterKeys[key]), key);
    if (key != 0) {  // "Shift" is found as "Symbol Shift" only
      EXPECT_EQ(zx80::KeyFromName(keynames::kZX80Keys[key]), key);
    }
  }
}

}  // namespace
