// The address, target, text, definition, assertion and switch directives:
// what they emit or change, and their errors with texts and caret columns.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "support/TestData.h"
#include "basic/BASICGenerator.h"
#include "basic/KeywordTables.h"
#include "basic/ZX8xLoaderProgram.h"

using glimz80::Z80Assembler;

namespace {

// Feeds short sources to the assembler and compares what comes back: the status, the addresses,
// the bytes of a page, the messages and the error column. Most tests walk a table of cases and
// give each row its own asmtest::Run, so that rows cannot affect one another. Others pass several
// sources through one Run on purpose, to prove that options, pushes, start address or snapshot
// requests do not leak into the next run. One test takes its expected bytes from the pasmo tool
// instead of a table.
struct AddressCase {
  const char* source;
  std::uint16_t endAddress;  // the address when the source pass ended
};

TEST(Z80AssemblerDirectives, AddressesMoveAsTheDirectivesSay) {
  // ALIGN rounds up to the next multiple and leaves an address that is already one: $8000 stays,
  // while $8001 goes to $8100 for 256. From $FFF0 the next multiple is $10000, which wraps to 0 in
  // 16 bits. With "4 + 4" the address $8001 becomes $8008; reading only the first 4 would give
  // $8004. The TARGET rows start from ORG 5, so a result of 5 shows that the target did not move
  // the address.
  const AddressCase cases[] = {
      {"  ORG $8000\n  ALIGN 256\n", 0x8000},
      {"  ORG $8000\n  DB 1\n  ALIGN 256\n", 0x8100},
      {"  ORG $8001\n  ALIGN 1\n", 0x8001},
      {"  ORG $FFF0\n  ALIGN 256\n", 0x0000},
      {"  ORG $8001\n  ALIGN 4 + 4 ; the whole operand\n", 0x8008},
      {"  ORG 65535\n", 0xFFFF},
      {"  ORG 5\n  TARGET 128k\n  BANK 3\n", 0xC000},
      {"  ORG 5\n  TARGET plus3\n  BANK 7\n  ORG $D000\n", 0xD000},
      {"  ORG 5\n  TARGET ace\n", 0x3CF0},
      {"  ORG 5\n  DEVICE 48k\n", 5},
      {"  ORG 5\n  TARGET PLUS2A\n  TARGET 16k\n", 5},
      {"  NOP\n  END\n  NOP\n", 1},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    // ASSERT leaves the whole test at the first row that does not assemble, since the results
    // would mean nothing then. The EXPECT below lets the remaining rows run.
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    EXPECT_EQ(run.assembler.GetResults().endAddress, c.endAddress);
  }
}

TEST(Z80AssemblerDirectives, BankedCodeGoesToItsPage) {
  asmtest::Run run;
  // BANK moves the address to $C000, so DW $ stores 00 C0, low byte first. ORG after BANK 4 then
  // picks a place inside that page's window without leaving the page.
  ASSERT_EQ(run.Text("  TARGET 128k\n  BANK 3\n  DW $\n  BANK 4\n  ORG $E000\n  DB 9\n"), Status::ok)
      << run.FirstMessage();
  EXPECT_EQ(run.Extent(3), "00 C0");
  // Stops here if the page was not created, because the next line dereferences the pointer.
  ASSERT_NE(run.Page(4), nullptr);
  EXPECT_EQ(run.Page(4)->lowest, 0xE000u);
  EXPECT_EQ(run.Extent(4), "09");
}

// Pairs a source with its bytes as two-digit hex separated by blanks. An empty text means the
// source emits nothing.
struct BytesCase {
  const char* source;
  const char* extent;
};

// The ASSERT in the loop returns from this helper only, not from the test that called it. The
// caller's later checks still run after a bad row, but the rest of the table is skipped.
void ExpectExtents(std::span<const BytesCase> cases) {
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    EXPECT_EQ(run.Extent(), c.extent);
  }
}

