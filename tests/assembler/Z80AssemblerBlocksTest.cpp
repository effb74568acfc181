// Block directives: conditional assembly (IF, IFDEF, IFNDEF, IFLABEL,
// IFNLABEL, ELSE, ENDIF), MACRO and REPT, and STRUCT; their bytes, their
// errors with texts, lines and carets, and pasmo as the reference for the
// syntax both assemblers share.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "support/TestData.h"

using glimz80::Z80Assembler;

namespace {

using asmtest::ExpectErrors;
using asmtest::ExpectExtents;

// The branches of a row carry different DB values, so the expected bytes show which lines were
// assembled; the empty string in the last row means that nothing was.
TEST(Z80AssemblerBlocks, ConditionalsChooseTheirLines) {
  // Skipped code still has to be scanned for nesting: under IF 0 the inner ELSE belongs to the
  // inner IF, and the outer ELSE is the one that switches assembly on, which gives 03 alone.
  // Conditions in there must stay untouched, because nowhere/0 names an unknown symbol and an
  // IFDEF without a name is an error once it is really run.
  ExpectExtents({
      {"IF 0 takes the ELSE part", "  IF 0\n  DB 1\n  ELSE\n  DB 2\n  ENDIF\n  DB 3\n", "02 03"},
      {"IF 1 takes the first part", "  IF 1\n  DB 1\n  ELSE\n  DB 2\n  ENDIF\n", "01"},
      {"directive names ignore case", "  if 2-2\n  DB 1\n  Else\n  DB 2\n  endif\n", "02"},
      {"a condition reads the whole rest of the line", "  ORG 5\nx:\n  IF x == 5 ; five\n  DB 1\n  ENDIF\n",
       "01"},
      {"inside skipped code neither half of an inner IF is assembled",
       "  IF 0\n  IF 1\n  DB 1\n  ELSE\n  DB 2\n  ENDIF\n  ELSE\n  DB 3\n  ENDIF\n", "03"},
      {"conditions in skipped code are not evaluated",
       "  IF 0\n  IF nowhere/0\n  ENDIF\n  IFDEF\n  ENDIF\n  ELSE\n  DB 9\n  ENDIF\n", "09"},
      {"directives in skipped code do not run", "  IF 0\n  ORG 5\n  ENDIF\n  DB 1\n", "01"},
      {"ELSE arguments are ignored", "  IF 0\n  ELSE whatever, 1\n  DB 4\n  ENDIF\n", "04"},
      {"IFDEF and IFNDEF look at identifiers",
       "  IFDEF __GLIMMERBOX__\n  DB 1\n  ENDIF\n  IFNDEF __GLIMMERBOX__\n  DB 2\n  ENDIF\n"
       "  IFDEF absent\n  DB 3\n  ENDIF\n  IFNDEF absent\n  DB 4\n  ENDIF\n",
       "01 04"},
      {"a label is no identifier; IFLABEL finds it",
       "lab: NOP\n  IFDEF lab\n  DB 1\n  ENDIF\n  IFLABEL lab\n  DB 2\n  ENDIF\n  IFNLABEL lab\n  DB 3\n  ENDIF\n"
       "  IFNLABEL other\n  DB 4\n  ENDIF\n",
       "00 02 04"},
      {"labels in skipped code are not defined", "  IF 0\nlab: NOP\n  ENDIF\n  IFLABEL lab\n  DB 1\n  ENDIF\n", ""},
  });
}

// Asking for a label with IFLABEL or IFNLABEL counts as a reference to it, but a directive inside
// a skipped block must leave the count as it was.
TEST(Z80AssemblerBlocks, ConditionsCountReferencesOnlyWhenEvaluated) {
  asmtest::Run run;
  // The label tested exists, so IFNLABEL is false and everything up to the third ENDIF is skipped,
  // the IFLABEL two levels down included. The three openers need three ENDIFs even though two of
  // them are never evaluated.
  ASSERT_EQ(run.Text("tested: NOP\nskipped: NOP\n  IFNLABEL tested\n  IF 0\n  IFLABEL skipped\n  ENDIF\n  ENDIF\n"
                     "  ENDIF\n"),
            Status::ok)
      << run.FirstMessage();
  // One reference although the condition came out false: the question counts, not the answer.
  EXPECT_EQ(run.assembler.GetLabels().at("tested").referenceCount, 1u);
  EXPECT_EQ(run.assembler.GetLabels().at("skipped").referenceCount, 0u);
}

// A call puts its argument texts into the recorded lines, which are then assembled at the current
// address. The replacement works on text, not on values or whole words, and the body has no effect
// before the call: in the row with ORG 10, DB 1 lies at 0 and the instance at 10, with nine zero
// bytes between them.
TEST(Z80AssemblerBlocks, MacrosExpandWithTheirArguments) {
  // With v = 3 the line DB v, vv becomes DB 3, 33, hence 03 21. The argument xx for the parameter
  // x gives DB xx; searching the inserted text again would give a longer, unknown name. In m 1 +
  // 2, 3 the first blank ends an argument, so a is 1, b is + 2 and c is 3, and DB a b, c reads DB
  // 1 + 2, 3.
  ExpectExtents({
      {"parameters after a blank or a comma",
       "  MACRO m a, b\n  DB a, b\n  ENDM\n  MACRO n, a, b\n  DB b, a\n  ENDM\n  m 1, 2\n  n 1, 2\n", "01 02 02 01"},
      {"a parameter is replaced inside longer words too", "  MACRO m, v\n  DB v, vv\n  ENDM\n  m 3\n", "03 21"},
      {"an argument holding its parameter's name is put in once",
       "  ORG 5\nxx:\n  MACRO m, x\n  DB x\n  ENDM\n  m xx\n", "05"},
      {"the first argument ends at a blank", "  MACRO m, a, b, c\n  DB a b, c\n  ENDM\n  m 1 + 2, 3\n", "03 03"},
      {"local labels get a name per expansion address",
       "  ORG 8000h\nmain:\n  MACRO m\n.loop: DJNZ .loop\n  JR .loop\n  ENDM\n  m\n  m\n",
       "10 FE 18 FC 10 FE 18 FC"},
      {"a MACRO calls another", "  MACRO one, v\n  DB v\n  ENDM\n  MACRO two, v\n  one v\n  one v+1\n  ENDM\n  two 7\n",
       "07 08"},
      {"an IF in the body acts at each expansion",
       "  MACRO m, v\n  IF v\n  DB 1\n  ELSE\n  DB 2\n  ENDIF\n  ENDM\n  m 0\n  m 1\n", "02 01"},
      {"a MACRO replaces the instruction of its name", "  NOP\n  MACRO NOP\n  DB 7\n  ENDM\n  NOP\n", "00 07"},
      {"a STRUCT wins over a MACRO of the same name",
       "  MACRO p\n  DB 7\n  ENDM\n  STRUCT p\nx DB 9\n  ENDS\n  p\n", "09"},
      {"a body is only recorded: its directives and instances wait for the call",
       "  STRUCT s\nx DB 5\n  ENDS\n  MACRO m\n  ORG 10\n  s\n  ENDM\n  DB 1\n  m\n", "01 00 00 00 00 00 00 00 00 00 05"},
      {"a name defined after the call is filled in later",
       "  MACRO m, v\n  JP v\n  ENDM\n  m later\nlater: NOP\n", "C3 03 00 00"},
      {"a MACRO never called assembles nothing", "  MACRO m\n  DB 1\n  ENDM\n", ""},
  });
}

// An included file opens and closes its own blocks while the expansion that included it is still
// running. The ENDM in the file must end the definition of two without disturbing load, and the
// REPT in the file must be replayed there.
TEST(Z80AssemblerBlocks, DefinitionsInAFileIncludedByAnExpansionEndAtTheirOwnEnd) {
  testsupport::TempDir dir;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the assembler opens it.
  std::ofstream(dir / "defs.asm", std::ios::binary)
      << "  MACRO two\n  DB 2\n  ENDM\n  REPT 2\n  DB 3\n  ENDR\n";
  asmtest::Run run;
  // The call of two has to follow load, since its definition exists only after load has been
  // expanded and the INCLUDE in it has run. The REPT in the file acts during that expansion, so
  // its 03 03 comes before the 02.
  ASSERT_EQ(run.Text("  MACRO load\n  INCLUDE defs.asm\n  ENDM\n  load\n  two\n", dir.Path()), Status::ok)
      << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "03 03 02");
}

