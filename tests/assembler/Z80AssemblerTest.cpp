// The assembler's run: sources in memory and in files, labels and local
// labels, forward references and the fix-up pass, expressions, emission into
// pages, includes, and errors with their texts, lines and caret columns.
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"

using glimz80::Z80Assembler;

namespace {

using asmtest::BytesCase;
using asmtest::ErrorCase;

// Feeds source texts to a Z80 assembler and checks the bytes, messages, counters and pages that
// come out. The tables of byte and error cases go to shared helpers that give each case a fresh
// run, so no label or address leaks from one case into the next. The other tests hold on to an
// assembler and read its results after Assemble returns, before the next run replaces them. The
// last test also drives page selection, address setting and emission directly, without source
// text.
TEST(Z80Assembler, SourcesAssembleToTheirBytes) {
  // Addresses follow from the bytes emitted so far. In the first case LD A,1 fills 0x8000-0x8001
  // and JR sits at 0x8002, so its displacement counts from 0x8004; next is at 0x8005, which gives
  // 01. In the local label case the DB line is at 102 (0x66) and start.loop at 100 (0x64). HIGH
  // 4660+1 gives 0x13 because HIGH binds tighter than the plus: 0x12 + 1.
  const BytesCase cases[] = {
      {"forward and backward jumps",
       "  ORG 32768\nstart: LD A,1\n  JR next\n  NOP\nnext: JP start\n", "3E 01 18 01 00 C3 00 80"},
      {"local labels under two main labels",
       "  ORG 100\nstart:\n.loop: DJNZ .loop\nnext:\n.loop: DB .loop, start.loop, next.loop\n  DW .\n",
       "10 FE 66 64 66 66 00"},
      {"$ is the line's own address, also when the line is replayed",
       "  ORG 32768\n  DW $, later\n  JP $\nlater: NOP\n", "00 80 07 80 C3 04 80 00"},
      {"a forward-referenced line keeps its label",
       "  ORG 10\nhere: JP there\nthere: DW here\n", "C3 0D 00 0A 00"},
      {"built-in operators",
       "  DB 7+2, 7-2, 7*2, 7/2, 7%2, 1<<3, 64>>2, 6&3, 6|3, 6^3, ~0 & 255, -1 & 255, 2**3, +4\n"
       "  DB 3<5, 5<=5, 3>5, 5>=6, 3==3, 3!=3, 1&&0, 1||0, (1+2)*3, 1+2*3\n",
       "09 05 0E 03 01 08 10 02 07 05 FF FF 08 04 01 01 00 00 01 00 00 01 09 07"},
      {"word operators bind as their symbols do",
       "  DB 5 AND 3, 5 OR 2, 6 XOR 3, NOT 0 & 255, HIGH 4660, LOW 4660, high 4660, Low 4660\n"
       "  DB HIGH 4660+1, HIGH -1, 1 OR 2 AND 3\n  DW WORD 74565, WORD -1\n",
       "01 07 05 FF 12 34 12 34 13 FF 03 45 23 FF FF"},
      {"names in expressions", "  ORG 5\nx: DB x*2, x-1\ny: DW y+x\n", "0A 04 0C 00"},
      {"an unindented mnemonic is a label, directives ignore case",
       "NOP\n  org 3\n  Org 4\n  NOP\nORG: DW ORG\n", "00 05 00"},
      {"comments, quotes and blanks",
       "  EX AF,AF' ; swap\n  DB ';', \"a;b\" ; text\n  DB 1,,2\n", "08 3B 61 3B 62 01 02"},
      {"a label with a colon and no blank", "  ORG 7\nlab:NOP\n  DB lab\n", "00 07"},
      {"line ends of every kind", "  NOP\r\n  HALT\r  DI\n\n  EI", "00 76 F3 FB"},
  };
  // A source that fails to assemble stops the table at that case, while a wrong extent is recorded
  // and the cases after it still run.
  asmtest::ExpectExtents({std::begin(cases), std::end(cases)});
}

TEST(Z80Assembler, ErrorsAreReportedWithTextLineAndCaret) {
  // The last number is the caret's column, counted from 0 in the source line. It may stand at the
  // start of the offending operand or just behind it: in "  CALL nowhere" column 7 is the n, in "
  // JR far" column 8 is the end of the line. JR far fails because far lies at 2 + 200 = 202, a
  // displacement of 200 where 127 is the highest. Errors that depend on a later label still name
  // the line that used it, not the line of the label.
  const ErrorCase cases[] = {
      {"JR out of range, found in the fix-up pass", "  ORG 0\n  JR far\n  DS 200\nfar: NOP\n",
       Status::bad_instruction, "test.asm(2) : Assembler error \"JR far\": #18 Displacement out of range", 8},
      {"a byte that turns out too wide", "  LD A,later\n  ORG 300\nlater: NOP\n", Status::bad_instruction,
       "test.asm(1) : Assembler error \"LD A,later\": #12 Expected 8-bit value", 12},
      {"a name never defined", "  NOP\n  CALL nowhere\n", Status::bad_instruction,
       "test.asm(2) : Assembler error \"CALL nowhere\": #9 Undefined symbol", 7},
      {"a DS count must be known when the line is read", "  DS later\nlater: NOP\n", Status::bad_instruction,
       "test.asm(1) : Assembler error \"DS later\": #9 Undefined symbol", 10},
      {"duplicate label", "start: NOP\n  ORG 9\nstart: NOP\n", Status::duplicate_label,
       "test.asm(3) : Label 'start' already exists with address $0000, defined @ test.asm(1)", 0},
      {"local label without a main label", ".loop: NOP\n", Status::local_label_without_parent,
       "test.asm(1) : Use of local label outside of main label", 0},
      {"duplicate local label", "a: NOP\n.x: NOP\n.x: NOP\n", Status::duplicate_label,
       "test.asm(3) : Duplicate local label: .x", 0},
      {"bad label character", "ab-c: NOP\n", Status::bad_label, "test.asm(1) : Invalid label format: ab-c", 2},
      {"a lone dot is no label", ".: NOP\n", Status::bad_label, "test.asm(1) : Invalid label format: .", 0},
      {"unknown mnemonic with a suggestion", "  NOP\n  ORGG 5\n", Status::unknown_directive,
       "test.asm(2) : Unrecognised directive or mnemonic 'ORGG'. Did you mean ORG?", 2},
      {"encoder refusal in the source pass", "  LD A,(IX+200)\n", Status::bad_instruction,
       "test.asm(1) : Assembler error \"LD A,(IX+200)\": #8 Index out of range", 7},
      {"two bytes at the top of memory", "  ORG 65535\n  DB 1,2\n", Status::address_overflow,
       "test.asm(2) : Address overflow (65537 > 65536)", 2},
      {"ORG below zero", "  ORG -1\n", Status::number_out_of_range, "test.asm(1) : Number out of range: -1 (-1)",
       6},
      {"ORG past the top", "  ORG 65536 ; far\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: 65536 (65536)", 6},
      {"ORG without an argument", "  ORG ", Status::insufficient_arguments, "test.asm(1) : Missing argument", 6},
      {"ORG of an unknown name", "  ORG 1 + later\nlater: NOP\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"1 + later\" : Unknown symbol", 10},
      {"INCLUDE without a path", "  INCLUDE\n", Status::insufficient_arguments,
       "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"INCLUDE of a drive-letter path", "  INCLUDE \"C:\\src\\x.asm\"\n", Status::bad_path,
       "test.asm(1) : Drive letters and network paths are not supported here: \"C:\\src\\x.asm\"", 10},
      {"INCLUDE of a network path", "  INCLUDE \\\\server\\share\\x.asm\n", Status::bad_path,
       "test.asm(1) : Drive letters and network paths are not supported here: \\\\server\\share\\x.asm", 10},
  };
  // Each report must be exactly three messages long; another count stops the table there, since
  // the helper goes on to read the third message by index.
  asmtest::ExpectErrors({std::begin(cases), std::end(cases)});
}

// One tab becomes one blank, not a run up to a tab stop, so a column in the source is also the
// column in the printed line and the caret needs no conversion.
TEST(Z80Assembler, ReportShowsTheLineWithTabsAsBlanks) {
  asmtest::Run run;
  EXPECT_EQ(run.Text("\tNOP\n\tJR\tfar\t; c\n\tDS 200\nfar:\tNOP\n"), Status::bad_instruction);
  ASSERT_EQ(run.messages.size(), 3u);
  // The quoted instruction keeps the blank that stood before the comment, but not the comment
  // itself.
  EXPECT_EQ(run.messages[0].second, "test.asm(2) : Assembler error \"JR far \": #18 Displacement out of range");
  EXPECT_EQ(run.messages[1].second, " JR far ; c");
  // The eight blanks match the eight characters in front of the semicolon: blank, JR, blank, far,
  // blank.
  EXPECT_EQ(run.messages[2].second, "        ^");
  const auto& results = run.assembler.GetResults();
  EXPECT_EQ(results.errorLine, 2u);
  EXPECT_EQ(results.errorSource, "test.asm");
  // Without includes the trace has a single entry, the failing line itself.
  ASSERT_EQ(results.sourceTrace.size(), 1u);
  EXPECT_EQ(results.sourceTrace[0].line, 2u);
  EXPECT_EQ(results.sourceTrace[0].type, "code");
}

TEST(Z80Assembler, JumpRangeIsCheckedOnBothSidesOfTheLimit) {
  // JR reaches 129 bytes ahead of its own address (the displacement 127
  // counts from the next instruction).
  for (const int gap : {127, 128}) {
    // DS fills the space between the jump and its target, so the displacement equals the gap: 127
    // still fits a signed byte, 128 does not.
    SCOPED_TRACE(gap);
    asmtest::Run run;
    const Status status = run.Text("  JR far\n  DS " + std::to_string(gap) + "\nfar: NOP\n");
    EXPECT_EQ(status, gap == 127 ? Status::ok : Status::bad_instruction) << run.FirstMessage();
  }
}

TEST(Z80Assembler, CountsAndStatisticsOfARun) {
  asmtest::Run run;
  glimz80::AssemblerOptions request;
  auto source = std::make_shared<DataSource>();
  const std::string text = "  ORG 100\n  JP target\n  SLL B\n  CALL target\ntarget: NOP\n";
  source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "count.asm");
  request.source = source;
  request.showMessages = true;
  ASSERT_EQ(run.Assemble(request), Status::ok);
  const auto& results = run.assembler.GetResults();
  // ORG counts as a line but not as an instruction, hence five lines and four instructions.
  EXPECT_EQ(results.lineCount, 5u);
  EXPECT_EQ(results.instructionCount, 4u);
  EXPECT_EQ(results.undocumentedCount, 1u);
  EXPECT_EQ(results.forwardReferenceCount, 2u);
  // The end address is the one after the last byte: JP takes 100-102, SLL B 103-104, CALL 105-107
  // and NOP 108, which leaves 109.
  EXPECT_EQ(results.endAddress, 109);
  ASSERT_TRUE(results.firstEmission.has_value());
  EXPECT_EQ(*results.firstEmission, 100);
  EXPECT_TRUE(results.sourceTrace.empty());
  ASSERT_EQ(run.messages.size(), 3u);
  // The elapsed time differs from run to run, so just the start of the text is compared; rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(run.messages[0].second.rfind("Assembled 5 lines in ", 0), 0u) << run.messages[0].second;
  EXPECT_EQ(run.messages[1].second, "Forward references resolved: 2");
  EXPECT_EQ(run.messages[2].second, "Undocumented instructions used: 1");