TEST(Z80AssemblerDirectives, DefinitionsGiveNamesTheirValues) {
  // A DEFINE without a value gives 1. Shifting 1 up and down by 40 shows that values are wider
  // than 32 bits. DEFL evaluates its right side with the old value before it stores the new one:
  // COUNT goes 0, 1, 2 in the row with three spellings. DEFL also makes a name from DEFINE
  // changeable, so the second DEFINE X is accepted there, while two DEFINEs in a row are an error.
  // The string row emits no bytes and relies on its ASSERTSTR lines to fail the run.
  const BytesCase cases[] = {
      {"  DEFINE DEBUG\n  DB DEBUG\n", "01"},
      {"  DEFINE SIZE 10\n  DB SIZE\n", "0A"},
      {"  DEFINE BIG, 1 << 40\n  DB BIG >> 40\n", "01"},
      {"COUNT DEFL 0\nCOUNT DEFL COUNT + 1\n  DB COUNT\n", "01"},
      {"COUNT = 0\nCOUNT = COUNT + 1\nCOUNT: DEFL COUNT+1\n  DB COUNT\n", "02"},
      {"  DEFINE X, 3\nX DEFL 4\n  DB X\n  DEFINE X, 5\n  DB X\n", "04 05"},
      {"  DEFINE NUM, 7\n  DEFINE COPY, NUM\n  DB COPY\n", "07"},
      {"  DEFINE NAME, \"abc\"\n  DEFINE COPY, NAME\n  ASSERTSTR COPY, \"abc\"\nT DEFL NAME\n  ASSERTSTR T, NAME\n",
       ""},
      {"X EQU $1234\n  DW X\n", "34 12"},
      {"  ORG 3\nX EQU $ + 2\n  DB X\n", "05"},
  };
  ExpectExtents(cases);

  asmtest::Run run;
  // EQU takes a bank as an optional second operand. The address, 16394 or $400A, and the page are
  // kept as separate parts of the label's location.
  ASSERT_EQ(run.Text("X EQU 16394, 5\n"), Status::ok) << run.FirstMessage();
  const auto& label = run.assembler.GetLabels().at("X");
  EXPECT_EQ(label.location.address, 0x400A);
  EXPECT_EQ(label.location.ramPage, static_cast<RAMPage>(5));
}

TEST(Z80AssemblerDirectives, TargetAndTextDirectives) {
  // Strings are encoded in the target's own character set, so H is 2D on the ZX81 and 48 on the
  // Spectrum, while numbers go out as plain bytes. In the last row three bytes come before the
  // label, so later is 3 and the two open places are filled with 03 and 04.
  const BytesCase cases[] = {
      {"  TARGET zx81\n  DEFNM \"HELLO\", 0\n", "2D 2A 31 31 34 00"},
      {"  TARGET 48k\n  DEFINE MSG, \"Hi\"\n  DEFNM MSG, 255\n", "48 69 FF"},
      // A value not yet known stands as 0 and is filled in after the pass.
      {"  DEFNM 1, later, later + 1\nlater: NOP\n", "01 03 04 00"},
  };
  ExpectExtents(cases);

  // DEFNM needs a model: one from the request serves too.
  asmtest::Run run;
  // The request is built by hand here because the model has to come from the options, with no
  // TARGET line in the source. The letter A is 26 in the ZX80 character set, which proves the
  // model was used.
  glimz80::AssemblerOptions request(Model::zx80);
  request.source = std::make_shared<DataSource>();
  const std::string text = "  DEFNM \"A\"\n";
  request.source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "test.asm");
  ASSERT_EQ(run.Assemble(request), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "26");
}

