/*
 * Checks the helpers that turn numbers, digests and frame counts into text, and the one that
 * proposes similar names for a mistyped word. Most tests run a table of inputs and exact outputs
 * picked at the limits, where padding, sign or wording changes.
 */
#include "foundation/TextFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TextFormat, HexTexts) {
  EXPECT_EQ(utils::Hex8(0x0A), "$0A");
  // Bits above the width are dropped, not reported: 0x1FF keeps its low eight bits, and Hex16
  // below treats 0x12345 the same way.
  EXPECT_EQ(utils::Hex8(0x1FF), "$FF");
  EXPECT_EQ(utils::Hex16(0x12345), "$2345");
  EXPECT_EQ(utils::Hex16(0xBEEF), "$BEEF");
  // This variant has no dollar sign, unlike the others here.
  EXPECT_EQ(utils::Hex32(0xABC), "00000ABC");
  EXPECT_EQ(utils::Hex32Dollar(0xDEADBEEF), "$DEADBEEF");
  EXPECT_EQ(utils::Hex64(0x1), "$0000000000000001");
  EXPECT_EQ(utils::Hex64(~0ull), "$FFFFFFFFFFFFFFFF");
}

TEST(TextFormat, BinaryTexts) {
  // The width is a minimum, capped at 64 digits: 5 at width 8 gets five leading zeros, and 1 at
  // width 100 gets 63.
  const struct {
    std::uint64_t value;
    unsigned width;
    std::string text;
  } cases[] = {
      {0, 0, "0"},
      {0, 1, "0"},
      {5, 1, "101"},
      {5, 8, "00000101"},
      {0xFF, 4, "11111111"},  // never truncated
      {1, 100, std::string(63, '0') + "1"},
      {~0ull, 1, std::string(64, '1')},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::ToBinaryString(c.value, c.width), c.text) << c.value << "/" << c.width;
  EXPECT_EQ(utils::ToBinaryString(6), "110");
}

TEST(TextFormat, NumberToBase) {
  // Hex grows in steps of 2, 4, 8 and 16 digits, so 255 is $FF but 256 is $0100. Negative numbers
  // appear as 64-bit two's complement in bases 2 and 16 and keep their sign in base 10. Base 8
  // gives plain decimal text.
  const struct {
    std::int64_t value;
    int base;
    const char* text;
  } cases[] = {
      {0, 2, "0b0"},
      {5, 2, "0b101"},
      {255, 16, "$FF"},
      {256, 16, "$0100"},
      {65535, 16, "$FFFF"},
      {65536, 16, "$00010000"},
      {0xFFFFFFFF, 16, "$FFFFFFFF"},
      {0x100000000, 16, "$0000000100000000"},
      {-1, 16, "$FFFFFFFFFFFFFFFF"},
      {-5, 10, "-5"},
      {64, 8, "64"},
      {INT64_MIN, 10, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::NumberToBase(c.value, c.base), c.text) << c.value << " base " << c.base;
  EXPECT_EQ(utils::NumberToBase(-1, 2), "0b" + std::string(64, '1'));
}

TEST(TextFormat, SHA1OfKnownMessages) {
  EXPECT_EQ(utils::SHA1ToHex(memview()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(utils::SHA1ToHex(memview(std::string_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Longer than one 64-byte block.
  EXPECT_EQ(utils::SHA1ToHex(memview(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

// A view may start anywhere (a member of a packed record, a Lua string, a
// page at an odd address): the digest is the same at every alignment, and
// the hashing reads no 32-bit word at a misaligned address (which the
// sanitizer build stops on).
TEST(TextFormat, SHA1OfBytesAtAnyAlignment) {
  // The eight spare bytes leave room for a full million at each offset. All bytes are equal, so
  // each offset hashes the same message and one digest fits all.
  const std::string buffer(1'000'000 + 8, 'a');
  for (std::size_t offset = 0; offset < 8; ++offset)
    EXPECT_EQ(utils::SHA1ToHex(memview(std::string_view(buffer).substr(offset, 1'000'000))),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f")
        << "offset " << offset;
}

TEST(TextFormat, SuggestNames) {
  const std::vector<std::string> directives{"IFDEF", "IFNDEF", "IFLABEL", "ENDIF"};
  // A hit is appended to the text already there, after a full stop and a space if it isn't empty,
  // and the wording depends on whether one or several names fit. Without a hit the text stays as
  // it was. "if" begins three directives but is too short to count as a prefix.
  const struct {
    const char* name;
    const char* textBefore;
    bool suggested;
    const char* textAfter;
  } cases[] = {
      {"ifdeff", "", true, "Did you mean one of the following? IFDEF, IFNDEF"},
      {"if", "", false, ""},
      {"iflabl", "Unknown directive", true, "Unknown directive. Did you mean IFLABEL?"},
      {"ifl", "", true, "Did you mean IFLABEL?"},  // prefix of 3 or more characters
      {"endf", "x", true, "x. Did you mean ENDIF?"},
      {"zzzzzz", "kept", false, "kept"},
  };
  for (const auto& c : cases) {
    std::string text = c.textBefore;
    EXPECT_EQ(utils::SuggestNames(directives, c.name, text), c.suggested) << c.name;
    EXPECT_EQ(text, c.textAfter) << c.name;
  }
  // Candidates come back upper-cased; the empty candidate is as far as the name is long.
  std::string text;
  // An exact match beats the empty candidate, which is three edits away from ORG. For the name "a"
  // below it is one edit away and is suggested.
  EXPECT_TRUE(utils::SuggestNames({"", "org"}, "ORG", text));
  EXPECT_EQ(text, "Did you mean ORG?");
  text.clear();
  EXPECT_TRUE(utils::SuggestNames({""}, "a", text));
  EXPECT_EQ(text, "Did you mean ?");

  const std::string name32(32, 'A');
  const std::string name33(33, 'A');
  text.clear();
  EXPECT_TRUE(utils::SuggestNames({name32}, name32, text));
  text.clear();
  // Names over 32 characters get no suggestion, even when the candidate is identical.
  EXPECT_FALSE(utils::SuggestNames({name33}, name33, text));
  EXPECT_EQ(text, "");
}

TEST(TextFormat, FramesToTimeText) {
  // Fifty frames make a second and the rest is cut off, so 49 gives 00s. Minutes and hours appear
  // once reached, and hours may pass two digits: 18000000 frames are 360000 seconds, or 100 hours.
  const struct {
    std::uint64_t frames;
    const char* text;
  } cases[] = {
      {0, "00s"},          {49, "00s"},         {50, "01s"},           {2999, "59s"},
      {3000, "01m00s"},    {179999, "59m59s"},  {180000, "01h00m00s"}, {180050, "01h00m01s"},
      {18000000, "100h00m00s"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::FramesToTimeText(c.frames), c.text) << c.frames;
}

}  // namespace