// The body is recorded up to ENDR and then assembled once per repetition at the address reached by
// then, so $, conditions and jump offsets are worked out anew. JR later at 0 and at 2 reaches the
// label at 4 with the offsets 2 and 0, and IF $ == 2 holds in the third round alone.
TEST(Z80AssemblerBlocks, ReptRepeatsItsBody) {
  // A REPT 0 makes no bytes, so the block after it can start at the same address under the same
  // main label. The two rows that pair a count of 0 with a count of 2 check that the recorded
  // lines and local labels of such blocks are not mixed up.
  ExpectExtents({
      {"three times", "  REPT 3\n  DB 1\n  NOP\n  ENDR\n  DB 2\n", "01 00 01 00 01 00 02"},
      {"names defined after the block are filled in later", "  REPT 2\n  JR later\n  ENDR\nlater: NOP\n",
       "18 02 18 00 00"},
      {"REPT 0 replays nothing", "  REPT 0\n  DB 1\n  ENDR\n  DB 2\n", "02"},
      {"a count from an expression", "  ORG 2\nn:\n  REPT n * 2 ; comment\n  DB 1\n  ENDR\n", "01 01 01 01"},
      {"local labels get a name per repetition", "  ORG 8000h\nmain:\n  REPT 3\n.l: DB LOW .l\n  ENDR\n",
       "00 01 02"},
      // Each line of the body acts once per repetition, none while recorded.
      {"a directive in the body", "  REPT 2\n  DB 1\n  ORG $+2\n  ENDR\n  DB 9\n", "01 00 00 01 00 00 09"},
      {"a MACRO call in the body", "  MACRO m\n  DB 5\n  ENDM\n  REPT 2\n  m\n  ENDR\n", "05 05"},
      {"a STRUCT instance in the body", "  STRUCT s\nx DB 6\n  ENDS\n  REPT 2\n  s\n  ENDR\n", "06 06"},
      {"an IF in the body is evaluated per repetition",
       "  REPT 3\n  IF $ == 2\n  DB 0AAh\n  ELSE\n  DB 1\n  ENDIF\n  ENDR\n", "01 01 AA"},
      {"REPTs at one address under one label are kept apart",
       "main:\n  REPT 0\n.l: DB 1\n  ENDR\n  REPT 2\n.l: DB LOW .l\n  ENDR\n", "00 01"},
      {"a REPT in a MACRO expanded twice at one address",
       "  MACRO m, v\n  REPT v\n  DB v\n  ENDR\n  ENDM\n  m 0\n  m 2\n", "02 02"},
      {"a REPT inside a true IF", "  IF 1\n  REPT 2\n  DB 3\n  ENDR\n  ENDIF\n", "03 03"},
      {"a REPT inside a false IF", "  IF 0\n  REPT 2\n  DB 3\n  ENDR\n  ENDIF\n  DB 4\n", "04"},
  });
}

