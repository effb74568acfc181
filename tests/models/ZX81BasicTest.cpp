// BASIC on the ZX80 and ZX81 with their own ROMs: text typed into the editor
// by keyboard assistance, reports told once, the program and variables listed
// from memory and from tape, and the command that loads a tape.
#include <gtest/gtest.h>

#include "basic/BASICListing.h"
#include "basic/BASICProgramLister.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "models/TestMaterial.h"
#include "models/ZX81DeckHost.h"

namespace {

using zx81test::FakeHost;

#define REQUIRE_ZX_ROMS()                                                                                   \
  if (const std::string missing = modeltest::MissingSharedROMs({"zx80.rom", "zx81.rom"}); !missing.empty()) \
  GTEST_SKIP() << missing

std::filesystem::path SharedROMs() { return testsupport::SharedRoot() / "roms"; }

std::unique_ptr<ZX81> Booted(FakeHost& host, Model model, std::size_t kib) {
  auto machine = zx81test::MakeZX81(host, model, kib, SharedROMs());
  if (!zx81test::RunFrames(*machine, 250)) return nullptr;
  return machine;
}

// Types the line through keyboard assistance and gives the ROM time to take it.
bool Type(ZX81& machine, const std::string& line) {
  if (machine.KeyboardAssist(line, true) != Status::ok) return false;
  for (int i = 0; i < 60 && !machine.GetKeyboardAssistQueue().empty(); ++i) {
    if (!zx81test::RunFrames(machine, 10)) return false;
  }
  return zx81test::RunFrames(machine, 50);
}

std::vector<std::string> ProgramText(ZX81& machine) {
  std::vector<BASICLine> lines;
  EXPECT_EQ(machine.DumpBASICArea(lines), Status::ok);
  std::vector<std::string> texts;
  for (const BASICLine& line : lines) texts.push_back(line.text);
  return texts;
}

TEST(ZX81Basic, TextBecomesTheKeysOfItsCodes) {
  REQUIRE_ZX_ROMS();
  struct Case {
    Model model;
    std::string text;
    bool withEnter;
    Status status;
    std::vector<std::uint16_t> keys;
    std::string shown;
  };
  const std::vector<Case> cases = {
      // ZX81: keywords are single keys; FUNCTION (SHIFT + NEWLINE) comes
      // before a function's key; SHIFT is held with its key.
      {Model::zx81, "PRINT 1", true, Status::ok, {0xFF19, 0xFF0F, 0xFF1E}, "PRINT 1"},
      {Model::zx81, "SIN", false, Status::ok, {0x001E, 0xFF0A}, "SIN "},
      {Model::zx81, "A$=\"X\"", false, Status::ok, {0xFF05, 0x001C, 0x001F, 0x0019, 0xFF02, 0x0019}, "A$=\"X\""},
      {Model::zx81, "GOTO 10 STEP", false, Status::ok, {0xFF09, 0xFF0F, 0xFF14, 0x000C}, "GOTO 10 STEP "},
      // ZX80: the quote is SHIFT + Y; THEN is SHIFT + 3.
      {Model::zx80, "PRINT \"A\"", true, Status::ok, {0xFF1A, 0x001D, 0xFF05, 0x001D, 0xFF1E}, "PRINT \"A\""},
      {Model::zx80, "IF A THEN", false, Status::ok, {0xFF1C, 0xFF05, 0x0011}, "IF A THEN "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeHost host;
    auto machine = zx81test::MakeZX81(host, c.model, 16, SharedROMs());
    Machine::KeyboardAssistRequest request;
    request.withEnter = c.withEnter;
    EXPECT_EQ(machine->TextToKeystrokes(c.text, request), c.status);
    EXPECT_EQ(request.keys, c.keys);
    EXPECT_EQ(request.text, c.shown);
  }
}

// Keyboard assistance types a program line into each ROM's editor; the line
// lists back as typed.
TEST(ZX81Basic, KeyboardAssistTypesALineIntoEachROM) {
  REQUIRE_ZX_ROMS();
  struct Case {
    Model model;
    std::size_t kib;
    std::string line;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {Model::zx81, 16, "10 PRINT \"HELLO\";A$", "  10 PRINT \"HELLO\";A$"},
      {Model::zx81, 1, "20 IF SIN X<=1 THEN GOTO 10", "  20 IF SIN X<=1 THEN GOTO 10"},
      {Model::zx80, 16, "10 PRINT \"HELLO\"", "  10 PRINT \"HELLO\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeHost host;
    auto machine = Booted(host, c.model, c.kib);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->IsSystemReadyForKeyboardAssist() || c.model == Model::zx80);
    ASSERT_TRUE(Type(*machine, c.line));
    EXPECT_EQ(ProgramText(*machine), std::vector<std::string>{c.listed});
    std::optional<std::uint8_t> code;
    EXPECT_EQ(machine->IsReadyToSpoolLine(code), 0) << "the editor waits for the next line";
  }
}

// A report is told once, when the ROM comes to rest showing it.
TEST(ZX81Basic, ReportsAreToldOnce) {
  REQUIRE_ZX_ROMS();
  struct Case {
    Model model;
    std::vector<std::string> lines;
    std::string report;
  };
  const std::vector<Case> cases = {
      {Model::zx81, {"10 PRINT 1", "20 STOP", "RUN"}, "BASIC error 9 (STOP statement) at line 20"},
      {Model::zx81, {"PRINT X"}, "BASIC error 2 (Variable not found)"},
      {Model::zx80, {"PRINT X"}, "BASIC error 2 (Variable not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    SettingsStore::Instance().ZX80ShowBASICErrors = SettingsStore::Instance().ZX81ShowBASICErrors = true;
    FakeHost host;
    auto machine = Booted(host, c.model, 16);
    ASSERT_TRUE(machine);
    EXPECT_FALSE(machine->GetSystemErrorReport()) << "no report after the boot";
    std::vector<std::string> reports;
    for (const std::string& line : c.lines) {
      ASSERT_TRUE(Type(*machine, line));
    }
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(zx81test::RunFrames(*machine, 5));
      if (auto report = machine->GetSystemErrorReport()) reports.push_back(*report);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report);
  }
}

TEST(ZX81Basic, ScreenAndVariablesAsText) {
  REQUIRE_ZX_ROMS();
  FakeHost host;
  auto machine = Booted(host, Model::zx81, 16);
  ASSERT_TRUE(machine);
  ASSERT_TRUE(Type(*machine, "LET A=42"));
  ASSERT_TRUE(Type(*machine, "LET B$=\"ZX\""));
  std::vector<std::pair<std::string, std::string>> variables;
  ASSERT_EQ(machine->DumpBASICVariables(variables), Status::ok);
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0], (std::pair<std::string, std::string>{"A", "42.000000"}));
  EXPECT_EQ(variables[1].first, "B$");
  EXPECT_EQ(variables[1].second.find("ZX") != std::string::npos, true) << variables[1].second;
}

