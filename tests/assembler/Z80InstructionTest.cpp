// The instruction encoder line by line: accepted forms with their bytes,
// refused forms with their codes, the flags, error positions and the state
// that outlives a line.
#include <gtest/gtest.h>

#include <set>

#include "Z80InstructionTestSupport.h"
#include "assembler/OpcodeTable.h"

using encodertest::Code;
using encodertest::Encoder;
using glimz80::Z80Instruction;

namespace {

// Feeds source lines to the Z80 encoder and compares what comes back as text: hex bytes for an
// accepted line, "#" and the numeric error code for a refused one. The tests of accepted and
// refused forms hand tables of Case to RunTable, which sends a whole table through one Encoder, so
// state left behind by one line can show up in a later one. Tests of flags, error positions and
// address stepping call Assemble directly, because Run sets the address first and returns nothing
// but the text. The last test builds its lines and expected bytes from the opcode table instead of
// listing them.
struct Case {
  const char* line;
  // An empty string stands for success without bytes, as for "PUSH" with no registers. It cannot
  // be mistaken for a failure, since those start with "#".
  const char* expected;  // bytes in hex, or "#code"
};

// Run sets the address anew before each line, so every case assembles at the same address however
// long the lines before it were. EXPECT_EQ lets the rest of the table run after a mismatch, and
// the printed line is what identifies the failing case.
void RunTable(const std::vector<Case>& cases, std::uint16_t address = 0) {
  Encoder e;
  for (const Case& c : cases) EXPECT_EQ(e.Run(c.line, address), c.expected) << c.line;
}

// An index operand without a displacement still gets the byte, as 0: "CP (IY)" is FD BE 00. With
// the CB prefix the displacement comes before the last opcode byte, so "RL (IX+3)" is DD CB 03 16.
// A register after the index operand fills the low three bits of that last byte: in "SET
// 1,(IX+2),A" it is C0 + 1*8 + 7 = CF.
TEST(Z80Instruction, ArithmeticRotateShiftAndBitForms) {
  RunTable({
      {"CPIR", "ED B1"}, {"halt", "76"}, {"NEG", "ED 44"}, {"RETI", "ED 4D"}, {"otdr", "ED BB"},
      {"ADD A,(IX+5)", "DD 86 05"}, {"CP (IY)", "FD BE 00"}, {"XOR IXL", "DD AD"}, {"SUB 5", "D6 05"},
      {"add a,b", "80"}, {"ADC A,(HL)", "8E"}, {"SBC A,255", "DE FF"}, {"AND -128", "E6 80"}, {"or a", "B7"},
      {"CP 'A'", "FE 41"}, {"ADD IX,IX", "DD 29"}, {"ADD HL,SP", "39"}, {"SBC HL,DE", "ED 52"},
      {"ADC HL,HL", "ED 6A"}, {"ADD IY,BC", "FD 09"},
      {"INC IXH", "DD 24"}, {"INC (IX)", "DD 34 00"}, {"INC (IX+2)", "DD 34 02"}, {"DEC IY", "FD 2B"},
      {"INC A", "3C"}, {"DEC (HL)", "35"}, {"INC SP", "33"},
      {"SLL B", "CB 30"}, {"RL (IX+3)", "DD CB 03 16"}, {"RLC (IX+1),B", "DD CB 01 00"},
      {"SRL (IY-1),A", "FD CB FF 3F"}, {"RR (HL)", "CB 1E"},
      {"SET 1,(IX+2),A", "DD CB 02 CF"}, {"BIT 7,(IY-1)", "FD CB FF 7E"}, {"RES 0,B", "CB 80"},
      {"bit 3,(hl)", "CB 5E"}, {"SET 7,A", "CB FF"},
  });
}

// The numbers are the values of ErrorCode, so renumbering the enumeration breaks these tables. A
// missing comma and a missing operand are told apart: "ADD A" gives 3, while "ADD A," gives 19.
TEST(Z80Instruction, ArithmeticRotateShiftAndBitRefusals) {
  RunTable({
      {"ADD A", "#3"}, {"ADD A,", "#19"}, {"ADD", "#19"}, {"ADD B,C", "#11"}, {"SUB A,5", "#17"},
      {"ADD A,BC", "#13"}, {"ADD A,256", "#12"}, {"CP (1234)", "#13"}, {"ADC IX,BC", "#14"},
      {"SBC IY,DE", "#14"}, {"ADD IX,HL", "#15"}, {"ADD HL,IY", "#15"}, {"ADD HL,5", "#20"},
      {"ADD HL,A", "#21"}, {"ADD HL,AF", "#21"}, {"ADD HL", "#3"},
      {"INC AF", "#11"}, {"INC", "#19"}, {"INC 5", "#11"}, {"DEC (BC)", "#11"}, {"INC I", "#11"},
      {"RL IXH", "#21"}, {"RL F", "#21"}, {"RL BC", "#21"}, {"RL 5", "#4"}, {"RL", "#19"},
      {"RLC (HL),B", "#6"}, {"RLC (IX+1),F", "#21"}, {"RLC (IX+1),IXH", "#6"}, {"RLC (IX+1),", "#19"},
      {"RLC (IX+1),5", "#6"},
      {"BIT 8,A", "#16"}, {"BIT -1,A", "#16"}, {"BIT A,0", "#13"}, {"BIT 0", "#3"}, {"BIT 0,", "#19"},
      {"SET 3,IXH", "#6"}, {"RES 0,(IX+1),F", "#21"}, {"SET 1,B,C", "#6"}, {"BIT 0,(IX+1),A", "#17"},
      {"HALT 1", "#17"}, {"NOP,", "#17"},
  });
}

// PUSH takes its registers separated by blanks and writes one instruction for each, in the order
// given. Words are stored low byte first, so 4660 (0x1234) becomes 34 12. "JP (IX)" carries no
// displacement byte, unlike the memory operands of the same spelling, and C is read as the carry
// condition in "JP C,4660" and "RET C".
TEST(Z80Instruction, JumpStackExchangeAndPortForms) {
  RunTable({
      {"JP C,4660", "DA 34 12"}, {"CALL Z,0", "CC 00 00"}, {"JP 65535", "C3 FF FF"}, {"JP (HL)", "E9"},
      {"JP (IX)", "DD E9"}, {"jp (iy)", "FD E9"}, {"CALL 4660", "CD 34 12"}, {"JP M,1", "FA 01 00"},
      {"RET C", "D8"}, {"RET", "C9"}, {"RET PO", "E0"}, {"RST 8", "CF"}, {"RST 56", "FF"}, {"RST 0", "C7"},
      {"PUSH AF BC DE", "F5 C5 D5"}, {"PUSH IX HL", "DD E5 E5"}, {"POP IY", "FD E1"}, {"PUSH", ""},
      {"EX AF,AF'", "08"}, {"ex af,af", "08"}, {"EX DE,HL", "EB"}, {"EX (SP),IX", "DD E3"},
      {"EX (SP),HL", "E3"},
      {"IM 0", "ED 46"}, {"IM 1", "ED 56"}, {"IM 2", "ED 5E"},
      {"IN A,(254)", "DB FE"}, {"IN A,(C)", "ED 78"}, {"IN F,(C)", "ED 70"}, {"IN (C)", "ED 70"},
      {"OUT (C),0", "ED 71"}, {"OUT (254),A", "D3 FE"}, {"OUT (C),L", "ED 69"},
  });
}

// "RST 1" is no multiple of 8 and "RST 64" lies past the last restart address, 56; both count as
// values out of range. JR has a separate code for "PO", which is a valid condition for JP but not
// for a relative jump, whereas "JR B,0" names no condition and is a plain syntax error.
TEST(Z80Instruction, JumpStackExchangeAndPortRefusals) {
  RunTable({
      {"JP", "#19"}, {"JP HL", "#21"}, {"JP B,0", "#21"}, {"JP (IX+1)", "#17"}, {"CALL B,0", "#6"},
      {"CALL (HL)", "#6"}, {"JP (1234)", "#6"}, {"JP Z", "#3"}, {"JP Z,", "#19"}, {"JP Z,A", "#13"},
      {"RET B", "#6"}, {"RET 5", "#6"}, {"RST 1", "#10"}, {"RST 64", "#10"}, {"RST", "#19"}, {"RST A", "#13"},
      {"JR PO,0", "#22"}, {"JR NZ 0", "#3"}, {"JR", "#19"}, {"JR B,0", "#6"}, {"JR (HL)", "#6"},
      {"JR Z,", "#19"}, {"DJNZ", "#19"}, {"DJNZ A", "#13"},
      {"PUSH SP", "#21"}, {"PUSH BC,DE", "#20"}, {"POP 5", "#20"}, {"POP (HL)", "#21"},
      {"EX HL,DE", "#20"}, {"EX AF", "#3"}, {"EX", "#19"}, {"EX DE,", "#19"}, {"EX HL,(SP)", "#20"},
      {"EX DE HL", "#3"},
      {"IM 3", "#10"}, {"IM -1", "#10"}, {"IM", "#19"},
      {"IN A,(256)", "#10"}, {"IN A,(-1)", "#10"}, {"IN B,(5)", "#6"}, {"IN", "#19"}, {"IN 5", "#20"},
      {"IN A", "#3"}, {"IN (HL),(C)", "#20"}, {"IN A B", "#3"}, {"IN A,", "#19"},
      {"OUT (C),1", "#10"}, {"OUT (C),F", "#21"}, {"OUT (254),B", "#6"}, {"OUT (256),A", "#10"},
      {"OUT (C)", "#3"}, {"OUT", "#19"}, {"OUT (C),", "#19"}, {"OUT (C),IXH", "#6"}, {"OUT B,(C)", "#6"},
  });
}

// Two characters form a word with the first in the high byte: "LD HL,'AB'" puts 41 in H and 42 in
// L, so the bytes read 42 41. In "LD (IX-2),7" the displacement FE comes before the value 07.
// Absolute loads of HL take the short form 2A or 22 without an ED prefix, which BC, DE and SP
// need.
TEST(Z80Instruction, LoadForms) {
  RunTable({
      {"LD A,B", "78"}, {"LD A,A", "7F"}, {"LD B,(HL)", "46"}, {"LD (HL),A", "77"}, {"LD H,(IX+1)", "DD 66 01"},
      {"LD (IX+1),H", "DD 74 01"}, {"LD A,(IY)", "FD 7E 00"}, {"LD IXH,B", "DD 60"}, {"LD B,IXL", "DD 45"},
      {"LD IXH,IXL", "DD 65"}, {"LD IYL,IYH", "FD 6C"}, {"LD A,5", "3E 05"}, {"LD A,'A'", "3E 41"},
      {"LD (IX-2),7", "DD 36 FE 07"}, {"LD IYL,9", "FD 2E 09"}, {"LD (HL),255", "36 FF"},
      {"LD HL,4660", "21 34 12"}, {"LD HL,'AB'", "21 42 41"}, {"LD IX,0", "DD 21 00 00"},
      {"LD SP,65535", "31 FF FF"}, {"LD DE,-1", "11 FF FF"}, {"LD BC,'A'", "01 41 00"},
      {"LD A,(4660)", "3A 34 12"}, {"LD (4660),A", "32 34 12"}, {"LD HL,(0)", "2A 00 00"},
      {"LD IY,(0)", "FD 2A 00 00"}, {"LD DE,(0)", "ED 5B 00 00"}, {"LD (0),SP", "ED 73 00 00"},
      {"LD (0),IX", "DD 22 00 00"}, {"LD (1),HL", "22 01 00"}, {"LD (2),BC", "ED 43 02 00"},
      {"LD A,I", "ED 57"}, {"LD A,R", "ED 5F"}, {"LD I,A", "ED 47"}, {"LD R,A", "ED 4F"},
      {"LD A,(BC)", "0A"}, {"LD A,(DE)", "1A"}, {"LD (DE),A", "12"}, {"LD (BC),A", "02"},
      {"LD SP,IY", "FD F9"}, {"LD SP,HL", "F9"}, {"LD A,( BC )", "0A"}, {"LD A , B", "78"},
      {"LD A,(IX + 5 )", "DD 7E 05"}, {"LD A,(IX-128)", "DD 7E 80"}, {"LD A,(IX+127)", "DD 7E 7F"},
      {"ld\ta,\tb", "78"},
  });
}

// The prefix that turns H or L into half of IX or IY acts on the whole instruction, so it cannot
// be mixed with plain H or L, a memory operand or the other index register; those give 15. Size is
// judged in two stages: 256 fits a word but not a byte and gives 12, while 70000 fits neither and
// gives 10. An opening bracket makes the operand an address, so in "LD A,(1+2)+3" the "+3" is left
// over.
TEST(Z80Instruction, LoadRefusals) {
  RunTable({
      {"LD IXH,IYL", "#15"}, {"LD IYH,IXH", "#15"}, {"LD IXL,(HL)", "#15"}, {"LD (IX+1),IXL", "#15"},
      {"LD IXH,H", "#15"}, {"LD L,IYL", "#15"}, {"LD (HL),(HL)", "#6"}, {"LD (HL),(IX+1)", "#6"},
      {"LD B,(4660)", "#6"}, {"LD (4660),B", "#21"}, {"LD (4660),5", "#21"}, {"LD (4660)", "#3"},
      {"LD (4660),", "#19"}, {"LD I,B", "#6"}, {"LD (BC),B", "#6"}, {"LD SP,BC", "#6"}, {"LD HL,BC", "#6"},
      {"LD 5,A", "#6"}, {"LD A", "#3"}, {"LD A,", "#19"}, {"LD", "#19"}, {"LD A,256", "#12"},
      {"LD A,70000", "#10"}, {"LD A,(C)", "#6"}, {"LD AF,5", "#6"}, {"LD I,5", "#6"}, {"LD A,1+", "#13"},
      {"LD A,(IX+128)", "#8"}, {"LD A,(IX-129)", "#8"}, {"LD A,(HL+1)", "#21"}, {"LD A,(AF)", "#21"},
      {"LD A,(IX 5)", "#6"}, {"LD A,(HL", "#5"}, {"LD A,()", "#6"}, {"LD A,( )", "#6"},
      {"LD A,(1+2)+3", "#17"}, {"LD A,UNKNOWN", "#9"}, {"LD A,(IX+1+)", "#7"}, {"LD A,(1+)", "#13"},
      {"LD A,)", "#6"}, {"LD HL,'ABC'", "#10"}, {"LD A,'AB'", "#12"},
  });
}

// Without operands DB writes one zero and DW two, but empty operands between commas write nothing.
// DC sets bit 7 on the last character of each quoted text and leaves numbers alone: 'Hi' ends in
// 69 + 80 = E9, and 'AB','C' marks both B and C. DW gives every character its own word, and A3
// widens to FFA3 as a signed value. DB accepts -1 as FF, yet the fill value of DS must lie in 0 to
// 255.
TEST(Z80Instruction, DataMnemonics) {
  RunTable({
      {"DB", "00"}, {"DB ,", ""}, {"DB 1,2,3", "01 02 03"}, {"DB 1,,2", "01 02"}, {"DB 'Hi',13", "48 69 0D"},
      {"DB -1", "FF"}, {"DB 256", "#12"}, {"DB A", "#13"}, {"DB NZ", "#13"}, {"DB (2+3)*2", "0A"},
      {"DB (1+2)*3", "09"}, {"DEFM 'OK'", "4F 4B"}, {"BYTE \"it's\"", "69 74 27 73"}, {"DEFB 'A'+1", "42"},
      {"DB ''", "#24"}, {"DB 'AB", "#24"}, {"DB 'A'x", "#6"}, {"DB '", "#24"},
      {"DC 'Hi'", "48 E9"}, {"DC 'A',1", "C1 01"}, {"DC 'AB','C'", "41 C2 C3"},
      {"DW", "00 00"}, {"DW 4660,1", "34 12 01 00"}, {"DW 'AB'", "41 00 42 00"}, {"DW -1", "FF FF"},
      {"DEFW '\xA3'", "A3 FF"}, {"WORD HL", "#13"},
      {"DS 3", "00 00 00"}, {"DS 3,255", "FF FF FF"}, {"DS 0", ""}, {"DS 2,256", "#12"}, {"DS 2,-1", "#12"},
      {"DS 2,1,5", "#17"}, {"DS", "#19"}, {"DS A", "#13"}, {"DS 2 1", "#13"}, {"DS 2,", "#19"}, {"DS 2 ,1", "01 01"},
  });
}

TEST(Z80Instruction, FrameReportsMissingAndUnknownInstructions) {
  Encoder e;
  EXPECT_EQ(e.encoder.Assemble(""), Code::missing_instruction);
  EXPECT_EQ(e.encoder.Assemble(" \t "), Code::missing_instruction);
  EXPECT_EQ(e.encoder.Assemble("FOO 1"), Code::unknown_instruction);
  EXPECT_EQ(e.encoder.GetLastErrorText(), "Unknown instruction: FOO");
  // The mnemonic runs up to the first blank, so without one the bracket belongs to the name, and
  // the error text quotes the whole word.
  EXPECT_EQ(e.encoder.Assemble("JP(HL)"), Code::unknown_instruction);
  EXPECT_EQ(e.encoder.GetLastErrorText(), "Unknown instruction: JP(HL)");
  EXPECT_EQ(e.encoder.Assemble("POPAUTOMATIC"), Code::unknown_instruction);
  EXPECT_EQ(e.encoder.Assemble("nop"), Code::ok);
  // A successful line also clears the text left by the failure before it.
  EXPECT_TRUE(e.encoder.GetLastErrorText().empty());
}

// A token of many quoted sections: the bracket counter doubles at every
// closing quote and must not overflow; the token still ends at the comma.
TEST(Z80Instruction, ManyQuotedSectionsInOneToken) {
  Encoder e;
  std::string quoted;
  // Eighty doublings multiply a counter by 2 to the power of 80, more than a 64-bit integer can
  // hold.
  for (int i = 0; i < 80; ++i) quoted += "'a'";
  EXPECT_EQ(e.Run("DB " + quoted), "#6");
  // Position 3 is the start of the operand, right after "DB ", and not some place inside the long
  // run of quotes.
  EXPECT_EQ(e.encoder.GetErrorPosition(), 3u);
  EXPECT_EQ(e.Run("DB 'a'))))" + quoted + ",1"), "#6");
  EXPECT_EQ(e.Run("DB 'a')" + std::string(200, ' ') + ",2"), "#6");
  // More ")" than "(" before the quotes: the counter runs negative and the
  // many quotes must not overflow it that way either.
  const std::string fewQuotes = e.Run("DB ))'a''a'");
  // Compared with the two-quote line instead of a fixed result: the number of quotes must not
  // change the outcome, whatever that outcome is.
  EXPECT_EQ(e.Run("DB ))" + quoted), fewQuotes);
}

TEST(Z80Instruction, ErrorTexts) {
  EXPECT_EQ(Z80Instruction::GetErrorText(Code::ok), "OK");
  EXPECT_EQ(Z80Instruction::GetErrorText(Code::expected_8bit_register_or_indirect),
            "Expected 8-BitRegister or indirect address");
  EXPECT_EQ(Z80Instruction::GetErrorText(Code::invalid_mix), "Invalid mix of HL, IX, or IY");
  EXPECT_EQ(Z80Instruction::GetErrorText(Code::missing_instruction), "Missing instruction");
  // Values outside the enumeration get a text with their number. A new code numbered 26 would
  // break this line, and the largest 32-bit value must print unsigned, not as -1.
  EXPECT_EQ(Z80Instruction::GetErrorText(static_cast<Code>(26)), "Unknown result (26)");
  EXPECT_EQ(Z80Instruction::GetErrorText(static_cast<Code>(4294967295u)), "Unknown result (4294967295)");
}

// The distance is the target minus the address after the two-byte instruction, and must lie in
// -128 to 127. From 0x8000 it counts from 0x8002, so 0x8081 gives 7F and 0x7F82 gives 80; one step
// further either way is refused.
TEST(Z80Instruction, RelativeJumpsCountFromTheInstructionAddressModulo65536) {
  Encoder e;
  EXPECT_EQ(e.Run("JR 32897", 0x8000), "18 7F");   // 0x8081
  EXPECT_EQ(e.Run("JR 32642", 0x8000), "18 80");   // 0x7F82
  EXPECT_EQ(e.Run("JR 32898", 0x8000), "#18");     // 0x8082
  EXPECT_EQ(e.Run("JR 32641", 0x8000), "#18");     // 0x7F81
  EXPECT_EQ(e.Run("JR C,32770", 0x8000), "38 00");
  // 0xFFFF + 2 wraps to 1, so a jump to 1 has distance 0.
  EXPECT_EQ(e.Run("DJNZ 1", 0xFFFF), "10 00");
  // 65410 is 0xFF82; less 2 that is 0xFF80, which taken modulo 65536 is -128.
  EXPECT_EQ(e.Run("DJNZ 65410", 0x0000), "10 80");  // backwards across 0
  EXPECT_EQ(e.Run("DJNZ 65409", 0x0000), "#18");
  EXPECT_EQ(e.Run("JR C,0", 0xFFFE), "38 00");
}

// Assemble is called directly because Run would reset the address before every line. Three bytes
// from 0xFFFE end at 0x10001, which wraps to 1; the refused line leaves no bytes and moves
// nothing, so the next three bytes lead from 1 to 4.
TEST(Z80Instruction, AddressAdvancesAndWrapsOnlyOnSuccess) {
  Encoder e;
  e.encoder.SetAddress(0xFFFE);
  ASSERT_EQ(e.encoder.Assemble("JP 0"), Code::ok);
  EXPECT_EQ(e.encoder.GetAddress(), 0x0001);
  ASSERT_EQ(e.encoder.Assemble("LD A,256"), Code::expected_8bit_value);
  EXPECT_TRUE(e.encoder.GetBytes().empty());
  EXPECT_EQ(e.encoder.GetAddress(), 0x0001);
  ASSERT_EQ(e.encoder.Assemble("DS 3"), Code::ok);
  EXPECT_EQ(e.encoder.GetAddress(), 0x0004);
}

// One encoder takes all the lines, so documented lines after undocumented ones show that the flag
// is set afresh. POPAUTO follows "PUSH BC" and therefore has a register to pop, yet it does not
// count as an instruction. The refused last line drops the undocumented flag but still counts as
// one.
TEST(Z80Instruction, UndocumentedAndInstructionFlags) {
  struct FlagCase {
    const char* line;
    bool undocumented;
    bool instruction;
  };
  const FlagCase cases[] = {
      {"LD A,B", false, true},       {"INC IXH", true, true},         {"XOR IXL", true, true},
      {"SLL B", true, true},         {"IN F,(C)", true, true},        {"IN (C)", true, true},
      {"OUT (C),0", true, true},     {"RLC (IX+1),B", true, true},    {"SET 1,(IX+2),A", true, true},
      {"LD A,(IX+1)", false, true},  {"IN A,(C)", false, true},       {"DB 1", false, false},
      {"DS 1", false, false},        {"DW 1", false, false},          {"PUSH BC", false, true},
      {"POPAUTO", false, false},     {"LD IXH,IYL", false, true},  // failed: flags clear
  };
  Encoder e;
  for (const auto& c : cases) {
    e.encoder.Assemble(c.line);
    EXPECT_EQ(e.encoder.UsedUndocumented(), c.undocumented) << c.line;
    EXPECT_EQ(e.encoder.IsInstruction(), c.instruction) << c.line;
  }
}

// The encoder remembers the registers of the latest successful PUSH, not a stack of them: a later
// PUSH replaces the list, and a successful POPAUTO uses it up. Reversal works on whole registers,
// so after "PUSH IX HL" the result is E1 DD E1, with the DD still in front of its own opcode.
TEST(Z80Instruction, PopAutoUndoesTheLastPushInReverse) {
  Encoder e;
  EXPECT_EQ(e.Run("POPAUTO"), "#23");
  EXPECT_EQ(e.Run("PUSH AF BC DE"), "F5 C5 D5");
  EXPECT_EQ(e.Run("LD A,B"), "78");  // other lines leave the list alone
  EXPECT_EQ(e.Run("POPAUTO"), "D1 C1 F1");
  EXPECT_EQ(e.Run("POPAUTO"), "#23");
  EXPECT_EQ(e.Run("PUSH IX HL"), "DD E5 E5");
  EXPECT_EQ(e.Run("PUSH SP"), "#21");  // a failed PUSH keeps the list
  EXPECT_EQ(e.Run("POPAUTO 5"), "E1 DD E1");  // its own operands are dropped
  EXPECT_EQ(e.Run("PUSH BC"), "C5");
  EXPECT_EQ(e.Run("PUSH"), "");  // an empty PUSH empties the list
  EXPECT_EQ(e.Run("POPAUTO"), "#23");
}

// A placeholder keeps the instruction at its final length, so addresses after it are already right
// while names are still undefined. It replaces the value of the whole expression: "LABEL+1" yields
// 0, not 1. HasUnresolved reports on the latest line alone, and a failing line clears it too.
TEST(Z80Instruction, UndefinedNamesBecomePlaceholdersOnlyWhileForwardReferencesAreAllowed) {
  Encoder e;
  e.encoder.SetForwardReferencesAllowed(true);
  EXPECT_EQ(e.Run("LD A,(LABEL+1)"), "3A 00 00");
  EXPECT_TRUE(e.encoder.HasUnresolved());
  EXPECT_EQ(e.Run("JR LATER", 0x8000), "18 00");  // no range check on a placeholder
  EXPECT_TRUE(e.encoder.HasUnresolved());
  EXPECT_EQ(e.Run("LD A,(IX+LATER)"), "DD 7E 00");
  EXPECT_TRUE(e.encoder.HasUnresolved());
  EXPECT_EQ(e.Run("LD HL,LATER*2"), "21 00 00");
  // The count decides how many bytes the line takes, so a placeholder would shift everything after
  // it. The fill value is refused in the same way.
  EXPECT_EQ(e.Run("DS LATER"), "#9");
  EXPECT_EQ(e.Run("DS 2,LATER"), "#9");
  EXPECT_EQ(e.Run("LD A,1+"), "#13");
  EXPECT_FALSE(e.encoder.HasUnresolved());
  EXPECT_EQ(e.Run("LD A,B"), "78");
  EXPECT_FALSE(e.encoder.HasUnresolved());

  e.encoder.SetForwardReferencesAllowed(false);
  EXPECT_EQ(e.Run("LD A,(LABEL+1)"), "#9");
  EXPECT_EQ(e.Run("JR LATER"), "#9");
  EXPECT_EQ(e.Run("LD A,(IX+LATER)"), "#9");
  // The encoder holds a pointer to this evaluator, so the next line already sees the new symbol.
  // From 0x8000 the distance is 0x8010 - 0x8002 = 0x0E; from 0x9000 it is far below -128.
  e.evaluator.symbols["LATER"] = 0x8010;
  EXPECT_EQ(e.Run("JR LATER", 0x8000), "18 0E");
  EXPECT_EQ(e.Run("JR LATER", 0x9000), "#18");
  EXPECT_EQ(e.Run("LD A,(LATER)"), "3A 10 80");
}

// Where a number is needed, the text of a name is turned into one: one character is its byte, two
// form a word with the first one high, more are out of range and none is no constant. WIDE is
// therefore 0x0102 = 258, too large for a displacement. DB and DC take the text as it is, so an
// empty one adds no bytes, while a literal '' is refused with 24.
TEST(Z80Instruction, ValueLookupSuppliesTextIdentifiers) {
  Encoder e;
  e.texts["GREETING"] = "Hi";
  e.texts["ONE"] = "\x05";
  e.texts["WIDE"] = "\x01\x02";
  e.texts["LONG"] = "abc";
  e.texts["EMPTY"] = "";
  EXPECT_EQ(e.Run("DB GREETING,0"), "48 69 00");
  EXPECT_EQ(e.Run("DC GREETING"), "48 E9");
  EXPECT_EQ(e.Run("LD A,ONE"), "3E 05");
  EXPECT_EQ(e.Run("LD HL,GREETING"), "21 69 48");
  EXPECT_EQ(e.Run("LD A,(IX+ONE)"), "DD 7E 05");
  EXPECT_EQ(e.Run("LD A,(IX-ONE)"), "DD 7E FB");
  EXPECT_EQ(e.Run("LD A,(IX+WIDE)"), "#8");
  EXPECT_EQ(e.Run("LD A,(IX+LONG)"), "#10");
  EXPECT_EQ(e.Run("LD A,(IX+EMPTY)"), "#13");
  EXPECT_EQ(e.Run("LD A,LONG"), "#10");
  EXPECT_EQ(e.Run("LD A,EMPTY"), "#13");
  EXPECT_EQ(e.Run("DB EMPTY"), "");
  EXPECT_EQ(e.Run("DC EMPTY,1"), "01");
}

// Positions count from 0 at the start of the line, blanks included. In "LD A,(IX+2+)" the 11 is
// the closing bracket, where a value was due, and in "LD A,(HL" the 5 is the opening bracket that
// has no partner.
TEST(Z80Instruction, ErrorPositionsPointAtTheOffendingText) {
  struct PositionCase {
    const char* line;
    Code code;
    std::size_t position;
  };
  const PositionCase cases[] = {
      {"LD IXH,IYL", Code::invalid_mix, 3},       // the half mix at the destination
      {"LD IXL,(HL)", Code::invalid_mix, 7},      // the half/memory mix at the source
      {"ADD IX,HL", Code::invalid_mix, 7},
      {"DB 1,''", Code::missing_quote, 5},
      {"DB 'A'x", Code::syntax_error, 3},
      {"LD A,1+", Code::expected_constant, 7},    // where evaluation stopped
      {"LD A,(IX+2+)", Code::invalid_index, 11},
      {"NOP 1", Code::unexpected_parameter, 5},   // after a complete parse: the end
      {"LD A,(HL", Code::expected_closing_bracket, 5},
  };
  Encoder e;
  for (const auto& c : cases) {
    EXPECT_EQ(e.encoder.Assemble(c.line), c.code) << c.line;
    EXPECT_EQ(e.encoder.GetErrorPosition(), c.position) << c.line;
  }
}

// Every documented opcode of the shared table, written the way the
// disassembler spells it, encodes back to that opcode; with a DD or FD prefix
// wherever the prefix turns hl into ix/iy.
TEST(Z80Instruction, EncodesEveryEntryOfTheSharedOpcodeTable) {
  using tramlo::Operand;
  // Appends one operand to the source text and the bytes it should produce to tail. The
  // displacement is not put in tail, because its place depends on the prefix; displacementAt
  // merely notes that there is one.
  const auto textOf = [](Operand o, int op, bool useIY, std::string& text, std::vector<std::uint8_t>& tail,
                         int& displacementAt) {
    switch (o) {
      case Operand::byte: text += "18"; tail.push_back(18); return;
      case Operand::word: text += "4660"; tail.insert(tail.end(), {0x34, 0x12}); return;
      case Operand::address: text += "(4660)"; tail.insert(tail.end(), {0x34, 0x12}); return;
      case Operand::port: text += "(254)"; tail.push_back(254); return;
      // The target 100 is counted from the end of a two-byte instruction at address 0, hence 98.
      case Operand::relative: text += "100"; tail.push_back(98); return;  // at address 0
      // The restart address sits in bits 3 to 5 of the opcode and adds no byte: FF & 38 is 38, so
      // the text says 56.
      case Operand::restart: text += std::to_string(op & 0x38); return;
      case Operand::indexed: text += useIY ? "(iy-3)" : "(ix-3)"; displacementAt = 0; return;
      default: text += std::string(tramlo::OperandText(o)); return;
    }
  };
  struct Group {
    const tramlo::OpcodeGroup* table;
    std::vector<std::uint8_t> prefix;
  };
  // The main group must come first, since the first opcode to produce a text decides the expected
  // bytes. Its empty prefix is also what tells it from the CB and ED groups further down.
  const Group groups[] = {{&tramlo::MainGroup(tramlo::CpuType::z80), {}},
                          {&tramlo::CBGroup(tramlo::CpuType::z80), {0xCB}},
                          {&tramlo::EDGroup(tramlo::CpuType::z80), {0xED}}};
  Encoder e;
  std::set<std::string> seen;
  int checked = 0;
  for (const Group& group : groups) {
    for (int op = 0; op < 256; ++op) {
      const tramlo::OpcodeEntry& entry = (*group.table)[op];
      if (entry.flags & (tramlo::kPrefix | tramlo::kUnknown | tramlo::kUndocumented)) continue;
      for (const int index : {0, 0xDD, 0xFD}) {
        const bool useIY = index == 0xFD;
        tramlo::Operand first = entry.first, second = entry.second;
        if (index != 0) {
          first = tramlo::IndexedOperand(entry, first, useIY);
          second = tramlo::IndexedOperand(entry, second, useIY);
          if (first == entry.first && second == entry.second) continue;  // the prefix changes nothing
          // Under CB only (hl) is an index form; the others are the undocumented copies.
          if (!group.prefix.empty() && first != Operand::indexed && second != Operand::indexed) continue;
        }
        std::string text(entry.mnemonic);
        std::vector<std::uint8_t> tail;
        int displacementAt = -1;
        if (first != Operand::none) {
          text += ' ';
          textOf(first, op, useIY, text, tail, displacementAt);
        }
        if (second != Operand::none) {
          text += ',';
          if (first == Operand::indexed) displacementAt = 0;
          textOf(second, op, useIY, text, tail, displacementAt);
        }
        // ED 63 and ED 6B repeat ld (nn),hl and ld hl,(nn); the encoder writes the shorter main forms.
        if (!seen.insert(text).second) continue;
        std::vector<std::uint8_t> expected;
        if (index != 0) expected.push_back(static_cast<std::uint8_t>(index));
        expected.insert(expected.end(), group.prefix.begin(), group.prefix.end());
        // Under CB the displacement goes between prefix and opcode, elsewhere after the opcode and
        // before any value. For (ix-3) that gives DD CB FD 06 for rlc, but DD 36 FD 12 for a load
        // of 18.
        const bool cbIndexed = index != 0 && !group.prefix.empty();
        if (cbIndexed) expected.push_back(0xFD);  // -3
        expected.push_back(static_cast<std::uint8_t>(op));
        if (displacementAt >= 0 && !cbIndexed) expected.push_back(0xFD);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(e.Run(text), Encoder::Hex(expected)) << text;
        ++checked;
      }
    }
  }
  // Guards against a table whose flags make the loops skip nearly everything, which would
  // otherwise pass with hardly a comparison made.
  EXPECT_GT(checked, 700);
}

}  // namespace