// A REPT that a MACRO call in a replay leaves open records the rest of the
// MACRO, its own call included; the replayed ENDR of the outer block closes
// it. Replaying it would open and replay another such block without end.
TEST(Z80AssemblerBlocks, AReptLeftOpenInAReplayIsClosedButNotReplayed) {
  asmtest::Run run;
  run.messageLimit = 10000;
  ASSERT_EQ(run.Text("  MACRO again\n  DB 1\n  REPT 1\n  again\n  ENDM\n  REPT 2\n  again\n  ENDR\n  DB 2\n", {},
                     true),
            Status::ok)
      << run.assembler.GetLastError();
  // One 01 for each round of the outer REPT 2, and nothing from the inner REPT 1. The 02 shows
  // that the outer block was ended properly and that the lines after it are assembled as usual.
  EXPECT_EQ(run.Extent(), "01 01 02");
}

// Lines read from a file are not replayed lines, whatever the INCLUDE line
// is: a whole REPT in a file that a replay includes is replayed.
TEST(Z80AssemblerBlocks, AReptInAFileIncludedByAReplayIsReplayed) {
  testsupport::TempDir dir;
  std::ofstream(dir / "inner.asm", std::ios::binary) << "  REPT 2\n  DB 3\n  ENDR\n";
  asmtest::Run run;
  ASSERT_EQ(run.Text("  REPT 2\n  INCLUDE inner.asm\n  DB 1\n  ENDR\n  DB 2\n", dir.Path()), Status::ok)
      << run.FirstMessage();
  // Each outer round gives 03 03 from the file and then its own 01. Were the file's REPT taken for
  // one left open in a replay, its 03 bytes would be lost.
  EXPECT_EQ(run.Extent(), "03 03 01 03 03 01 02");
}

// A STRUCT body makes no bytes where it is defined; it fixes member offsets, a size and default
// bytes. After that the bare name stands for the size, name.member for the offset, and
// label.member for an address inside an instance.
TEST(Z80AssemblerBlocks, StructsLayOutMembersAndInstances) {
  // In the first row x takes one byte and y two, so point is 3, point.x is 0 and point.y is 1. The
  // instance at 8000h makes pt.y 8001h, stored low byte first as 01 80. A leading size shifts the
  // members: with 2+2 the member f lies at offset 4 and hdr is 5.
  ExpectExtents({
      {"sizes, offsets and member addresses",
       "  STRUCT point\nx DB 0\ny DW 0\n  ENDS\n  ORG 8000h\npt point\n  DB point, point.x, point.y\n  DW pt.y, pt\n",
       "00 00 00 03 00 01 01 80 00 80"},
      {"default bytes of data and instructions",
       "  STRUCT s\na DB 1,2\nb DW 1234h\nc LD A,5\n  ENDS\n  s\n  DB s.c\n", "01 02 34 12 3E 05 04"},
      {"leading bytes", "  STRUCT hdr, 2+2\nf DB 7\n  ENDS\n  hdr\n  DB hdr.f, hdr\n", "00 00 00 00 07 04 05"},
      {"a STRUCT built on another",
       "  STRUCT point\nx DB 1\ny DB 2\n  ENDS\n  STRUCT point3, point\nz DB 3\n  ENDS\n  point3\n"
       "  DB point3.z, point3\n",
       "01 02 03 02 03"},
      {"a label alone defines nothing", "  STRUCT s\nalone:\nx DB 1\n  ENDS\n  DB s\n  IFLABEL alone\n  DB 9\n  ENDIF\n",
       "01"},
      {"an IF in the body chooses members",
       "  STRUCT s\na DB 1\n  IF 1\nb DB 2\n  ELSE\nc DB 3\n  ENDIF\nd DB 4\n  ENDS\nx s\n  DB s, s.d\n",
       "01 02 04 03 02"},
      {"an instance in the body is a member", "  STRUCT in\nv DW 0102h\n  ENDS\n  STRUCT out\na DB 9\nb in\n  ENDS\n"
       "  out\n  DB out.b, out\n", "09 02 01 01 03"},
      {"a STRUCT named like a directive is run and instantiated", "  STRUCT ORG\nx DB 4\n  ENDS\n  ORG 3\n",
       "04"},
  });
  // The table above compares bytes; this second part looks at what the assembler keeps about
  // structs and labels once it has finished.
  asmtest::Run run;
  ASSERT_EQ(run.Text("  STRUCT point\nx DB 0\ny DW 0\n  ENDS\n  ORG 8000h\np point\nq: NOP\n"), Status::ok);
  // The label in front of an instance remembers which struct it names, while a label in front of
  // an instruction has an empty type.
  EXPECT_EQ(run.assembler.GetLabels().at("p").structType, "point");
  EXPECT_EQ(run.assembler.GetLabels().at("q").structType, "");
  const Z80Assembler::StructDef& point = run.assembler.GetStructs().at("point");
  ASSERT_EQ(point.members.size(), 2u);
  EXPECT_EQ(point.members[1].name, "y");
  // The offset is the sum of the sizes before the member: x is one byte long, so y starts at 1.
  EXPECT_EQ(point.members[1].offset, 1);
  EXPECT_EQ(point.definition.line, 1u);
  std::int64_t value = 0;
  // An unknown member must fail as a whole, both through an instance and through the struct's own
  // name. Falling back to the part before the dot would turn a misspelt member into a plausible
  // address or size.
  EXPECT_FALSE(run.assembler.LookupValue("p.z", value));
  EXPECT_FALSE(run.assembler.LookupValue("point.z", value));
}