TEST(ZX81Basic, TapeLoadCommandFollowsTheSystemAndRAM) {
  REQUIRE_ZX_ROMS();
  struct Case {
    Model model;
    std::size_t kib;
    std::string command;
  };
  for (const Case& c : std::vector<Case>{{Model::zx81, 1, "0 LOAD\"\""},
                                         {Model::zx81, 2, "LOAD\"\""},
                                         {Model::zx81, 16, "LOAD\"\""},
                                         {Model::zx80, 1, "LOAD"}}) {
    SCOPED_TRACE(c.command + " at " + std::to_string(c.kib) + "K");
    FakeHost host;
    zx81test::ZX81DeckHost deckHost(true);
    auto machine = zx81test::MakeZX81(host, c.model, c.kib, SharedROMs());
    EXPECT_EQ(machine->GetTapeLoadCommand(deckHost.deck), c.command);
  }
}

// The program of each fixture listed from the tape and, after loading, from
// memory: the listing of its source.
TEST(ZX81Basic, FixturesListAsTheirSources) {
  struct Case {
    const char* file;
    Model model;
    std::vector<std::string> lines;  // the first lines of the listing
  };
  const std::vector<Case> cases = {
      {"simple.p", Model::zx81,
       {"  10 PRINT \"THIS IS A 16K ZX81\"", "  15 STOP ", "  20 SAVE \"SIMPLe\"", "  30 GOTO 10"}},
      {"simple-1k.p", Model::zx81,
       {"  10 PRINT \"THIS IS A 1K ZX81\"", "  20 STOP ", "  30 SAVE \"SIMPLe\"", "  40 GOTO 10"}},
      {"simple.o", Model::zx80, {"  10 PRINT \"THIS IS A ZX80\""}},
  };
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string relative = std::string("testdata/media/zx81/") + c.file;
    // The deck's machine is a ZX81; a ZX80 file makes it a ZX80.
    std::vector<std::string> needs{relative, "roms/zx81.rom"};
    if (c.model == Model::zx80) needs.push_back("roms/zx80.rom");
    if (modeltest::LeftOutWithout(leftOut, c.file, needs)) continue;
    const std::filesystem::path path = testsupport::SharedFile(relative);
    zx81test::ZX81DeckHost host(true);
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(testsupport::ReadAll(path), c.file);
    ASSERT_EQ(host.deck.Load(source, true), Status::ok);
    ASSERT_TRUE(host.machine);
    BASICListing listing;
    ASSERT_EQ(host.machine->GetBASICProgramsFromTape(host.deck, listing), Status::ok);
    ASSERT_EQ(listing.blocks.size(), 1u);
    EXPECT_EQ(listing.blocks[0].programHeader, "--- PROGRAM IN BLOCK 1---");
    std::vector<std::string> fromTape;
    for (const BASICLine& line : listing.blocks[0].programLines) fromTape.push_back(line.text);
    EXPECT_EQ(fromTape, c.lines);

    ASSERT_TRUE(zx81test::RunFrames(*host.machine, 400));
    EXPECT_EQ(ProgramText(*host.machine), c.lines) << "after loading";
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// Spooled lines go in one at a time, each when the editor has taken the last.
TEST(ZX81Basic, SpooledLinesBecomeTheProgram) {
  REQUIRE_ZX_ROMS();
  FakeHost host;
  auto machine = Booted(host, Model::zx81, 16);
  ASSERT_TRUE(machine);
  ASSERT_EQ(machine->SpoolLines({"10 LET A=1", "20 PRINT A", "30 GOTO 20"}, false), Status::ok);
  for (int i = 0; i < 200 && machine->IsSpooling(); ++i) {
    machine->SpoolStep();
    ASSERT_TRUE(zx81test::RunFrames(*machine, 5));
  }
  ASSERT_FALSE(machine->IsSpooling());
  ASSERT_TRUE(zx81test::RunFrames(*machine, 50));
  EXPECT_EQ(ProgramText(*machine), (std::vector<std::string>{"  10 LET A=1", "  20 PRINT A", "  30 GOTO 20"}));
}

// The ZX81 redraws its edit line after each key: the longer the line, the
// longer the wait before the next key.
TEST(ZX81Basic, WaitBetweenKeysGrowsWithTheEditLine) {
  REQUIRE_ZX_ROMS();
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  struct Case {
    std::uint16_t stkEndAfterELine;  // STKEND - E_LINE
    std::uint32_t frames;
  };
  constexpr std::uint16_t kELine = 0x4400;
  for (const Case& c : std::vector<Case>{{1, 36}, {27, 36}, {28, 72}, {52, 144}, {769, 2736}, {770, 36}}) {
    SCOPED_TRACE(c.stkEndAfterELine);
    machine->WriteByte(0x4014, kELine & 0xFF);
    machine->WriteByte(0x4015, kELine >> 8);
    const auto stkEnd = static_cast<std::uint16_t>(kELine + c.stkEndAfterELine);
    machine->WriteByte(0x401C, stkEnd & 0xFF);
    machine->WriteByte(0x401D, stkEnd >> 8);
    for (std::uint16_t a = kELine; a < stkEnd; ++a) machine->WriteByte(a, 38);  // "A"
    EXPECT_EQ(machine->GetKeyboardAssistWaitFrames(), c.frames);
  }
}

// A tape image lists only when it holds the system variables and a program
// that fits; a TZX-style name in front is skipped by the offset.
TEST(ZX81Basic, TapeImagesListOnlyWhenConsistent) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/media/zx81/simple.p");
  const std::vector<std::uint8_t> image = testsupport::ReadAll(path);
  std::vector<std::uint8_t> named{0x26, 0xA6};  // "AA"
  named.insert(named.end(), image.begin(), image.end());
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t offset;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"whole", image, 0, 4},
      {"behind a name", named, 2, 4},
      {"offset past the end", image, image.size() + 1, 0},
      {"117 bytes", std::vector<std::uint8_t>(image.begin(), image.begin() + 117), 0, 0},
      {"program cut short", std::vector<std::uint8_t>(image.begin(), image.begin() + 150), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BASICListingBlock block;
    zx81::ListTapeImage(c.bytes, c.offset, block);
    EXPECT_EQ(block.programLines.size(), c.lines);
  }
}

}  // namespace
