// Keyboard assistance on running Spectrums, most with their original ROMs: every
// keyword and character typed into the 48K editor lands in the edit line as
// its code, a tape opened for automatic loading types its load command into a
// 48K and a 128K and starts the ROM's loader, and lines spooled into the 128K
// editor become the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "basic/BASICListing.h"
#include "basic/BASICProgramLister.h"
#include "models/SpectrumTestSettings.h"
#include "models/TestMaterial.h"
#include "basic/KeywordTables.h"
#include "models/SpeccyDeckHost.h"
#include "models/spectrum/Speccy128.h"
#include "foundation/SettingsGuard.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tape/TapeTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kE_LINE = 0x5C59;
// The ROM's LD-BYTES up to the end of LD-EDGE-1: the loader's code, where it
// waits for the tape's edges.
constexpr std::uint16_t kLoaderStart = 0x0556;
constexpr std::uint16_t kLoaderEnd = 0x0605;

// The tests type on the original ROMs' editors: the free ROM's editor takes
// keywords letter by letter.
#define REQUIRE_ROMS(names) \
  if (const std::string missing = modeltest::MissingSharedROMs(names); !missing.empty()) GTEST_SKIP() << missing

// Runs frames until `done` or `limit` frames; true when `done` held.
template <typename Done>
bool RunUntil(Machine& machine, int limit, Done done) {
  for (int frame = 0; frame < limit; ++frame) {
    if (!spectest::RunFrames(machine, 1)) return false;
    if (done()) return true;
  }
  return false;
}

bool TypingDone(const Machine& machine) {
  return machine.GetKeyboardAssistState() == Machine::KeyboardAssistState::idle;
}

// A BASIC program "10 PRINT 1" saved with autostart, then 16 bytes of code.
std::shared_ptr<DataSource> ProgramTape(bool codeFirst = false) {
  using tapetest::HeaderBlock;
  using tapetest::RomBlock;
  const Bytes program{0x00, 0x0A, 0x05, 0x00, 0xF5, '1', 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0D};
  std::vector<Bytes> blocks{HeaderBlock(0, "prog", static_cast<std::uint16_t>(program.size()), 10,
                                        static_cast<std::uint16_t>(program.size())),
                            RomBlock(0xFF, program)};
  const std::vector<Bytes> code{HeaderBlock(3, "code", 16, 32768, 32768), RomBlock(0xFF, Bytes(16, 0xC9))};
  blocks.insert(codeFirst ? blocks.begin() : blocks.end(), code.begin(), code.end());
  return tapetest::MemorySource(tapetest::TapImage(blocks), "game.tap");
}

bool InLoader(Speccy& machine, ROMPage basicROM) {
  const std::uint16_t pc = machine.GetZ80().pc;
  return pc >= kLoaderStart && pc < kLoaderEnd && machine.GetBlockROM(0) == basicROM;
}