// A local label in a replayed body gets a suffix, so that it can be defined again in the next
// round, and the result still hangs under the main label like a local label written by hand.
TEST(Z80AssemblerBlocks, ReplayedLocalLabelsAreLocalLabelsOfTheMainLabel) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  ORG 8000h\nmain:\n  REPT 3\n.l: NOP\n  ENDR\n  MACRO m\n.in: NOP\n  ENDM\n  m\n"),
            Status::ok);
  std::int64_t value = 0;
  // For a REPT the suffix is made of the main label, the hex address at which the block started
  // and the round, counted from 0; the address part stays 8000 while the labels move on to 8001
  // and 8002. For a MACRO it is the macro's name and the address of the expansion, here 8003 after
  // the three NOPs.
  const std::pair<const char*, std::int64_t> expected[] = {
      {"main.l_main_8000_0", 0x8000},
      {"main.l_main_8000_1", 0x8001},
      {"main.l_main_8000_2", 0x8002},
      {"main.in_m_8003", 0x8003},
  };
  for (const auto& [name, address] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run.assembler.LookupValue(name, value));
    EXPECT_EQ(value, address);
  }
  EXPECT_EQ(run.assembler.GetMacros().at("m").lines.size(), 2u);  // the ENDM line included
}

// The last number in a row is the caret's column, counted from 0. For IFNLABEL a, b it is 14, the
// place of b, which is the first argument too many; where an argument is missing after IF, it is
// the column at which the argument would have stood.
TEST(Z80AssemblerBlocks, ConditionalErrors) {
  ExpectErrors({
      {"IF without a condition", "  IF ; none\n  ENDIF\n", Status::insufficient_arguments,
       "test.asm(1) : Missing argument", 5},
      {"IF of a label defined further down", "  IF later\n  ENDIF\nlater: NOP\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"later\" : Unknown symbol", 5},
      {"a comma does not end the condition", "  IF 1, nowhere\n  ENDIF\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"1, nowhere\" : Unknown symbol", 6},
      {"two ELSEs", "  IF 1\n  ELSE\n  ELSE\n  ENDIF\n", Status::multiple_elses, "test.asm(3) : Multiple ELSEs", 2},
      {"ELSE without IF", "  NOP\n  ELSE\n", Status::out_of_context, "test.asm(2) : ELSE outside of an IF", 2},
      {"ELSE in a STRUCT without IF", "  STRUCT s\n  ELSE\n", Status::out_of_context,
       "test.asm(2) : ELSE outside of an IF", 2},
      {"ENDIF without IF", "  ENDIF\n", Status::out_of_context, "test.asm(1) : ENDIF without IF", 2},
      {"ENDIF with a name", "  IF 1\n  ENDIF x\n", Status::extra_arguments,
       "test.asm(2) : Expected 0 arguments, but got 1", 8},
      {"IFDEF without a name", "  IFDEF\n", Status::insufficient_arguments,
       "test.asm(1) : Expected 1 arguments, but got 0", 2},
      {"IFNLABEL with two names", "  IFNLABEL a, b\n", Status::extra_arguments,
       "test.asm(1) : Expected 1 arguments, but got 2", 14},
      {"an IF never closed", "  NOP\n  IF 1\n  NOP\n", Status::out_of_context, "test.asm(2) : IF without ENDIF", 2},
      {"a closed inner IF leaves the outer one open", "  IF 0\n  ELSE\n    IFDEF x\n  ENDIF\n",
       Status::out_of_context, "test.asm(1) : IF without ENDIF", 2},
      {"the innermost open block is named", "  IF 1\n   STRUCT s\n", Status::out_of_context,
       "test.asm(2) : STRUCT without ENDS", 3},
  });
}