TEST(Z80AssemblerDirectives, MachineTargetsStartAfterTheirLoaders) {
  for (const Model model : {Model::zx80, Model::zx81}) {
    BASICGenerator generator(GetBASICKeywordTable(model), model);
    // The expected address comes from generating a loader with no code to load, not from a fixed
    // number. If the loader's length changes, the expectation moves with it.
    const std::uint16_t expected = model == Model::zx80 ? zx80::GenerateLoaderProgram(generator, {}, 0)
                                                        : zx81::GenerateLoaderProgram(generator, {}, 1);
    asmtest::Run run;
    ASSERT_EQ(run.Text(model == Model::zx80 ? "  TARGET ZX80\n  NOP\n" : "  TARGET zx81\n  NOP\n"), Status::ok);
    ASSERT_NE(run.Page(), nullptr);
    EXPECT_EQ(run.Page()->lowest, expected);
    EXPECT_EQ(run.assembler.GetTarget(), model);
    char hex[8];
    // The message shows the address as a dollar sign and four upper-case hex digits. That is five
    // characters and the terminator, which fit the buffer of eight.
    std::snprintf(hex, sizeof hex, "$%04X", expected);
    // Comparing the whole list also proves that nothing else was reported.
    EXPECT_EQ(run.messages, (std::vector<std::pair<MessageStyle, std::string>>{
                                {MessageStyle::info, std::string("TARGET setting ORG to ") + hex}}));
  }
  // The Spectrum targets leave the address alone and say nothing.
  asmtest::Run run;
  ASSERT_EQ(run.Text("  ORG 9\n  TARGET 48k\n"), Status::ok);
  EXPECT_TRUE(run.messages.empty());
}

TEST(Z80AssemblerDirectives, DisplayShowsOneMessagePerLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  // The arguments are joined with nothing between them. In the first row s is 0 and e is 2 after
  // two NOPs, so e - s prints as 2. Numbers are shown signed, a comma inside quotes does not split
  // an argument, and an empty string adds nothing.
  const Case cases[] = {
      {"s: NOP\n  NOP\ne:\n  DISPLAY \"Size: \", e - s, \" bytes\"\n", "Size: 2 bytes"},
      {"  DISPLAY -5\n", "-5"},
      {"  DEFINE NAME, \"text\"\n  DISPLAY NAME, \"!\"\n", "text!"},
      {"  DISPLAY \"a,b\",\"\"\n", "a,b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    EXPECT_EQ(run.messages, (std::vector<std::pair<MessageStyle, std::string>>{{MessageStyle::info, c.message}}));
  }
}

TEST(Z80AssemblerDirectives, ImportDefinesTheSystemVariables) {
  asmtest::Run run;
  // CHARS is first a label at address 0, so the import has something to overwrite. The extent is
  // the NOP, then ERR_NR at $5C3A and CHARS with its imported value $5C36, both low byte first.
  // Had the old label survived, the last two bytes would be 00 00.
  ASSERT_EQ(run.Text("CHARS: NOP\n  TARGET 48k\n  IMPORT sysvars\n  DW ERR_NR, CHARS\n"), Status::ok)
      << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "00 3A 5C 36 5C");
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages.front(),
            std::make_pair(MessageStyle::warning,
                           std::string("Warning: imported label 'CHARS' is overwriting existing with a different "
                                       "address. Old: $0000. New: $5C36")));
  EXPECT_EQ(run.messages.back().first, MessageStyle::info);
  // rfind with position 0 is a test for the start of the text. The number of symbols and the name
  // of their source are left unchecked, so the table of variables can grow without breaking this
  // test.
  EXPECT_EQ(run.messages.back().second.rfind("Imported ", 0), 0u);
  EXPECT_NE(run.messages.back().second.find(" system variable symbols from "), std::string::npos);
  EXPECT_TRUE(run.assembler.GetLabels().at("ERR_NR").imported);

  // The same Run is used again: the 48k target of the first source must be gone, and the message
  // list must hold only what this run reported.
  ASSERT_EQ(run.Text("  IMPORT SYSVARS\n"), Status::ok);
  EXPECT_EQ(run.messages, (std::vector<std::pair<MessageStyle, std::string>>{
                              {MessageStyle::warning, "No system variables imported because TARGET is NONE"}}));
}