std::string ScreenText(Speccy& machine) {
  std::vector<std::string> lines;
  machine.GetScreenAsText(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The models and the ROM files each needs: the original ones, or for a row
// that `anyROM` marks the ones a Spectrum boots on, original or free.
struct ModelROMs {
  Model model;
  const char* name;
  std::vector<std::string> roms;
  bool anyROM = false;
};
const ModelROMs k48K{Model::spectrum_48k, "48K", {"48.rom"}};
const ModelROMs k48KOnAnyROM{Model::spectrum_48k, "48K", {"48.rom"}, true};
const ModelROMs k128K{Model::spectrum_128k, "128K", modeltest::k128ROMFiles};
const ModelROMs kPlus2{Model::spectrum_plus2, "+2", modeltest::kPlus2ROMFiles};
const ModelROMs kPlus2A{Model::spectrum_plus2A, "+2A", modeltest::kPlus3ROMFiles};
const ModelROMs kPlus3{Model::spectrum_plus3, "+3", modeltest::kPlus3ROMFiles};

// Makes the model's machine and brings it to its BASIC editor (128K BASIC
// from the menu).
testing::AssertionResult BootToBasic(spectest::SpectrumDeckHost& host, const ModelROMs& wanted) {
  if (host.CreateMachineWithDefaultPeripherals(wanted.model) == nullptr) return testing::AssertionFailure() << "no machine";
  Speccy& machine = *host.machine;
  if (!RunUntil(machine, 500, [&] { return machine.IsSystemReadyForKeyboardAssist(); })) {
    return testing::AssertionFailure() << "never ready\n" << ScreenText(machine);
  }
  if (wanted.model == Model::spectrum_48k) return testing::AssertionSuccess();
  if (machine.KeyboardAssistSelectSystemMenu(1) != Status::ok || !RunUntil(machine, 1000, [&] { return TypingDone(machine); })) {
    return testing::AssertionFailure() << "128K BASIC not picked\n" << ScreenText(machine);
  }
  return testing::AssertionSuccess();
}

// Runs `body` on each model brought to its BASIC; a model whose ROMs the test
// material lacks is left out, in `leftOut`.
template <typename Body>
void InBasicOnEach(std::initializer_list<ModelROMs> models, testsupport::RowsLeftOut& leftOut, Body body) {
  for (const ModelROMs& wanted : models) {
    SCOPED_TRACE(wanted.name);
    if (wanted.anyROM ? modeltest::LeftOutWithoutSpectrumROMs(leftOut, wanted.name, wanted.roms)
                      : modeltest::LeftOutWithout(leftOut, wanted.name, modeltest::SharedROMs(wanted.roms)))
      continue;
    spectest::SpectrumDeckHost host;
    if (wanted.anyROM) host.romsFolder = testsupport::SpectrumROMsFolder();
    ASSERT_TRUE(BootToBasic(host, wanted));
    body(*host.machine);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(SpeccyTyping, EveryKeywordAndCharacterReachesThe48KEditLine) {
  REQUIRE_ROMS({"48.rom"});
  // Keywords of keyword mode only start a statement; each chunk is typed into
  // a freshly booted editor and is never entered, so no syntax is checked.
  const std::vector<std::string> chunks{
      "NEW:BORDER:CONTINUE:DIM:REM",
      "FOR:GO TO:GO SUB:INPUT:LOAD:LIST:LET:PAUSE:NEXT:POKE:PRINT:PLOT:RUN",
      "SAVE:RANDOMIZE:IF:CLS:DRAW:CLEAR:RETURN:COPY",
      "PRINT AT NOT OR AND <= >= <> TO STEP STOP RND INKEY$ PI TAB CODE VAL LEN SIN COS TAN LN EXP INT SQR SGN",
      "PRINT ABS PEEK USR STR$ CHR$ BIN LPRINT LLIST READ DATA RESTORE FN POINT SCREEN$ ATTR VAL$ ASN ACS ATN",
      "PRINT IN LINE DEF FN CAT FORMAT MOVE ERASE OPEN # CLOSE # MERGE VERIFY BEEP CIRCLE INK PAPER FLASH",
      "PRINT BRIGHT INVERSE OVER OUT THEN",
      // The pound and copyright signs as the listing writes them; no two
      // characters that make a keyword ("<=") stand together.
      "PRINT !#$%&'()*+,-./0123456789;<?=@>ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_abcdefghijklmnopqrstuvwxyz{|}~{UKP}{C}\"\"",
  };
  spectest::UseSharedROMs();
  machinetest::FakeHost host;
  const BASICKeywordTable& table = *spectrum::GetKeywordTable48();
  for (const std::string& chunk : chunks) {
    SCOPED_TRACE(chunk);
    const auto machine = spectest::MakeSpeccy48(host);
    ASSERT_TRUE(RunUntil(*machine, 400, [&] { return machine->IsSystemReadyForKeyboardAssist(); }))
        << "the 48K did not reach its editor";
    ASSERT_EQ(machine->KeyboardAssist(chunk, false), Status::ok);
    ASSERT_TRUE(RunUntil(*machine, 3000, [&] { return TypingDone(*machine); })) << "the typing never finished";
    ASSERT_TRUE(spectest::RunFrames(*machine, 10));

    Bytes expected;
    ASSERT_EQ(table.Tokenise(chunk, expected, Model::spectrum_48k), Status::ok);
    Bytes line;
    for (std::uint16_t a = machine->PeekWord(kE_LINE); machine->ReadByte(a) != 0x0D && line.size() < 512; ++a) {
      line.push_back(machine->ReadByte(a));
    }
    EXPECT_EQ(table.DetokeniseString(line), table.DetokeniseString(expected));
    EXPECT_EQ(line, expected);
  }
}

class SpeccyAutoLoad : public ::testing::Test {
 protected:
  SpeccyAutoLoad() { SettingsStore::Instance().TapeAutoStopStart = true; }
  testsupport::SettingsGuard settings_;
  spectest::SpectrumDeckHost host_;
};

TEST_F(SpeccyAutoLoad, The48KTypesLoadAndStartsItsLoader) {
  REQUIRE_ROMS({"48.rom"});
  ASSERT_EQ(host_.deck.Load(ProgramTape(), true), Status::ok);
  ASSERT_NE(host_.machine, nullptr);
  EXPECT_EQ(host_.typed, std::vector<std::string>{"LOAD\"\""});
  Speccy& machine = *host_.machine;
  ASSERT_TRUE(RunUntil(machine, 1000, [&] { return InLoader(machine, ROMPage::zx_48k); }))
      << "the ROM never reached its tape loader\n"
      << ScreenText(machine);
  EXPECT_TRUE(TypingDone(machine));
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(SpeccyAutoLoad, The48KTypesLoadCodeForACodeTape) {
  REQUIRE_ROMS({"48.rom"});
  ASSERT_EQ(host_.deck.Load(ProgramTape(true), true), Status::ok);
  EXPECT_EQ(host_.typed, std::vector<std::string>{"LOAD\"\"CODE"});
  Speccy& machine = *host_.machine;
  ASSERT_TRUE(RunUntil(machine, 1000, [&] { return InLoader(machine, ROMPage::zx_48k); }));
  // The command went in as typed: the ROM keeps it as the edit line's tokens.
  const BASICKeywordTable& table = *spectrum::GetKeywordTable48();
  Bytes line;
  for (std::uint16_t a = machine.PeekWord(kE_LINE); machine.ReadByte(a) != 0x0D && line.size() < 64; ++a) {
    line.push_back(machine.ReadByte(a));
  }
  EXPECT_EQ(table.DetokeniseString(line), "LOAD \"\"CODE ");
}

TEST_F(SpeccyAutoLoad, The128KPicksTheTapeLoaderFromItsMenu) {
  REQUIRE_ROMS(modeltest::k128ROMFiles);
  host_.CreateMachineWithDefaultPeripherals(Model::spectrum_128k);
  ASSERT_EQ(host_.deck.Load(ProgramTape(), true), Status::ok);
  ASSERT_NE(host_.machine, nullptr);
  EXPECT_EQ(host_.machine->GetModel(), Model::spectrum_128k);
  EXPECT_EQ(host_.typed, std::vector<std::string>{""});
  Speccy& machine = *host_.machine;
  ASSERT_TRUE(RunUntil(machine, 1500, [&] { return InLoader(machine, ROMPage::zx_128k_1); }))
      << "the ROM never reached its tape loader\n"
      << ScreenText(machine);
}

TEST_F(SpeccyAutoLoad, The128KEntersBasicForACodeTape) {
  REQUIRE_ROMS(modeltest::k128ROMFiles);
  host_.CreateMachineWithDefaultPeripherals(Model::spectrum_128k);
  ASSERT_EQ(host_.deck.Load(ProgramTape(true), true), Status::ok);
  EXPECT_EQ(host_.typed, std::vector<std::string>{"\n\r\x01\x01LOAD \"\"CODE"});
  Speccy& machine = *host_.machine;
  ASSERT_TRUE(RunUntil(machine, 3000, [&] { return InLoader(machine, ROMPage::zx_128k_1); }))
      << "the ROM never reached its tape loader\n"
      << ScreenText(machine);
  EXPECT_NE(ScreenText(machine).find("LOAD \"\"CODE"), std::string::npos) << ScreenText(machine);
}

// The +3's BASIC loads from disk until LOAD "t:" switches it to tape; the
// +2A has no disk and types what the 128K types. A program tape picks the
// menu's Loader on both.
TEST_F(SpeccyAutoLoad, ThePlus3SwitchesToTapeForACodeTape) {
  REQUIRE_ROMS(modeltest::kPlus3ROMFiles);
  struct Case {
    Model model;
    bool code;
    std::string typed;
  };
  const std::vector<Case> cases{
      {Model::spectrum_plus3, true, "\n\r\x01\x01LOAD \"t:\"\r\x01\x01\x01\x01LOAD \"\"CODE"},
      {Model::spectrum_plus2A, true, "\n\r\x01\x01LOAD \"\"CODE"},
      {Model::spectrum_plus3, false, ""},
      {Model::spectrum_plus2A, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model) * 10 + c.code);
    host_.typed.clear();
    host_.CreateMachineWithDefaultPeripherals(c.model);
    ASSERT_EQ(host_.deck.Load(ProgramTape(c.code), true), Status::ok);
    ASSERT_NE(host_.machine, nullptr);
    EXPECT_EQ(host_.typed, std::vector<std::string>{c.typed});
    Speccy& machine = *host_.machine;
    ASSERT_TRUE(RunUntil(machine, 3000, [&] { return InLoader(machine, ROMPage::zx_plus3_3); }))
        << "the ROM never reached its tape loader\n"
        << ScreenText(machine);
  }
}

TEST(SpeccyTyping, LinesSpooledInto128BasicBecomeTheProgram) {
  REQUIRE_ROMS(modeltest::k128ROMFiles);
  spectest::SpectrumDeckHost host;
  ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_128k), nullptr);
  Speccy& machine = *host.machine;
  ASSERT_TRUE(RunUntil(machine, 500, [&] { return machine.IsSystemReadyForKeyboardAssist(); }))
      << "the 128K did not reach its menu";
  // Item 1 of the menu: 128 BASIC.
  ASSERT_EQ(machine.KeyboardAssistSelectSystemMenu(1), Status::ok);
  ASSERT_TRUE(RunUntil(machine, 1000, [&] { return TypingDone(machine); }));
  const std::vector<std::string> source{"10 PRINT \"hi\";AT 1,2", "20 GO TO 10"};
  ASSERT_EQ(machine.SpoolLines(source, false), Status::ok);
  ASSERT_TRUE(RunUntil(machine, 6000, [&] {
    machine.SpoolStep();
    return !machine.IsSpooling();
  })) << ScreenText(machine);
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::ok) << ScreenText(machine);
  ASSERT_TRUE(spectest::RunFrames(machine, 20));
  std::vector<BASICLine> lines;
  ASSERT_EQ(machine.DumpBASICArea(lines), Status::ok);
  std::vector<std::string> texts;
  for (const BASICLine& line : lines) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"  10 PRINT \"hi\";AT 1,2", "  20 GO TO 10"})) << ScreenText(machine);
  EXPECT_TRUE(host.services.messages.empty());
}