// Errors in recorded lines are reported with the line number in the definition, also when they
// show up during a replay. A duplicate names both places, the new line in front and the earlier
// definition in the text.
TEST(Z80AssemblerBlocks, MacroAndReptErrors) {
  // For a MACRO with one parameter, m 1, 2, 3 puts the caret at 7, the surplus 2; with two
  // parameters, m 1 ; one puts it at 6, where the comment begins. In the last row lab is a plain
  // label and gets no suffix as a local one would, so the second round defines it again at the
  // same source line.
  ExpectErrors({
      {"MACRO without a name", "  MACRO\n", Status::insufficient_arguments,
       "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"bad MACRO name", "  MACRO ab-c\n  ENDM\n", Status::invalid_macro_name, "test.asm(1) : Bad MACRO name: ab-c",
       2},
      {"a dot alone is no MACRO name", "  MACRO .\n  ENDM\n", Status::invalid_macro_name,
       "test.asm(1) : Bad MACRO name: .", 0},
      {"parameters need commas between them", "  MACRO m a b\n  ENDM\n", Status::invalid_macro_name,
       "test.asm(1) : Bad MACRO parameter name \"a b\"", 10},
      {"MACRO defined twice", "  MACRO m\n  ENDM\n  MACRO m\n  ENDM\n", Status::duplicate_macro_name,
       "test.asm(3) : MACRO 'm' already defined @ test.asm(1)", 2},
      {"parameter named twice", "  MACRO m, a, a\n  ENDM\n", Status::duplicate_macro_name,
       "test.asm(1) : Duplicate MACRO parameter name \"a\" in MACRO m", 14},
      {"local label twice in a MACRO", "  MACRO m\n.l: NOP\n.l: NOP\n  ENDM\n", Status::duplicate_label,
       "test.asm(3) : Duplicate label .l in MACRO m", 0},
      {"ENDM without MACRO", "  ENDM\n", Status::out_of_context, "test.asm(1) : ENDM outside of MACRO", 2},
      {"a call with too few arguments", "  MACRO m, a, b\n  ENDM\n  m 1 ; one\n", Status::insufficient_arguments,
       "test.asm(3) : MACRO m : Expected 2 arguments, but got 1", 6},
      {"a call with too many arguments", "  MACRO m, a\n  ENDM\n  m 1, 2, 3\n", Status::insufficient_arguments,
       "test.asm(3) : MACRO m : Expected 1 arguments, but got 3", 7},
      {"a MACRO never closed", "  NOP\n  MACRO m\n  NOP\n", Status::out_of_context,
       "test.asm(2) : MACRO without ENDM", 2},
      {"REPT past 16 bits", "  REPT 70000\n  ENDR\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: 70000 (70000)", 7},
      {"REPT below zero", "  REPT -1\n  ENDR\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: -1 (-1)", 7},
      {"REPT without a count", "  REPT\n", Status::insufficient_arguments, "test.asm(1) : Missing argument", 6},
      {"REPT inside REPT", "  NOP\n  REPT 2\n  REPT 2\n  ENDR\n  ENDR\n", Status::nesting_prohibited,
       "test.asm(3) : Nested Rept prohibited - previous one at test.asm(2)", 2},
      {"local label twice in a REPT", "x:\n  REPT 2\n.l: NOP\n.l: NOP\n  ENDR\n", Status::duplicate_label,
       "test.asm(4) : Duplicate label .l in REPT in file test.asm(2)", 0},
      {"ENDR without REPT", "  ENDR\n", Status::out_of_context, "test.asm(1) : ENDR outside of REPT", 2},
      {"a REPT never closed", "  REPT 2\n  NOP\n", Status::out_of_context, "test.asm(1) : REPT without ENDR", 2},
      {"a replayed line reports its own line", "  REPT 2\n  NOP\n  LD A,300\n  ENDR\n", Status::bad_instruction,
       "test.asm(3) : Assembler error \"LD A,300\": #12 Expected 8-bit value", 10},
      {"a label in a REPT body is defined at every repetition", "  REPT 2\nlab: NOP\n  ENDR\n",
       Status::duplicate_label, "test.asm(2) : Label 'lab' already exists with address $0000, defined @ test.asm(2)",
       0},
  });
}