TEST(Z80AssemblerDirectives, AssertionsPassOrStopTheRun) {
  asmtest::Run run;
  // Passing assertions are silent unless VERBOSE or TRACE is on.
  EXPECT_EQ(run.Text("SIZE DEFL 42\n  ASSERT SIZE < 100\n  ASSERT $ < 10 ; blanks inside\n"
                     "  ASSERTSTR \"ab\", \"ab\"\n"),
            Status::ok)
      << run.FirstMessage();
  EXPECT_TRUE(run.messages.empty());
  // With VERBOSE on, a passing assertion reports its expression as written, followed by the values
  // of the symbols in it.
  EXPECT_EQ(run.Text("SIZE DEFL 42\n  VERBOSE\n  ASSERT SIZE < 100\n"), Status::ok);
  EXPECT_EQ(run.messages, (std::vector<std::pair<MessageStyle, std::string>>{
                              {MessageStyle::info, "ASSERT 'SIZE < 100' is true. SIZE=42"}}));

  // A failing one lists its symbols in name order first.
  EXPECT_EQ(run.Text("A_START: NOP\nA_END:\n  ASSERT A_END - A_START > 5\n"), Status::assert_failed);
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages[0],
            std::make_pair(MessageStyle::info, std::string("ASSERT symbols referenced: A_END=1,A_START=0")));
  EXPECT_EQ(run.messages[1].second, "test.asm(3) : ASSERT failed: A_END - A_START > 5");
  // No symbol is referenced, so there is no list of them and the error comes first.
  EXPECT_EQ(run.Text("  ASSERT 0\n"), Status::assert_failed);
  EXPECT_EQ(run.messages.size(), 3u);  // the error, its line and its caret
}

TEST(Z80AssemblerDirectives, EndStopsReadingAndGivesTheStart) {
  asmtest::Run run;
  // The operand of END becomes the start address, here 32768 or $8000. HALT would add 76 to the
  // extent if reading went on after END.
  ASSERT_EQ(run.Text("  ORG 32768\n  NOP\n  END 32768 ; start\n  HALT\n"), Status::ok);
  EXPECT_EQ(run.Extent(), "00");
  EXPECT_EQ(run.assembler.GetResults().startAddress, 0x8000);
  // A source without END must leave the start address empty, not keep the one from the run before.
  ASSERT_EQ(run.Text("  NOP\n"), Status::ok);
  EXPECT_FALSE(run.assembler.GetResults().startAddress.has_value());
}

