// The Jupiter Ace runs its own ROM (the shared ace.rom): it boots to "ok",
// takes typed Forth, draws its picture from video and character RAM, and
// loads and saves tapes through the ROM traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "basic/KeyNames.h"
#include "foundation/SettingsStore.h"
#include "basic/BASICProgramLister.h"
#include "machine/InputState.h"

#include "models/JupiterTestSupport.h"
#include "peripherals/ControllerProfile.h"
#include "models/LentProfiles.h"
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
  // Words with dots reach the ROM whole.
  ASSERT_TRUE(jupitertest::Type(*ace, "-1 U."));
  EXPECT_TRUE(jupitertest::ScreenContains(*ace, "-1 U. 65535  OK")) << Dump(*ace);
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

// RAM sizes are 3 KiB plus whole 16 KiB steps, counted in 16 bits: 19 KiB
// maps expansion RAM from 0x4000 to 0x7FFF; 20 KiB, and 67 KiB (0x10C00,
// which is not such a size in 16 bits either), fall back to 3 KiB, whose
// user RAM repeats four times from 0x3000.
TEST(Jupiter, RAMSizesAndMirrors) {
  struct Case {
    std::size_t kib;
    std::size_t bytes;
    std::uint16_t ramTop;
  } cases[] = {{19, 19 * 1024, 0x7FFF}, {20, 3072, 0x3FFF}, {67, 3072, 0x3FFF}, {51, 51 * 1024, 0xFFFF},
               {3, 3072, 0x3FFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kib);
    FakeHost host;
    const auto ace = jupitertest::MakeJupiter(host, c.kib, SharedROMs());
    EXPECT_EQ(ace->GetRAM().size(), c.bytes);
    EXPECT_EQ(ace->GetRAMTop(), c.ramTop);
    ace->WriteByte(0x3005, 0x5A);
    for (const std::uint16_t mirror : {0x3005, 0x3405, 0x3805, 0x3C05}) EXPECT_EQ(ace->ReadByte(mirror), 0x5A);
    ace->WriteByte(0x4000, 0x77);
    EXPECT_EQ(ace->ReadByte(0x4000), c.ramTop > 0x3FFF ? 0x77 : 0xFF);
  }
}

// The setting in KiB is checked the same way, in 16 bits.
TEST(Jupiter, RAMSizeSettingIsChecked) {
  SettingsStore& settings = SettingsStore::Instance();
  const std::uint16_t old = settings.JupiterRAMSize;
  for (const auto& [kib, bytes] : {std::pair{19, 19 * 1024}, std::pair{20, 3072}, std::pair{67, 3072}}) {
    settings.JupiterRAMSize = static_cast<std::uint16_t>(kib);
    FakeHost host;
    Folders::Instance().romsFolder = SharedROMs();
    Jupiter ace(Model::ace, host);
    EXPECT_EQ(ace.GetRAM().size(), static_cast<std::size_t>(bytes)) << kib;
  }
  settings.JupiterRAMSize = old;
}

// Odd ports answer 0x20 with no device; even ports read the half-rows whose
// address lines are low (bit 5 set, bits 6 and 7 clear).
TEST(Jupiter, KeyboardPort) {
  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 3, SharedROMs());
  InputState input;
  ace->SetInputState(&input);
  EXPECT_EQ(ace->ReadPort(0x00FF), 0x20);
  EXPECT_EQ(ace->ReadPort(0x00FE), 0x3F);
  Jupiter::SetKeyInMatrix(input.rawHalfRows, jupiter::KeyFromName("Z"));  // A8, bit 2
  Jupiter::SetKeyInMatrix(input.rawHalfRows, jupiter::KeyFromName("Enter"));  // A14, bit 0
  ++input.frame;
  EXPECT_EQ(ace->ReadPort(0xFEFE), 0x3B);
  EXPECT_EQ(ace->ReadPort(0xBFFE), 0x3E);
  EXPECT_EQ(ace->ReadPort(0x7FFE), 0x3F);
  EXPECT_EQ(ace->ReadPort(0x00FE), 0x3A);
  ace->SetInputState(nullptr);
}