// Most of the rows guard the layout: a member needs a label that is neither local nor already
// taken in the struct, and the leading size must be known at once and fit 16 bits.
TEST(Z80AssemblerBlocks, StructErrors) {
  // DW later would be filled in later in ordinary code, but the default bytes of a member are
  // fixed when the struct is defined, so a name from further down is an error here.
  ExpectErrors({
      {"STRUCT without a name", "  STRUCT\n", Status::insufficient_arguments,
       "test.asm(1) : Expected at least 1 arguments, but got 0", 2},
      {"bad STRUCT name", "  STRUCT a$b\n  ENDS\n", Status::bad_struct_name, "test.asm(1) : Bad STRUCT name: a$b", 1},
      {"STRUCT defined twice", "  STRUCT s\n  ENDS\n  STRUCT s\n  ENDS\n", Status::duplicate_struct_name,
       "test.asm(3) : STRUCT 's' already defined @ test.asm(1)", 2},
      {"STRUCT inside STRUCT", "  STRUCT a\n  STRUCT b\n  ENDS\n  ENDS\n", Status::nesting_prohibited,
       "test.asm(2) : Nested Struct prohibited - previous one at test.asm(1)", 2},
      {"leading size past 16 bits", "  STRUCT s, 70000\n  ENDS\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: 70000 (70000)", 12},
      {"leading size below zero", "  STRUCT s, -1\n  ENDS\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: -1 (-1)", 12},
      {"leading size of an unknown name", "  STRUCT s, other\n  ENDS\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"other\" : Unknown symbol", 12},
      {"member without a label", "  STRUCT s\n  DB 1\n  ENDS\n", Status::struct_without_label,
       "test.asm(2) : Expected label within STRUCT block   DB 1", 0},
      {"local label as a member", "  STRUCT s\n.x DB 1\n  ENDS\n", Status::local_label_prohibited,
       "test.asm(2) : Local labels not allowed in STRUCT block .x", 0},
      {"member named twice", "  STRUCT s\nx DB 1\nx DW 2\n  ENDS\n", Status::duplicate_struct_member,
       "test.asm(3) : Duplicate member 'x' in STRUCT s", 0},
      {"a member's value must be known at once", "  STRUCT s\nx DW later\n  ENDS\nlater: NOP\n",
       Status::bad_instruction, "test.asm(2) : Assembler error \"DW later\": #9 Undefined symbol", 5},
      {"ENDS with a name", "  STRUCT s\n  ENDS s\n", Status::extra_arguments,
       "test.asm(2) : Expected 0 arguments, but got 1", 7},
      {"ENDS without STRUCT", "  ENDS\n", Status::out_of_context, "test.asm(1) : ENDS outside of STRUCT", 2},
      {"a STRUCT never closed", "  STRUCT s\nx DB 1\n", Status::out_of_context,
       "test.asm(1) : STRUCT without ENDS", 2},
  });
}

TEST(Z80AssemblerBlocks, ErrorsInsideAnExpansionNameTheCalls) {
  // A MACRO calling itself stops at the 101st level; the report lists the
  // calls that led there.
  asmtest::Run run;
  EXPECT_EQ(run.Text("  NOP\n  MACRO m\n  m\n  ENDM\n  m\n"), Status::max_nested_macros);
  // The indexed checks below need these entries, so the test has to stop here if the report is
  // shorter.
  ASSERT_GE(run.messages.size(), 5u);
  EXPECT_EQ(run.messages[0].second, "test.asm(3) : Maximum macro recursion depth reached");
  EXPECT_EQ(run.messages[3].second, "MACRO called from:");
  EXPECT_EQ(run.messages[4].second, "  @ test.asm(3)");
  EXPECT_EQ(run.messages.back().second, "  @ test.asm(5)");
  EXPECT_EQ(run.messages.size(), 4u + 100u);

  // 100 levels work.
  std::string source = "  MACRO m0\n  DB 1\n  ENDM\n";
  // Every new macro calls the one before it, so m99 leads through m98 and so on down to m0. That
  // makes exactly 100 nested expansions, the deepest nesting still allowed, with a single DB 1 at
  // the bottom.
  for (int i = 1; i < 100; ++i) {
    source += "  MACRO m" + std::to_string(i) + "\n  m" + std::to_string(i - 1) + "\n  ENDM\n";
  }
  source += "  m99\n";
  EXPECT_EQ(run.Text(source), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "01");

  // A line of a MACRO body that fails reports its line in the definition.
  EXPECT_EQ(run.Text("  MACRO m, v\n  NOP\n  LD A,v\n  ENDM\n  m 1\n  m 300\n"), Status::bad_instruction);
  // Exactly five messages, although the first source left 104 in the same run: a new Text starts
  // from nothing, which is also why m can be defined again. With one open call the report is four
  // lines and one caller.
  ASSERT_EQ(run.messages.size(), 5u);
  EXPECT_EQ(run.messages[0].second, "test.asm(3) : Assembler error \"LD A,300\": #12 Expected 8-bit value");
  // The quoted line is the expanded one, with 300 in place of v, so that the value at fault can be
  // seen.
  EXPECT_EQ(run.messages[1].second, "  LD A,300");
  EXPECT_EQ(run.messages[4].second, "  @ test.asm(6)");
  ASSERT_EQ(run.assembler.GetResults().sourceTrace.size(), 2u);
  EXPECT_EQ(run.assembler.GetResults().sourceTrace[0].type, "macro");
  EXPECT_EQ(run.assembler.GetResults().sourceTrace[1].line, 6u);
}