  // An empty source succeeds with nothing; nothing of the run before remains.
  EXPECT_EQ(run.Assemble(glimz80::AssemblerOptions(request)), Status::ok);
  // The request shares this DataSource, so refilling it changes what the next Assemble reads. The
  // repeat just before it would have failed on a duplicate target had the labels of the first run
  // survived.
  source->SetMemoryData({}, "empty.asm");
  ASSERT_EQ(run.Assemble(request), Status::ok);
  EXPECT_EQ(run.assembler.GetResults().lineCount, 0u);
  EXPECT_TRUE(run.assembler.GetLabels().empty());
  EXPECT_TRUE(run.assembler.GetForwardReferences().empty());
  EXPECT_EQ(run.Extent(), "");
  const std::string& stats = run.messages[0].second;
  EXPECT_EQ(stats.rfind("Assembled 0 lines in ", 0), 0u) << stats;
  // With no lines the rate has to come out as a plain 0, however short the measured time is.
  EXPECT_NE(stats.find(" seconds (0 lines/sec)"), std::string::npos) << stats;
}

TEST(Z80Assembler, TraceReportsEveryLineAndThePass) {
  asmtest::Run run;
  glimz80::AssemblerOptions request;
  auto source = std::make_shared<DataSource>();
  // The text has no line end, so this also covers a last line that is closed by the end of the
  // source.
  source->SetMemoryData({' ', 'N', 'O', 'P'}, "t.asm");
  request.source = source;
  request.trace = true;
  ASSERT_EQ(run.Assemble(request), Status::ok);
  ASSERT_GE(run.messages.size(), 3u);
  // One of the two blanks before NOP belongs to the source line, which is printed with its
  // indentation.
  EXPECT_EQ(run.messages[0].second, "$0000     1: (true)  NOP");
  EXPECT_EQ(run.messages[1].second, "Fixing up 0 forward references...");
  EXPECT_EQ(run.messages[2].second, "Fix-ups completed.");
}