TEST(Z80AssemblerDirectives, SwitchesFollowTheSource) {
  struct Case {
    const char* source;
    bool verbose;
    bool unrefs;
  };
  // A bare switch turns the option on, ON and OFF are accepted in any case, and the last line wins
  // when a switch appears twice.
  const Case cases[] = {
      {"  VERBOSE\n", true, false},        {"  VERBOSE ON\n", true, false},  {"  verbose on\n", true, false},
      {"  VERBOSE\n  VERBOSE OFF\n", false, false}, {"  UNREFS\n", false, true},
      {"  UNREFS on\n  UNREFS Off\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    // The options are read back from the assembler after the run, so they show what the source
    // changed and not just what was requested.
    EXPECT_EQ(run.assembler.GetOptions().verbose, c.verbose);
    EXPECT_EQ(run.assembler.IsUnrefsWanted(), c.unrefs);
  }
  asmtest::Run run;
  ASSERT_EQ(run.Text("  TRACE\n  TRACE OFF\n"), Status::ok);
  EXPECT_FALSE(run.assembler.GetOptions().trace);
  // The next run starts again from the request.
  ASSERT_EQ(run.Text("  UNREFS\n"), Status::ok);
  ASSERT_EQ(run.Text("  NOP\n"), Status::ok);
  EXPECT_FALSE(run.assembler.IsUnrefsWanted());
}

TEST(Z80AssemblerDirectives, PopAutoPopsOnlyWhatThisRunPushed) {
  asmtest::Run run;
  // Two registers stay pushed when this source ends. POPAUTO in the next run must not find them,
  // so it fails with "No push".
  ASSERT_EQ(run.Text("  PUSH AF BC\n"), Status::ok);
  EXPECT_EQ(run.Text("  POPAUTO\n"), Status::bad_instruction);
  EXPECT_EQ(run.FirstMessage(), "test.asm(1) : Assembler error \"POPAUTO\": #23 No push");
  ASSERT_EQ(run.Text("  PUSH AF BC\n  POPAUTO\n"), Status::ok);
  // The pops come in reverse order: F5 C5 pushes AF then BC, and C1 F1 pops BC then AF.
  EXPECT_EQ(run.Extent(), "F5 C5 C1 F1");
}

TEST(Z80AssemblerDirectives, SnapshotRequestsKeepSourceOrder) {
  asmtest::Run run;
  // The first request's start is known only after the pass; it stays first.
  ASSERT_EQ(run.Text("  SAVESNAP \"a.z80\", later\n  SAVESNA b.sna\n  SAVESNAP c.szx, 65536 + 5\n"
                     "  SAVESNAP d.z80, later + 1\n  ORG 300\nlater: NOP\n"),
            Status::ok)
      << run.FirstMessage();
  std::string order;
  for (const auto& request : run.assembler.GetResults().snapshotRequests) {
    // The requests are flattened into one text so that order, names and addresses are compared
    // together. A request without an address shows as none. The sum 65536 + 5 is cut to 16 bits
    // and gives 5, while later is 300 and later + 1 is 301.
    order += request.path.filename().string() + "=" +
             (request.startAddress ? std::to_string(*request.startAddress) : std::string("none")) + " ";
  }
  EXPECT_EQ(order, "a.z80=300 b.sna=none c.szx=5 d.z80=301 ");
  ASSERT_EQ(run.Text("  NOP\n"), Status::ok);
  EXPECT_TRUE(run.assembler.GetResults().snapshotRequests.empty());
}

// pasmo --bin writes the bytes from the lowest address assembled to the
// highest: the flat page's extent.
TEST(Z80AssemblerDirectives, SharedDirectivesAssembleAsPasmoDoes) {
  GLIM_REQUIRE_TOOL("pasmo");
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "data.bin", {0x11, 0x22, 0x33});
  // pasmo reads INCBIN paths from its working folder, this assembler from the
  // source's: an absolute path means the same file to both.
  const std::string source =
      "  ORG 32768\n"
      "SIZE EQU 4\n"
      "start: LD A,SIZE\n"
      "COUNT DEFL 1\n"
      "  DB COUNT\n"
      "COUNT DEFL COUNT + 1\n"
      "  DB COUNT\n"
      "COUNT DEFL COUNT * 3\n"
      "  DB COUNT\n"
      "  INCBIN \"" + (dir / "data.bin").string() + "\"\n"
      "  DW later, start\n"
      "later: EQU start + 100\n"
      "  END start\n"
      "  DB 99\n";
  std::string output;
  // This has to run before the assembler does: nothing else in the test writes ref.asm, which is
  // read from the same folder below.
  const std::vector<std::uint8_t> expected = asmtest::AssembleWithPasmo(source, dir.Path(), output);
  ASSERT_FALSE(expected.empty()) << output;

  asmtest::Run run;
  ASSERT_EQ(run.File(dir / "ref.asm"), Status::ok) << run.FirstMessage();
  const glimz80::AssembledPage* page = run.Page();
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->IsEmpty());
  // highest is the address of the last byte written, not one past it, hence the + 1.
  EXPECT_EQ(std::vector<std::uint8_t>(page->data.begin() + page->lowest, page->data.begin() + page->highest + 1),
            expected);
  EXPECT_EQ(run.assembler.GetResults().startAddress, 32768);
}