TEST(Z80AssemblerBlocks, ExpansionsThatGrowWithoutBoundStop) {
  asmtest::Run run;
  // Each level doubles the argument: without a bound on the expanded line the
  // 30th level alone would need a gigabyte, long before the depth limit.
  EXPECT_EQ(run.Text("  NOP\n  MACRO m, v\n  m v+v\n  ENDM\n  m 1\n"), Status::too_big);
  ASSERT_GE(run.messages.size(), 4u);
  EXPECT_EQ(run.messages[0].second, "test.asm(3) : Line too long after MACRO expansion");
  // Searching backwards from position 0 tests for a prefix. The argument has doubled from 1 to 1+1
  // to 1+1+1+1 and further by the time the bound is met, so the quoted call starts with at least
  // that much.
  EXPECT_EQ(run.messages[1].second.rfind("  m 1+1+1+1", 0), 0u);  // the call that asked for it
  EXPECT_EQ(run.messages[3].second, "MACRO called from:");

  // Long expansions below the bound work; the bound is on the line made.
  const std::string body = "  MACRO m, v\n  DB 1 ; v v\n  ENDM\n  m ";
  // The body uses v twice, so 30000 characters make a line of about 60000, which passes, and 40000
  // make about 80000, which does not. The argument lands behind the semicolon, so the length is
  // the one thing that changes and the byte stays 01.
  EXPECT_EQ(run.Text(body + std::string(30000, 'x') + "\n"), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "01");
  EXPECT_EQ(run.Text(body + std::string(40000, 'x') + "\n"), Status::too_big);

  // A REPT renames its local labels with a suffix holding the main label.
  const std::string label(40000, 'a');
  // The name .b occurs three times in the line, twice of them in the comment, and each occurrence
  // gets the suffix with the 40000 characters of the main label.
  EXPECT_EQ(run.Text(label + ": NOP\n  REPT 1\n.b: DB 1 ; .b .b\n  ENDR\n"), Status::too_big);
  ASSERT_GE(run.messages.size(), 2u);
  EXPECT_EQ(run.messages[0].second, "test.asm(3) : Line too long after REPT expansion");
  // Here the line is quoted as written, before the renaming; the renamed one would be the very
  // text that is too long.
  EXPECT_EQ(run.messages[1].second, ".b: DB 1 ; .b .b");
}

// Expansions that multiply (MACROs calling MACROs ten times a level, REPTs
// inside REPTs, a REPT of nothing repeated for ever) end at a bound on the
// lines replayed instead of running for hours; a big block of a real program
// stays well inside it.
TEST(Z80AssemblerBlocks, ExpansionsThatMultiplyEndAtTheLineLimit) {
  // Ten levels of MACROs, each calling the one below ten times.
  const auto levels = [](const std::string& body) {
    // The macro m0 holds the body under test, and each level above multiplies it by ten, so
    // calling mN replays the body 10 to the power of N times.
    std::string text = "  MACRO m0\n" + body + "  ENDM\n";
    for (int i = 1; i <= 10; ++i) {
      text += "  MACRO m" + std::to_string(i) + "\n";
      for (int call = 0; call < 10; ++call) text += "  m" + std::to_string(i - 1) + "\n";
      text += "  ENDM\n";
    }
    return text;
  };
  // Lines that make no bytes have to count too, or the second and fourth case would run on without
  // reaching a bound. The third comes to 10000 times 1000 NOPs, the fourth to 10000 times 65535
  // empty rounds.
  const std::pair<const char*, std::string> cases[] = {
      {"MACROs ten levels deep", levels("  DB 1\n") + "  m10\n"},
      {"MACROs of nothing ten levels deep", levels("") + "  m10\n"},
      {"REPTs in MACROs", levels("  REPT 1000\n  NOP\n  ENDR\n") + "  m4\n"},
      {"REPT of nothing", levels("  REPT 65535\n  ENDR\n") + "  m4\n"},
  };
  asmtest::Run run;
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run.Text(source), Status::too_big);
    ASSERT_FALSE(run.messages.empty());
    // The text is searched for and not compared as a whole, because the file and line in front of
    // it depend on where the limit is met.
    EXPECT_NE(run.messages[0].second.find(" : MACRO and REPT expansions passed the limit of 1000000 lines in one "
                                          "assembly"),
              std::string::npos)
        << run.messages[0].second;
  }
  // Four levels replay 11110 calls and 10000 DB lines, and the REPT adds 40000 more, far below
  // 1000000. The 50000 bytes they make also stay within the 64 KiB address space.
  EXPECT_EQ(run.Text(levels("  DB 1\n") + "  m4\n  REPT 40000\n  DB 2\n  ENDR\n"), Status::ok) << run.FirstMessage();
}

