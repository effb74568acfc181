// The Jupiter Ace runs its own ROM (the shared ace.rom): it boots to "ok",
// takes typed Forth, draws its picture from video and character RAM, and
// loads and saves tapes through the ROM traps.
#include <gtest/gtest.h>

#include <algorithm>

#include "models/JupiterTestSupport.h"
#include "support/TestData.h"

namespace {

using jupitertest::FakeHost;

std::filesystem::path SharedROMs() { return testsupport::SharedRoot() / "roms"; }

#define REQUIRE_ACE_ROM() GLIM_REQUIRE_SHARED_FILE(aceROM, "roms/ace.rom")

std::unique_ptr<Jupiter> Booted(FakeHost& host, std::size_t kib = 19) {
  auto machine = jupitertest::MakeJupiter(host, kib, SharedROMs());
  if (!jupitertest::RunFrames(*machine, 150)) return nullptr;
  return machine;
}

std::string Dump(Machine& machine) {
  std::string text;
  for (const std::string& line : jupitertest::ScreenText(machine)) text += "|" + line + "|\n";
  return text;
}

// Forth typed at the prompt runs: the ROM echoes the line at the top of the
// screen and answers " OK" after the result.
TEST(Jupiter, BootsToTheCursorAndRunsTypedForth) {
  REQUIRE_ACE_ROM();
  FakeHost host;
  const auto ace = Booted(host);
  ASSERT_TRUE(ace);
  // The empty input line at the bottom: the cursor (an inverse glyph) alone.
  EXPECT_EQ(ace->ReadByte(0x2000 + 23 * 32 + 1) & 0x80, 0x80);
  ASSERT_TRUE(jupitertest::Type(*ace, "2 3 + ."));
  EXPECT_TRUE(jupitertest::ScreenContains(*ace, "2 3 + . 5  OK")) << Dump(*ace);
  ASSERT_TRUE(jupitertest::Type(*ace, ": sq dup * ; 12 sq ."));
  EXPECT_TRUE(jupitertest::ScreenContains(*ace, "144  OK")) << Dump(*ace);
}

// The picture is the character RAM's bitmap of each code in video RAM,
// inverted for codes with bit 7 set; the character RAM cannot be read back.
TEST(Jupiter, DrawsVideoRAMThroughTheCharacterRAM) {
  REQUIRE_ACE_ROM();
  FakeHost host;
  const auto ace = Booted(host);
  ASSERT_TRUE(ace);
  const std::array<std::uint8_t, 8> glyph{0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  for (std::size_t k = 0; k < 8; ++k) ace->WriteByte(static_cast<std::uint16_t>(0x2800 + 5 * 8 + k), glyph[k]);
  EXPECT_EQ(ace->ReadByte(0x2800 + 5 * 8), 0xFF) << "the character RAM is write-only";
  EXPECT_EQ(ace->GetRAM()[0x400 + 5 * 8], 0x81) << "the write reached the character RAM";
  ace->WriteByte(0x2000 + 3 * 32 + 7, 5);
  ace->WriteByte(0x2400 + 3 * 32 + 8, 0x85);  // through the mirror
  ace->OnFrameEnd();
  const Canvas& canvas = ace->GetScreen();
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(canvas.Bitmap(3 * 8 + k, 7), glyph[k]) << k;
    EXPECT_EQ(canvas.Bitmap(3 * 8 + k, 8), static_cast<std::uint8_t>(~glyph[k])) << k;
    EXPECT_EQ(canvas.Attribute(3 * 8 + k, 7), Jupiter::kPlainAttribute);
  }
}

}  // namespace