// The input profiles press their keys on the Ace as on the Spectrum: the
// keyboard's profile when it plays the programmable interface, every
// profile's fire keys; the key names are the Ace's keyboard's.
TEST(Jupiter, InputProfilesPressTheirNamedKeys) {
  ControllerProfile keys;
  ASSERT_EQ(keys.ParseKeys(false, "Left:Q,Right:W,Up:Enter,Down:Caps Shift,B1:M,B2:Fire,B3:Z"), Status::ok);
  ControllerProfile pad;  // fire key M
  pad.joystick = EmulatedJoystick::cursor;
  const modeltest::LentProfiles lent(keys, pad);

  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 3, SharedROMs());
  InputState input;
  ace->SetInputState(&input);
  struct Case {
    EmulatedJoystick kind;
    std::uint16_t keyboardJoystick;
    std::uint32_t keyboardButtons;
    std::uint16_t padJoystick;
    std::uint16_t port;
    std::uint8_t expected;  // bit 5 set, a key held clears its bit
  } cases[] = {
      {EmulatedJoystick::none, 0x01, 0x1, 0, 0xFBFE, 0x3F},    // not programmable: nothing
      {EmulatedJoystick::comcon, 0x01, 0, 0, 0xFBFE, 0x3E},    // left: Q
      {EmulatedJoystick::comcon, 0x03, 0, 0, 0xFBFE, 0x3C},    // left and right: Q W
      {EmulatedJoystick::comcon, 0x04, 0, 0, 0xBFFE, 0x3E},    // up: Enter
      {EmulatedJoystick::comcon, 0x08, 0, 0, 0xFEFE, 0x3E},    // down: Caps Shift
      {EmulatedJoystick::comcon, 0x10, 0, 0, 0x7FFE, 0x3D},    // fire is button 1: M
      {EmulatedJoystick::comcon, 0x00, 0x4, 0, 0xFEFE, 0x3B},  // button 3: Z
      {EmulatedJoystick::comcon, 0x00, 0x2, 0, 0x7FFE, 0x3F},  // button 2 sets fire only
      {EmulatedJoystick::none, 0, 0, 0x10, 0x7FFE, 0x3D},      // the pad's fire: its key M
      {EmulatedJoystick::none, 0, 0, 0x10, 0xEFFE, 0x3E},      // and the cursor kind's fire, 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "joystick " << c.keyboardJoystick << " buttons " << c.keyboardButtons
                                      << " pad " << c.padJoystick);
    keys.joystick = c.kind;
    input.joysticks = {c.keyboardJoystick, c.padJoystick, 0};
    input.buttons = {c.keyboardButtons, 0, 0};
    ++input.frame;
    EXPECT_EQ(ace->ReadPort(c.port), c.expected);
  }
  ace->SetInputState(nullptr);}

// Typing turns each character into the keys that type it on the Ace.
TEST(Jupiter, TextToKeystrokes) {
  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 3, SharedROMs());
  Machine::KeyboardAssistRequest request;
  request.withEnter = true;
  ASSERT_EQ(ace->TextToKeystrokes("a1 B .\"", request), Status::ok);
  const auto key = [](const char* name) { return jupiter::KeyFromName(name); };
  const std::vector<std::uint16_t> expected{
      static_cast<std::uint16_t>(0xFF00 | key("A")),         static_cast<std::uint16_t>(0xFF00 | key("1")),
      static_cast<std::uint16_t>(0xFF00 | key("Space")),     static_cast<std::uint16_t>((39 << 8) | key("B")),
      static_cast<std::uint16_t>(0xFF00 | key("Space")),     static_cast<std::uint16_t>((31 << 8) | key("M")),      static_cast<std::uint16_t>((31 << 8) | key("P")),
      0xFF21};
  EXPECT_EQ(request.keys, expected);
  // Characters outside the Ace's set reach the keys as the tokeniser's "?".
  ASSERT_EQ(ace->TextToKeystrokes("\xC3\xA9", request), Status::ok);
  EXPECT_EQ(request.text, "??");
}

// An error in typed Forth (printing from an empty stack): the first report sets the breakpoint on ERR_NO,
// the ROM's error restart writes it, and the next report gives the text.
// Turned off, the next report removes the breakpoint.
TEST(Jupiter, ReportsSystemErrors) {
  REQUIRE_ACE_ROM();
  FakeHost host;
  const auto ace = Booted(host);
  ASSERT_TRUE(ace);
  EXPECT_FALSE(ace->GetSystemErrorReport());
  ASSERT_EQ(ace->GetBreakpoints().size(), 1u);
  ASSERT_EQ(ace->KeyboardAssist(".", true), Status::ok);
  std::optional<std::string> report;
  for (int frame = 0; frame < 400 && !report; ++frame) {
    // The breakpoint stops the frame; the next call runs on from there.
    ace->RunFrame();
    report = ace->GetSystemErrorReport();
  }
  ASSERT_TRUE(report) << Dump(*ace);
  EXPECT_EQ(*report, "System error 2 (Data stack underflow)");
  SettingsStore& settings = SettingsStore::Instance();
  const bool old = settings.JupiterShowBASICErrors;
  settings.JupiterShowBASICErrors = false;
  EXPECT_FALSE(ace->GetSystemErrorReport());
  EXPECT_TRUE(ace->GetBreakpoints().empty());
  settings.JupiterShowBASICErrors = old;
}

// A dictionary word in memory: its name, a length field for RAM words, the
// link and the name-length byte at `address`.
void PutWord(Jupiter& ace, std::uint16_t address, const std::string& name, std::uint16_t link,
             std::uint8_t lengthByte) {
  const bool inROM = address < 0x3C00;
  auto at = static_cast<std::uint16_t>(address - name.size() - (inROM ? 2 : 4));
  for (const char c : name) ace.WriteByte(at++, static_cast<std::uint8_t>(c));
  ace.WriteByte(static_cast<std::uint16_t>(address - 2), static_cast<std::uint8_t>(link));
  ace.WriteByte(static_cast<std::uint16_t>(address - 1), static_cast<std::uint8_t>(link >> 8));
  ace.WriteByte(address, lengthByte);
}

