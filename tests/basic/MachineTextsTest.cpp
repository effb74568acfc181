/*
 * Checks the report texts of the Spectrum, ZX80, ZX81 and Jupiter Ace, the names of tape file
 * types, and the ten-byte form of a tape file name. Most tests pair an input with its expected
 * text in a table and run one loop over it. A code without a text yields a placeholder in angle
 * brackets, and the Spectrum test relies on that leading bracket to tell valid codes from invalid
 * ones.
 */
#include <gtest/gtest.h>

#include <array>

#include "basic/MachineTexts.h"

namespace {

// The rows sit at the edges of the code ranges: 27 has a text in both columns, 28 and 43 have one
// just in the 128K column, and 44 has none. The next range starts at 64 and ends at 87.
TEST(MachineTexts, SpectrumReports) {
  const struct {
    std::uint8_t code;
    const char* text48;
    const char* text128;
  } cases[] = {
      {0, "OK", "OK"},
      {13, "BREAK - CONT repeeats", "BREAK - CONT repeeats"},
      {27, "Tape loading error", "Tape loading error"},
      {28, "<Bad Error # 28>", "Merge error"},
      {35, "<Bad Error # 35>", "File does not exist"},
      {43, "<Bad Error # 43>", "Bad parameter"},
      {44, "<Bad Error # 44>", "<Bad Error # 44>"},
      {63, "<Bad Error # 63>", "<Bad Error # 63>"},
      {64, "Program finished", "Program finished"},
      {75, "er mismatch e", "er mismatch e"},
      {77, "Writing to a 'read' file", "Writing to a 'read' file"},
      {87, "Wrong file type", "Wrong file type"},
      {88, "<Bad Error # 88>", "<Bad Error # 88>"},
      {128, "<Bad Error # 128>", "<Bad Error # 128>"},
      {192, "<Bad Error # 192>", "<Bad Error # 192>"},
      {255, "<Bad Error # 255>", "<Bad Error # 255>"},
  };
  for (const auto& c : cases) {
    // Converting to int makes a failure print the code as a number; a std::uint8_t would be
    // streamed as a character.
    EXPECT_EQ(spectrum::GetErrorText(c.code), c.text48) << int{c.code};
    EXPECT_EQ(spectrum::GetErrorText128(c.code), c.text128) << int{c.code};
    EXPECT_EQ(spectrum::GetSystemErrorText(Model::spectrum_48k, c.code), c.text48);
    EXPECT_EQ(spectrum::GetSystemErrorText(Model::spectrum_16k, c.code), c.text48);
    EXPECT_EQ(spectrum::GetSystemErrorText(Model::spectrum_plus2A, c.code), c.text128);
    // A code is valid exactly when it has a text of its own.
    EXPECT_EQ(spectrum::IsSystemErrorCode(Model::spectrum_48k, c.code), c.text48[0] != '<') << int{c.code};
    EXPECT_EQ(spectrum::IsSystemErrorCode(Model::spectrum_128k, c.code), c.text128[0] != '<') << int{c.code};
  }
}

TEST(MachineTexts, ZX80ZX81AndAce) {
  const struct {
    std::string (*lookup)(std::uint8_t);
    std::uint8_t code;
    const char* text;
  } cases[] = {
      {zx80::GetErrorText, 0, "OK"},
      {zx80::GetErrorText, 8, "INPUT can only be used in a program"},
      {zx80::GetErrorText, 9, "STOP statement"},
      {zx80::GetErrorText, 10, "<Bad Error # 10>"},
      {zx81::GetErrorText, 6, "Arithmetic overflow"},
      {zx81::GetErrorText, 10, "Invalid argument"},
      {zx81::GetErrorText, 15, "Empty program name"},
      {zx81::GetErrorText, 16, "<Bad Error # 16>"},
      {jupiter::GetErrorText, 0, "<Bad Error # 0>"},
      {jupiter::GetErrorText, 1, "Not enough memory"},
      {jupiter::GetErrorText, 4, "Attempt to compile in interpret mode"},
      {jupiter::GetErrorText, 14, "Word unlistable"},
      {jupiter::GetErrorText, 15, "<Bad Error # 15>"},
      {jupiter::GetErrorText, 127, "<Bad Error # 127>"},
      {jupiter::GetErrorText, 128, "OK"},  // bit 7 set: no error
      {jupiter::GetErrorText, 255, "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lookup(c.code), c.text) << int{c.code};
}

TEST(MachineTexts, TapeFileTypes) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "Program"}, {1, "Number array"},  {2, "Character array"},
      {3, "Code"},    {4, "<file type 4>"}, {255, "<file type 255>"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(spectrum::GetTapeFileTypeName(type), text);
}

TEST(MachineTexts, TapeFilename) {
  // Two bytes more than a name fills, so a write past the tenth byte shows up in the comparison.
  std::array<std::uint8_t, 12> buffer;
  const auto write = [&buffer](std::string_view name) {
    // Without the refill, a byte that WriteTapeFilename skipped could pass as padding left over
    // from the previous name.
    buffer.fill(0xEE);
    spectrum::WriteTapeFilename(std::span<std::uint8_t, 10>(buffer.data(), 10), name);
    return std::string(buffer.begin(), buffer.end());
  };
  EXPECT_EQ(write("HELLO"), "HELLO     \xEE\xEE");
  EXPECT_EQ(write("ABCDEFGHIJKL"), "ABCDEFGHIJ\xEE\xEE");
  EXPECT_EQ(write(""), "          \xEE\xEE");
  // The explicit lengths 4 and 12 carry the zero byte through; built from plain literals, both
  // strings would stop after the A.
  EXPECT_EQ(write(std::string_view("A\0B\xA3", 4)), std::string("A\0B\xA3      \xEE\xEE", 12));
}

}  // namespace