// The text is changed in place and the result tells whether a name was found. The search has to go
// on behind each inserted suffix: .loop_s still contains .loop, so looking at it again would add
// suffix after suffix.
TEST(Z80AssemblerBlocks, SubstitutionRenamesEveryOccurrenceOnce) {
  struct Case {
    const char* text;
    std::set<std::string> names;
    const char* result;
    bool changed;
  };
  // In .a .b both names are replaced in one call. An empty set and a text without any of the names
  // must leave the text alone and return false.
  const Case cases[] = {
      {".loop: DJNZ .loop", {".loop"}, ".loop_s: DJNZ .loop_s", true},
      {"JR .loop2", {".loop"}, "JR .loop_s2", true},  // a plain substring match, alike on every line
      {"NOP", {".a"}, "NOP", false},
      {".a .b", {".a", ".b"}, ".a_s .b_s", true},
      {".a", {}, ".a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(glimz80::SubstituteLocalLabels(text, c.names, "_s"), c.changed);
    EXPECT_EQ(text, c.result);
  }
}

// Every prefix and a spread of single-bit flips of a source full of blocks
// assemble or fail with a report; none may crash, hang or throw.
TEST(Z80AssemblerBlocks, DamagedSourcesAssembleOrFailCleanly) {
  const std::string fixture =
      "  STRUCT point\nx DB 1\ny DW 2\n  ENDS\n  MACRO put, v\n  IF v > 1\n  DB v\n  ELSE\n  point\n"
      "  ENDIF\n  ENDM\nmain:\n  REPT 2\n.l: put $&3\n  ENDR\np point\n  DW p.y, point\n"
      "  IFDEF __GLIMMERBOX__\n  IFLABEL main\n  NOP\n  ENDIF\n  ENDIF\n  IF 0\n  IF x\n  ENDIF\n  ENDIF\n";
  asmtest::Run run;
  // The undamaged source has to assemble first; otherwise the damaged copies would stop at the
  // same early error and hardly reach the block code.
  ASSERT_EQ(run.Text(fixture), Status::ok) << run.FirstMessage();
  // At address 0 the argument $&3 is 0, so put lays down an instance, 01 02 00; at 3 it is 3, so
  // DB gives 03. The instance p then lies at 4, which makes p.y 5 and the DW 05 00 03 00. The last
  // 00 is the NOP behind IFDEF and IFLABEL.
  EXPECT_EQ(run.Extent(), "01 02 00 03 01 02 00 05 00 03 00 00");
  asmtest::ExpectDamagedCopiesFailCleanly(fixture, 39);
}

// pasmo closes REPT with ENDM; otherwise the sources are the same.
TEST(Z80AssemblerBlocks, MacroReptAndIfAssembleAsPasmoDoes) {
  GLIM_REQUIRE_TOOL("pasmo");
  // The second source stacks the blocks: pair holds an IF and calls fill, which holds a REPT, and
  // pair itself is called from a REPT. That is no nested REPT in the forbidden sense, since the
  // inner one is met during the replay and closed by its own ENDR. For pair 1, 2 the bytes are 02
  // and then 03 03.
  const std::string sources[] = {
      "  ORG 32768\n"
      "  MACRO addn, reg, n\n"
      "  LD A,reg\n"
      "  ADD A,n\n"
      "  LD reg,A\n"
      "  ENDM\n"
      "start:\n"
      "  addn B, 3\n"
      "  addn C, start AND 255\n"
      "  REPT 3\n"
      "  NOP\n"
      "  DB 1, $ AND 255\n"
      "  ENDR\n"
      "  IF start > 8000h\n"
      "  DB 1\n"
      "  ELSE\n"
      "  DB 2\n"
      "  ENDIF\n",

      "  ORG 100\n"
      "  MACRO fill, count, value\n"
      "  REPT count\n"
      "  DB value\n"
      "  ENDR\n"
      "  ENDM\n"
      "  MACRO pair, first, second\n"
      "  IF first > second\n"
      "  DB first\n"
      "  ELSE\n"
      "  DB second\n"
      "  ENDIF\n"
      "  fill 2, first + second\n"
      "  ENDM\n"
      "here:\n"
      "  pair 1, 2\n"
      "  pair 9, 4\n"
      "  IF 0\n"
      "  IF 1\n"
      "  DB 0EEh\n"
      "  ENDIF\n"
      "  ELSE\n"
      "  fill 3, here\n"
      "  ENDIF\n"
      "  REPT 2\n"
      "  pair 5, 3\n"
      "  LD HL,$\n"
      "  ENDR\n",
  };
  for (const std::string& source : sources) {
    std::string theirs = source;
    // The search starts again at the front after every replacement and ends because ENDM does not
    // contain ENDR. It changes the letters wherever they stand, so a source must not use ENDR
    // inside a label or other name.
    for (std::size_t at; (at = theirs.find("ENDR")) != std::string::npos;) theirs.replace(at, 4, "ENDM");
    asmtest::ExpectSameBytesAsPasmo(source, theirs);
  }
}

}  // namespace