struct ErrorCase {
  const char* source;
  Status status;
  const char* message;  // the first message of the report
  // Counted from 0 within the source line: in "  ORG -1" the minus sign is at 6.
  std::size_t column;
};

TEST(Z80AssemblerDirectives, ErrorsNameTheirCause) {
  const ErrorCase cases[] = {
      {"  ALIGN 0\n", Status::number_out_of_range, "test.asm(1) : ALIGN: invalid value 0", 2},
      {"  ALIGN\n", Status::insufficient_arguments, "test.asm(1) : Missing argument", 7},
      {"  ORG -1\n", Status::number_out_of_range, "test.asm(1) : Number out of range: -1 (-1)", 6},
      {"  ORG 65536\n", Status::number_out_of_range, "test.asm(1) : Number out of range: 65536 (65536)", 6},
      {"  ORG nowhere\n", Status::evaluator_error, "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 6},
      {"  BANK 1\n", Status::target_unsupported,
       "test.asm(1) : The current target does not support the BANK command: <none>", 2},
      {"  TARGET 128k\n  BANK 8\n", Status::number_out_of_range, "test.asm(2) : BANK out of range: 8", 7},
      {"  TARGET plus3\n  TARGET 48k\n  BANK 1\n", Status::target_unsupported,
       "test.asm(3) : The current target does not support the BANK command: ZX Spectrum 48k", 2},
      {"  TARGET 128k\n  BANK 1\n  ORG 5\n  NOP\n", Status::address_overflow,
       "test.asm(4) : Address overflow (6 > 16384)", 2},
      {"  INCBIN\n", Status::insufficient_arguments, "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"  INCHEX\n", Status::insufficient_arguments, "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"  TARGET\n", Status::insufficient_arguments, "test.asm(1) : Expected 1 arguments, but got 0", 2},
      {"  TARGET 48k, 128k\n", Status::extra_arguments, "test.asm(1) : Expected 1 arguments, but got 2", 14},
      {"  TARGET 48\n", Status::unknown_target, "test.asm(1) : Unknown target '48'. Did you mean 48K?", 9},
      {"  IMPORT FOO\n", Status::unrecognised_value, "test.asm(1) : Unrecognised IMPORT type 'FOO'", 9},
      {"  IMPORT SYSVAR\n", Status::unrecognised_value,
       "test.asm(1) : Unrecognised IMPORT type 'SYSVAR'. Did you mean SYSVARS?", 9},
      {"  DISPLAY\n", Status::insufficient_arguments, "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"  DISPLAY \"a\", nowhere\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 15},
      {"  DEFNM \"HI\"\n", Status::no_target, "test.asm(1) : DEFNM used without a TARGET model specified", 0},
      {"  DEFNM 256\n", Status::number_out_of_range, "test.asm(1) : DEFNM byte out of range: 256", 8},
      {"  DEFNM 1, -1\n", Status::number_out_of_range,
       "test.asm(1) : DEFNM byte out of range: 18446744073709551615", 11},
      {"  DEFNM later\n  ORG 300\nlater: NOP\n", Status::number_out_of_range,
       "test.asm(1) : DEFNM byte out of range: 300", 8},
      {"  DEFNM nowhere\n", Status::evaluator_error, "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol",
       8},
      {"  DEFINE X\n  DEFINE X, 2\n", Status::duplicate_identifier,
       "test.asm(2) : Identifier 'X' already exists with value: 1 @ test.asm(1). Use DEFL if you wish to create "
       "an identifier that can be redefined.",
       9},
      {"  DEFINE A$B\n", Status::bad_label, "test.asm(1) : Invalid DEFINE identifier name: A$B", 10},
      {"  DEFINE .\n", Status::bad_label, "test.asm(1) : Invalid DEFINE identifier name: .", 9},
      {"  DEFINE A, 1, 2\n", Status::extra_arguments, "test.asm(1) : Expected at most 2 arguments, but got 3", 15},
      {"  DEFINE A, nowhere\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 12},
      {"  DEFL 1\n", Status::insufficient_arguments, "test.asm(1) : DEFL: expected label", 0},
      {".x DEFL 1\n", Status::local_label_prohibited, "test.asm(1) : DEFL: cannot use local", 0},
      {"X DEFL 1, 2\n", Status::extra_arguments, "test.asm(1) : Expected 1 arguments, but got 2", 10},
      {"a$b = 1\n", Status::bad_label, "test.asm(1) : Invalid DEFL name: a$b", 1},
      {"COUNT=COUNT+1\n", Status::bad_label, "test.asm(1) : Invalid label format: COUNT=COUNT+1", 5},
      {"  EQU 5\n", Status::insufficient_arguments, "test.asm(1) : EQU: expected label", 0},
      {"X EQU 65536\n", Status::number_out_of_range, "test.asm(1) : Number out of range: 65536 (65536)", 6},
      {"X EQU 5, 8\n", Status::number_out_of_range, "test.asm(1) : EQU: bank number must be between 0 and 7", 9},
      {"X EQU LATER\nLATER: NOP\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"LATER\" : Unknown symbol", 6},
      {"a: NOP\n.local EQU 5\n", Status::internal_error, "test.asm(2) : Internal error. Couldn't find label .local",
       0},
      {"  ASSERT\n", Status::assert_failed, "test.asm(1) : ASSERT specified without an argument", 2},
      {"  ASSERT 1 == 2 ; sums\n", Status::assert_failed, "test.asm(1) : ASSERT failed: 1 == 2", 9},
      {"  ASSERT later\nlater: NOP\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"later\" : Unknown symbol", 9},
      {"  ASSERTSTR \"ab\", \"AB\"\n", Status::assert_failed, "test.asm(1) : ASSERTSTR failed: ab != AB", 12},
      {"  ASSERTSTR \"ab\"\n", Status::insufficient_arguments, "test.asm(1) : Expected 2 arguments, but got 1", 2},
      {"  DEFINE N, 5\n  ASSERTSTR N, \"5\"\n", Status::assert_failed,
       "test.asm(2) : ASSERTSTR expected two strings", 2},
      {"  END 65536\n", Status::number_out_of_range, "test.asm(1) : Number out of range: 65536 (65536)", 6},
      {"  END nowhere\n", Status::evaluator_error, "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 6},
      {"  VERBOSE YES\n", Status::unrecognised_value, "test.asm(1) : Unrecognised VERBOSE argument 'YES'", 10},
      {"  UNREFS OF\n", Status::unrecognised_value,
       "test.asm(1) : Unrecognised UNREFS argument 'OF'. Did you mean one of the following? OFF, ON", 9},
      {"  TRACE 1\n", Status::unrecognised_value, "test.asm(1) : Unrecognised TRACE argument '1'", 8},
      {"  SAVESNAP\n", Status::insufficient_arguments, "test.asm(1) : Expected at least 1 arguments, but got 0",
       2},
      {"  SAVESNAP a.z80, 1, 2\n", Status::extra_arguments, "test.asm(1) : Expected at most 2 arguments, but got 3",
       21},
      {"  SAVESNAP a.z80, nowhere\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 18},
      {"  SAVESNAP a.z80, 1/0\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"1/0\" : Division by zero", 21},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    // All three checks are EXPECTs, so a row with the wrong status still shows its message and
    // column, and the later rows still run.
    EXPECT_EQ(run.Text(c.source), c.status);
    EXPECT_EQ(run.FirstMessage(), c.message);
    EXPECT_EQ(run.assembler.GetResults().errorColumn, c.column);
  }
}

}  // namespace