TEST(SpeccyTyping, SpoolingStopsAtAReportOfThe48K) {
  REQUIRE_ROMS({"48.rom"});
  spectest::SpectrumDeckHost host;
  ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_48k), nullptr);
  Speccy& machine = *host.machine;
  ASSERT_TRUE(RunUntil(machine, 400, [&] { return machine.IsSystemReadyForKeyboardAssist(); }));
  // CLEAR 1 is refused with report M (RAMTOP no good); the line after it is
  // never typed.
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "CLEAR 1", "20 PRINT 2"}, true), Status::ok);
  ASSERT_TRUE(RunUntil(machine, 6000, [&] {
    machine.SpoolStep();
    return !machine.IsSpooling();
  })) << ScreenText(machine);
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::cancelled);
  ASSERT_EQ(host.services.messages.size(), 1u) << ScreenText(machine);
  EXPECT_EQ(host.services.messages[0].text,
            "Spooling unable to enter line 2 due to editor showing error: RAMTOP no good");
  std::vector<BASICLine> lines;
  ASSERT_EQ(machine.DumpBASICArea(lines), Status::ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "  10 PRINT 1");
}

// Commands typed one after another, each once the one before has run and
// left its report: the 128K editor reads the first key after a report only
// to clear it and throws away keys pressed while it redraws the screen, and
// the 48K keeps them. Every command must arrive whole on every model, the
// 48K's free ROM too.
TEST(SpeccyTyping, CommandsTypedAfterReportsArriveWhole) {
  // What each command leaves on a line of its own; CLS leaves the screen
  // empty, RUN the program's line.
  const std::vector<std::pair<std::string, std::string>> commands{
      {"PRINT 1", "1"},      {"PRINT 22", "22"},     {"CLS", ""},         {"PRINT 333", "333"},
      {"10 PRINT 4444", ""}, {"RUN", "4444"},        {"PRINT 55555", "55555"},
  };
  testsupport::RowsLeftOut leftOut;
  InBasicOnEach({k48KOnAnyROM, k128K, kPlus2, kPlus2A, kPlus3}, leftOut, [&](Speccy& machine) {
    for (const auto& [command, shown] : commands) {
      SCOPED_TRACE(command);
      ASSERT_EQ(machine.KeyboardAssist(command, true), Status::ok);
      ASSERT_TRUE(RunUntil(machine, 3000, [&] { return TypingDone(machine); })) << ScreenText(machine);
      ASSERT_TRUE(spectest::RunFrames(machine, 100));
      const std::string screen = ScreenText(machine);
      EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Nonsense"), std::string::npos) << screen;
      if (!shown.empty()) {
        EXPECT_NE(("\n" + screen).find("\n" + shown + " "), std::string::npos) << screen;
      }
    }
    std::vector<BASICLine> lines;
    ASSERT_EQ(machine.DumpBASICArea(lines), Status::ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "  10 PRINT 4444");
  });
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// Keys typed into a running program reach it as a typist's do: PAUSE 0 ends
// at each key, and INKEY$ just after it reads that key.
TEST(SpeccyTyping, KeysReachAProgramWaitingInPause) {
  testsupport::RowsLeftOut leftOut;
  InBasicOnEach({k48K, k128K, kPlus3}, leftOut, [&](Speccy& machine) {
    for (const char* line : {"10 PAUSE 0: PRINT INKEY$;: GO TO 10", "CLS: RUN"}) {
      ASSERT_EQ(machine.KeyboardAssist(line, true), Status::ok);
      ASSERT_TRUE(RunUntil(machine, 3000, [&] { return TypingDone(machine); })) << ScreenText(machine);
    }
    ASSERT_TRUE(spectest::RunFrames(machine, 50));
    ASSERT_EQ(machine.KeyboardAssist("hello", false), Status::ok);
    ASSERT_TRUE(RunUntil(machine, 3000, [&] { return TypingDone(machine); })) << ScreenText(machine);
    ASSERT_TRUE(spectest::RunFrames(machine, 50));
    EXPECT_EQ(ScreenText(machine).substr(0, 6), "hello ") << ScreenText(machine);
  });
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// Spooled commands on the 128K editor: each leaves a report that waits for a
// key, and the next line goes in once the typing has cleared it.
TEST(SpeccyTyping, CommandsSpooledInto128BasicRunOneAfterAnother) {
  testsupport::RowsLeftOut leftOut;
  InBasicOnEach({k128K, kPlus2, kPlus2A, kPlus3}, leftOut, [&](Speccy& machine) {
    ASSERT_EQ(machine.SpoolLines({"PRINT 1", "LET a=22", "10 PRINT a"}, true), Status::ok);
    ASSERT_TRUE(RunUntil(machine, 6000, [&] {
      machine.SpoolStep();
      return !machine.IsSpooling();
    })) << ScreenText(machine);
    EXPECT_EQ(machine.GetLastSpoolResult(), Status::ok);
    ASSERT_TRUE(spectest::RunFrames(machine, 50));
    std::vector<BASICLine> lines;
    ASSERT_EQ(machine.DumpBASICArea(lines), Status::ok);
    ASSERT_EQ(lines.size(), 1u) << ScreenText(machine);
    EXPECT_EQ(lines[0].text, "  10 PRINT a");
    std::vector<std::pair<std::string, std::string>> variables;
    ASSERT_EQ(machine.DumpBASICVariables(variables), Status::ok);
    EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{{"a", "22"}}));
  });
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

}  // namespace