TEST(Z80Assembler, AFailureOutsideTheAssemblerEndsTheRunWithAMessage) {
  // A message sink that fails on the run's first trace line: the failure
  // ends the run with an error report instead of leaving Assemble.
  std::vector<std::string> errors;
  bool thrown = false;
  glimz80::Z80Assembler assembler([&](MessageStyle style, const std::string& text) {
    if (style == MessageStyle::error) {
      errors.push_back(text);
    } else if (!thrown) {
      // The flag is set before the throw, so later messages pass and the error report can reach
      // the sink that has just failed.
      thrown = true;
      throw std::runtime_error("sink refused");
    }
  });
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData({' ', 'N', 'O', 'P', '\n', ' ', 'H', 'A', 'L', 'T'}, "t.asm");
  glimz80::AssemblerOptions request;
  request.source = source;
  request.trace = true;
  // Starting from ok means that a status left unassigned could not pass for the expected failure.
  Status status = Status::ok;
  ASSERT_NO_THROW(status = assembler.Assemble(request));
  EXPECT_EQ(status, Status::unexpected);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "t.asm(1) : Unexpected failure: sink refused");
  EXPECT_EQ(assembler.GetResults().status, Status::unexpected);
  EXPECT_EQ(assembler.GetResults().errorLine, 1u);

  // A sink that fails on every message, the error report included.
  glimz80::Z80Assembler failing([](MessageStyle, const std::string&) { throw std::runtime_error("no"); });
  // Here the report cannot be delivered either, so the returned status and the stored results are
  // the remaining evidence of the failure.
  ASSERT_NO_THROW(status = failing.Assemble(request));
  EXPECT_EQ(status, Status::unexpected);
  EXPECT_EQ(failing.GetResults().status, Status::unexpected);
}