void SetContext(Jupiter& ace, std::uint16_t newest) {
  ace.WriteByte(Jupiter::kCONTEXT, 0x00);
  ace.WriteByte(Jupiter::kCONTEXT + 1, 0x41);
  ace.WriteByte(0x4100, static_cast<std::uint8_t>(newest));
  ace.WriteByte(0x4101, static_cast<std::uint8_t>(newest >> 8));
}

std::vector<std::string> Texts(const std::vector<BASICLine>& lines) {
  std::vector<std::string> texts;
  for (const BASICLine& line : lines) texts.push_back(std::to_string(line.line_number) + ":" + line.text);
  return texts;
}

// The listing walks the context vocabulary newest first: RAM words with
// control characters shown as "?", words below 0x3C00 counted as ROM words
// and listed as stored, a word without a name passed over, bit 7 of name
// bytes and bits 6-7 of the length byte dropped. A loop in the chain ends
// the walk with bad_param; the listing keeps what it found.
TEST(Jupiter, ListsTheDictionaryWords) {
  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 19, SharedROMs());
  PutWord(*ace, 0x3110, "r\x01", 0, 2);
  PutWord(*ace, 0x4010, "DU\xD0", 0x3110, 0x43);
  PutWord(*ace, 0x4030, "", 0x4010, 0);
  PutWord(*ace, 0x4050, "x\x02", 0x4030, 2);
  SetContext(*ace, 0x4050);
  std::vector<BASICLine> lines;
  ASSERT_EQ(ace->DumpBASICArea(lines), Status::ok);
  const std::vector<std::string> expected{"1:1 Words in ROM", "2: r\x01", "3:2 Words in RAM", "4: x? DUP"};
  EXPECT_EQ(Texts(lines), expected);

  PutWord(*ace, 0x3110, "r\x01", 0x4050, 2);  // the oldest word links back to the newest
  std::vector<std::string> walked;
  EXPECT_EQ(jupiter::ForEachDictionaryWord(*ace,
                                           [&](const std::string& name, bool) {
                                             walked.push_back(name);
                                             return true;
                                           }),
            Status::bad_param);
  EXPECT_EQ(walked.size(), 3u);
  lines.clear();
  ASSERT_EQ(ace->DumpBASICArea(lines), Status::ok);
  EXPECT_EQ(Texts(lines), expected);
}

// Names are packed after one space each while the name and the line so far
// come to at most 80 characters: 27 two-letter words make a line of 81.
TEST(Jupiter, PacksListingLinesToEightyCharacters) {
  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 19, SharedROMs());
  std::uint16_t link = 0;
  for (int i = 0; i < 28; ++i) {
    const auto address = static_cast<std::uint16_t>(0x4010 + i * 8);
    PutWord(*ace, address, "ab", link, 2);
    link = address;
  }
  SetContext(*ace, link);
  std::vector<BASICLine> lines;
  ASSERT_EQ(ace->DumpBASICArea(lines), Status::ok);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].text, "");  // no ROM words: an empty line
  EXPECT_EQ(lines[2].text, "28 Words in RAM");
  EXPECT_EQ(lines[3].text.size(), 81u);
  EXPECT_EQ(lines[4].text, " ab");
  EXPECT_EQ(lines[4].line_number, 5u);
}

// The screen as text: 24 rows of 32, bit 7 dropped, control codes as
// spaces, 0x60 as "$" and 0x7F as "C".
TEST(Jupiter, ScreenText) {
  FakeHost host;
  const auto ace = jupitertest::MakeJupiter(host, 3, SharedROMs());
  const std::uint8_t row[] = {'A', 0xC1, 0x05, 0x60, 0x7F, 0xFF, 'z'};
  for (std::size_t i = 0; i < sizeof row; ++i) ace->WriteByte(static_cast<std::uint16_t>(0x2000 + 32 + i), row[i]);
  const std::vector<std::string> lines = jupitertest::ScreenText(*ace);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[1].substr(0, 7), "AA $CCz");
  EXPECT_EQ(lines[1].size(), 32u);
}

// Without its ROM file the machine runs over 0xFF bytes and the user is told
// once. In a fresh process: the ROM cache and the notice are process-wide.
TEST(JupiterMissingROM, TellsTheUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto missingROMRun = [] {
    testsupport::TempDir empty;
    FakeHost host;
    const auto first = jupitertest::MakeJupiter(host, 3, empty.Path());
    const auto second = jupitertest::MakeJupiter(host, 3, empty.Path());
    const bool filled = first->ReadByte(0x0000) == 0xFF && first->ReadByte(0x1FFF) == 0xFF;
    const bool runs = jupitertest::RunFrames(*first, 2);
    const std::string expected = "ROM not found: " + (empty.Path() / "ace.rom").string();
    const bool toldOnce = host.messages.size() == 1 && host.messages[0].text == expected &&
                          host.messages[0].style == MessageStyle::warning;
    return filled && runs && toldOnce;
  };
  EXPECT_EXIT(std::exit(missingROMRun() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