TEST(Z80Assembler, EmissionIntoPagesStaysInsideThePage) {
  // One byte at the top of memory wraps the address; the extent ends there.
  asmtest::Run run;
  ASSERT_EQ(run.Text("  ORG 65535\n  DB 1\n  DB 2\n"), Status::ok);
  const glimz80::AssembledPage* flat = run.Page();
  ASSERT_NE(flat, nullptr);
  // The second DB lands at address 0 after the wrap. The extent then spans the whole page although
  // two bytes were written, which is why the written bits are checked as well.
  EXPECT_EQ(flat->lowest, 0u);
  EXPECT_EQ(flat->highest, 0xFFFFu);
  EXPECT_EQ(flat->data[0xFFFF], 1);
  EXPECT_EQ(flat->data[0], 2);
  EXPECT_TRUE(flat->written[0xFFFF]);
  EXPECT_FALSE(flat->written[1]);

  // A bank page holds 0xC000-0xFFFF only: an address below its window or a
  // run past its end is refused before anything is written.
  struct PageCase {
    std::uint16_t address;
    std::size_t count;
    const char* error;  // empty: accepted
  };
  // The first number in the message is address plus count, the second the page size of 0x4000. For
  // 0xBFFF and 2 bytes that is 49151 + 2 = 49153 against 16384.
  const PageCase cases[] = {
      {0xC000, 1, ""},
      {0xFFFF, 1, ""},
      {0xFFF0, 16, ""},
      {0x8000, 1, "Address overflow (32769 > 16384)"},
      {0xBFFF, 2, "Address overflow (49153 > 16384)"},
      {0xFFFF, 2, "Address overflow (65537 > 16384)"},
      {0x0000, 1, "Address overflow (1 > 16384)"},
      // Below the window by more than a page: a 32-bit offset plus the count
      // would wrap to a small number and pass.
      {0x8000, 0x4001, "Address overflow (49153 > 16384)"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.address);
    glimz80::Z80Assembler assembler([](MessageStyle, const std::string&) {});
    assembler.SelectPage(3);
    EXPECT_EQ(assembler.GetLocation().address, 0xC000);
    EXPECT_EQ(static_cast<int>(assembler.GetLocation().ramPage), 3);
    // This has to follow SelectPage, which moves the address to the start of the page.
    assembler.SetAddress(c.address);
    // Stays empty when nothing is thrown, so one comparison serves accepted and refused cases
    // alike.
    std::string error;
    try {
      assembler.EmitBytes(std::vector<std::uint8_t>(c.count, 0xAA));
    } catch (const Z80Assembler::AssemblerError& e) {
      error = e.what();
      EXPECT_EQ(e.status, Status::address_overflow);
    }
    EXPECT_EQ(error, c.error);
    // Selecting the page created it, so it can be looked up even when the emission was refused.
    const glimz80::AssembledPage& page = assembler.GetPages().at(3);
    EXPECT_EQ(page.data.size(), 0x4000u);
    if (*c.error != 0) {
      EXPECT_TRUE(page.IsEmpty());
      EXPECT_TRUE(page.written.none());
      continue;
    }
    EXPECT_EQ(page.lowest, c.address);
    EXPECT_EQ(page.highest, c.address + c.count - 1);
    EXPECT_EQ(page.data[c.address - 0xC000], 0xAA);
    EXPECT_EQ(page.written.count(), c.count);
    // The cast repeats the 16-bit wrap: 0xFFF0 plus 16 bytes leaves the address at 0.
    EXPECT_EQ(assembler.GetLocation().address, static_cast<std::uint16_t>(c.address + c.count));
  }

  // Selecting a page again keeps its bytes and moves the address to its start.
  glimz80::Z80Assembler assembler([](MessageStyle, const std::string&) {});
  assembler.SelectPage(5);
  assembler.EmitBytes({1, 2, 3});
  assembler.SelectPage(255);
  EXPECT_EQ(assembler.GetLocation().address, 0);
  assembler.SelectPage(5);
  // The address is back at 0xC000, not at 0xC003 where the three bytes ended, so new bytes would
  // overwrite the old ones.
  EXPECT_EQ(assembler.GetLocation().address, 0xC000);
  EXPECT_EQ(assembler.GetPages().at(5).data[2], 3);
  EXPECT_EQ(assembler.GetPages().at(5).GetExtentStart(), 0xC000u);
  EXPECT_EQ(assembler.GetPages().at(255).GetExtentStart(), 0u);
}

}  // namespace
