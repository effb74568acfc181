// The encoder's mnemonic table and encoding rules. Base opcodes are read from
// the shared opcode table; the rules add the register, pair and condition
// fields the Z80 encodes in fixed places (8r, r, ss, 8cc).
#include <array>
#include <stdexcept>
#include <string>

#include "assembler/OpcodeTable.h"
#include "assembler/Z80Instruction.h"

namespace glimz80 {
namespace {

using Code = Z80Instruction::ErrorCode;
using Reg = Z80Instruction::RegisterId;
using Kind = Z80Instruction::OperandKind;
using Operand = Z80Instruction::Operand;
using O = tramlo::Operand;

// An instruction for HL works on IX or IY when one of the first two bytes precedes it. The rules
// therefore emit the prefix and then the opcode of the HL form.
constexpr std::uint8_t kPrefixIX = 0xDD;
constexpr std::uint8_t kPrefixIY = 0xFD;
constexpr std::uint8_t kPrefixCB = 0xCB;
constexpr std::uint8_t kPrefixED = 0xED;

std::uint8_t Find(const tramlo::OpcodeGroup& group, std::string_view mnemonic, O first = O::none,
                  O second = O::none) {
  const int op = tramlo::FindOpcode(group, mnemonic, first, second);
  // A missing entry is a defect of the opcode table, not of the line being assembled. The
  // logic_error is no asm_exception, so Assemble does not turn it into an ErrorCode and it reaches
  // the caller.
  if (op < 0) throw std::logic_error("opcode table lacks " + std::string(mnemonic));
  return static_cast<std::uint8_t>(op);
}

const tramlo::OpcodeGroup& Main() { return tramlo::MainGroup(tramlo::CpuType::z80); }
const tramlo::OpcodeGroup& CB() { return tramlo::CBGroup(tramlo::CpuType::z80); }
const tramlo::OpcodeGroup& ED() { return tramlo::EDGroup(tramlo::CpuType::z80); }

// The opcode table is searched with lower-case names, while the mnemonic table stores upper-case
// ones.
std::string Lower(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The opcodes the rules use besides their mnemonic's own, read once from the
// opcode table.
struct Codes {
  // Many of these are bases, read for the operand whose field is 0 (B, BC or bit 0); the rules add
  // the field of the actual operand. The order of the members is the order of the initializer in
  // Table().
  std::uint8_t registerToRegister, immediate8, memoryImmediate, aFromBC, aFromDE, bcFromA, deFromA;
  std::uint8_t aFromAddress, addressFromA, aFromI, aFromR, iFromA, rFromA, immediate16;
  std::uint8_t hlFromAddress, addressFromHL, pairFromAddress, addressFromPair, spFromHL;
  std::uint8_t inAPort, outPortA, inRegisterC, outCRegister;
  std::uint8_t jpIndirect, exSPHL, exAF, exDEHL, addHL, adcHL, sbcHL, sll, bit;
  std::array<std::uint8_t, 3> interruptModes;
};

const Codes& Table() {
  // The values are assigned by position and are nearly all plain bytes, so two swapped lines would
  // compile and yield wrong opcodes. A new member needs its Find at the same place in this list.
  static const Codes codes{
      Find(Main(), "ld", O::b, O::b),          Find(Main(), "ld", O::b, O::byte),
      Find(Main(), "ld", O::hlIndirect, O::byte), Find(Main(), "ld", O::a, O::bcIndirect),
      Find(Main(), "ld", O::a, O::deIndirect), Find(Main(), "ld", O::bcIndirect, O::a),
      Find(Main(), "ld", O::deIndirect, O::a), Find(Main(), "ld", O::a, O::address),
      Find(Main(), "ld", O::address, O::a),    Find(ED(), "ld", O::a, O::i),
      Find(ED(), "ld", O::a, O::r),            Find(ED(), "ld", O::i, O::a),
      Find(ED(), "ld", O::r, O::a),            Find(Main(), "ld", O::bc, O::word),
      Find(Main(), "ld", O::hl, O::address),   Find(Main(), "ld", O::address, O::hl),
      Find(ED(), "ld", O::bc, O::address),     Find(ED(), "ld", O::address, O::bc),
      Find(Main(), "ld", O::sp, O::hl),        Find(Main(), "in", O::a, O::port),
      Find(Main(), "out", O::port, O::a),      Find(ED(), "in", O::b, O::portC),
      Find(ED(), "out", O::portC, O::b),       Find(Main(), "jp", O::hlIndirect),
      Find(Main(), "ex", O::spIndirect, O::hl), Find(Main(), "ex", O::af, O::afAlternate),
      Find(Main(), "ex", O::de, O::hl),        Find(Main(), "add", O::hl, O::bc),
      Find(ED(), "adc", O::hl, O::bc),         Find(ED(), "sbc", O::hl, O::bc),
      Find(CB(), "sll", O::b),                 Find(CB(), "bit", O::digit0, O::b),
      {Find(ED(), "im", O::digit0), Find(ED(), "im", O::digit1), Find(ED(), "im", O::digit2)}};
  return codes;
}

std::uint32_t Id(Reg r) { return static_cast<std::uint32_t>(r); }

bool IsRegister(const Operand& o, std::initializer_list<Reg> set) {
  // Without this test a plain number could pass for a register: the number 10 has the same value
  // as the id of IXIndirect.
  if (!o.IsRegister()) return false;
  for (const Reg r : set)
    if (o.value == Id(r)) return true;
  return false;
}

bool IsIXFamily(const Operand& o) { return IsRegister(o, {Reg::IXIndirect, Reg::IXL, Reg::IXH, Reg::IX}); }
bool IsIYFamily(const Operand& o) { return IsRegister(o, {Reg::IYIndirect, Reg::IYL, Reg::IYH, Reg::IY}); }
// 0 means that no prefix is needed, which the callers use directly as a condition.
std::uint8_t PrefixOf(const Operand& o) { return IsIXFamily(o) ? kPrefixIX : IsIYFamily(o) ? kPrefixIY : 0; }

bool IsIndexMemory(const Operand& o) { return IsRegister(o, {Reg::IXIndirect, Reg::IYIndirect}); }
bool IsMemory(const Operand& o) { return IsRegister(o, {Reg::HLIndirect, Reg::IXIndirect, Reg::IYIndirect}); }
bool IsIndexHalf(const Operand& o) { return IsRegister(o, {Reg::IXL, Reg::IXH, Reg::IYL, Reg::IYH}); }
bool IsPlain8(const Operand& o) { return IsRegister(o, {Reg::B, Reg::C, Reg::D, Reg::E, Reg::H, Reg::L, Reg::A}); }
// B, C, D, E, H, L, A, the index halves and the three memory forms.
bool Is8Bit(const Operand& o) { return IsPlain8(o) || IsIndexHalf(o) || IsMemory(o); }
// The three share one opcode and one pair field; only the prefix tells them apart.
bool IsHLFamily(const Operand& o) { return IsRegister(o, {Reg::HL, Reg::IX, Reg::IY}); }

// The r field: B 0, C 1, D 2, E 3, H 4, L 5, memory 6, A 7.
std::uint8_t RegisterCode(const Operand& o) {
  // The operand must already be known to be a register of the 8-bit set, or F. The index halves
  // share the codes of H and L, and the prefix byte makes the difference.
  switch (static_cast<Reg>(o.value)) {
    case Reg::B: return 0;
    case Reg::C: return 1;
    case Reg::D: return 2;
    case Reg::E: return 3;
    case Reg::H: case Reg::IXH: case Reg::IYH: return 4;
    case Reg::L: case Reg::IXL: case Reg::IYL: return 5;
    case Reg::A: return 7;
    case Reg::F: return 6;  // in f,(c)
    default: return 6;      // (HL), (IX+d), (IY+d)
  }
}

// The ss field: BC 0x00, DE 0x10, HL/IX/IY 0x20, SP 0x30; -1 for others.
int PairCode(const Operand& o) {
  // The value is already shifted into bits 4 and 5, so it can simply be added to a base opcode. AF
  // gives -1; EncodePushPop handles it by itself.
  if (o.Is(Reg::BC)) return 0x00;
  if (o.Is(Reg::DE)) return 0x10;
  if (IsHLFamily(o)) return 0x20;
  if (o.Is(Reg::SP)) return 0x30;
  return -1;
}

// A condition, or the register C read as the carry condition; -1 otherwise.
int ConditionCode(const Operand& o) {
  if (o.kind == Kind::condition) return static_cast<int>(o.value);
  // Needed for lines such as JR C,target, where the parser has delivered C as a register.
  if (o.Is(Reg::C)) return static_cast<int>(Z80Instruction::Condition::C);
  return -1;
}

// These stand in the prefix field of a table entry and are never emitted. Being nonzero marks a
// mnemonic that names its destination, and the value tells the three apart.
constexpr std::uint8_t kAluAdd = 1, kAluAdc = 2, kAluSbc = 3;

}  // namespace

void Z80Instruction::BuildMnemonicTable(NameTables& tables) {
  for (const std::string_view name :
       {"NOP", "RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF", "HALT", "EXX", "DI", "EI"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeFixed, 0, Find(Main(), Lower(name)));
  for (const std::string_view name : {"NEG", "RETN", "RETI", "RRD", "RLD", "LDI", "LDD", "LDIR", "LDDR", "CPI", "CPD",
                                      "CPIR", "CPDR", "INI", "IND", "INIR", "INDR", "OUTI", "OUTD", "OTIR", "OTDR"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeFixed, kPrefixED, Find(ED(), Lower(name)));

  // 8-bit arithmetic: the prefix field tells the three that name the accumulator.
  AddMnemonic(tables, "ADD", &Z80Instruction::EncodeAlu8, kAluAdd, Find(Main(), "add", O::a, O::b),
              Find(Main(), "add", O::a, O::byte));
  AddMnemonic(tables, "ADC", &Z80Instruction::EncodeAlu8, kAluAdc, Find(Main(), "adc", O::a, O::b),
              Find(Main(), "adc", O::a, O::byte));
  AddMnemonic(tables, "SBC", &Z80Instruction::EncodeAlu8, kAluSbc, Find(Main(), "sbc", O::a, O::b),
              Find(Main(), "sbc", O::a, O::byte));
  // These five work on A without naming it, so they take one operand and their prefix field is 0.
  for (const std::string_view name : {"SUB", "AND", "XOR", "OR", "CP"}) {
    const auto lower = Lower(name);
    AddMnemonic(tables, name, &Z80Instruction::EncodeAlu8, 0, Find(Main(), lower, O::b), Find(Main(), lower, O::byte));
  }
  // The first opcode is the base for 8-bit targets, the second the base for register pairs.
  AddMnemonic(tables, "INC", &Z80Instruction::EncodeIncDec, 0, Find(Main(), "inc", O::b), Find(Main(), "inc", O::bc));
  AddMnemonic(tables, "DEC", &Z80Instruction::EncodeIncDec, 0, Find(Main(), "dec", O::b), Find(Main(), "dec", O::bc));
  for (const std::string_view name : {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeShift, 0, Find(CB(), Lower(name), O::b));
  for (const std::string_view name : {"BIT", "RES", "SET"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeBitOp, 0, Find(CB(), Lower(name), O::digit0, O::b));

  // For JP, CALL, RET and JR the first opcode is the unconditional form, the second the NZ form to
  // which the condition's number times 8 is added.
  AddMnemonic(tables, "JP", &Z80Instruction::EncodeJP, 0, Find(Main(), "jp", O::word),
              Find(Main(), "jp", O::condNZ, O::word));
  AddMnemonic(tables, "CALL", &Z80Instruction::EncodeJumpCall, 0, Find(Main(), "call", O::word),
              Find(Main(), "call", O::condNZ, O::word));
  AddMnemonic(tables, "RET", &Z80Instruction::EncodeRET, 0, Find(Main(), "ret"), Find(Main(), "ret", O::condNZ));
  AddMnemonic(tables, "RST", &Z80Instruction::EncodeRST, 0, Find(Main(), "rst", O::restart));
  AddMnemonic(tables, "JR", &Z80Instruction::EncodeJR, 0, Find(Main(), "jr", O::relative),
              Find(Main(), "jr", O::condNZ, O::relative));
  AddMnemonic(tables, "DJNZ", &Z80Instruction::EncodeDJNZ, 0, Find(Main(), "djnz", O::relative));
  // The 1 is a flag, not a prefix byte: it makes EncodePushPop remember the registers for a later
  // POPAUTO.
  AddMnemonic(tables, "PUSH", &Z80Instruction::EncodePushPop, 1, Find(Main(), "push", O::bc));
  AddMnemonic(tables, "POP", &Z80Instruction::EncodePushPop, 0, Find(Main(), "pop", O::bc));
  // Carries the opcode of POP, because its rule ends in EncodePushPop with this same entry.
  AddMnemonic(tables, "POPAUTO", &Z80Instruction::EncodePopAuto, 0, Find(Main(), "pop", O::bc), 0, false);
  AddMnemonic(tables, "EX", &Z80Instruction::EncodeEX);
  AddMnemonic(tables, "IM", &Z80Instruction::EncodeIM);
  AddMnemonic(tables, "IN", &Z80Instruction::EncodeIN);
  AddMnemonic(tables, "OUT", &Z80Instruction::EncodeOUT);
  AddMnemonic(tables, "LD", &Z80Instruction::EncodeLD);

  // The final false makes these data lines, in which a "(" opens an expression instead of an
  // indirect operand.
  for (const std::string_view name : {"BYTE", "DB", "DEFB", "DEFM"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeData, 0, 0, 0, false);
  // Shares the rule of DB; the 1 in the prefix field asks it to mark the last character of each
  // text.
  AddMnemonic(tables, "DC", &Z80Instruction::EncodeData, 1, 0, 0, false);
  for (const std::string_view name : {"WORD", "DW", "DEFW"})
    AddMnemonic(tables, name, &Z80Instruction::EncodeWords, 0, 0, 0, false);
  AddMnemonic(tables, "DS", &Z80Instruction::EncodeSpace, 0, 0, 0, false);
}

void Z80Instruction::EncodeFixed(const MnemonicEntry& entry) {
  if (entry.prefix != 0) Emit(entry.prefix);
  Emit(entry.code);
}

// The register opcode of a source in the 8-bit set, with its prefix and, for
// (IX+d) and (IY+d), the displacement after the opcode.
void Z80Instruction::EncodeAlu8(const MnemonicEntry& entry) {
  if (entry.prefix != 0) {  // ADD, ADC, SBC name their destination
    const Operand* destination = Peek();
    if (destination == nullptr) Fail(ErrorCode::insufficient_operands);
    const bool isAdd = entry.prefix == kAluAdd;
    // In ADD A,B the cursor moves past A and the comma, and the rest is the same as for SUB B
    // below.
    if (destination->Is(Reg::A)) {
      ++cursor;
      TakeComma();
    } else if (destination->Is(Reg::HL) || (isAdd && IsHLFamily(*destination))) {
      // The destination is still at the cursor at this point; EncodeAlu16 steps over it.
      EncodeAlu16(entry, *destination);
      return;
    } else if (IsHLFamily(*destination)) {
      Fail(ErrorCode::no_ix_iy_version);
    } else {
      Fail(ErrorCode::expected_register_a_hl_ix_iy);
    }
  }
  // SUB and its kin come here directly. SUB A,B therefore encodes the A, and Assemble refuses the
  // comma that is left over.
  const Operand& source = Take();
  if (Is8Bit(source)) {
    if (const std::uint8_t prefix = PrefixOf(source)) Emit(prefix);
    // ADD A,(IX+5) becomes 0xDD, 0x86, 0x05: the prefix, the base 0x80 plus the memory code 6,
    // then the displacement.
    Emit(static_cast<std::uint8_t>(entry.code + RegisterCode(source)));
    if (IsIndexMemory(source)) Emit(static_cast<std::uint8_t>(source.displacement));
    return;
  }
  // Anything outside the 8-bit set is tried as an immediate value. EmitByte refuses what is
  // neither number nor text, and the opcode emitted just before is dropped with the failed line.
  Emit(entry.code2);
  EmitByte(source);
}

void Z80Instruction::EncodeAlu16(const MnemonicEntry& entry, const Operand& destination) {
  ++cursor;
  TakeComma();
  const Operand& source = Take();
  // One prefix changes the meaning of HL for the whole instruction, so ADD IX,IX can be encoded
  // but ADD IX,HL cannot.
  if (IsHLFamily(source) && source.value != destination.value) FailAt(source, ErrorCode::invalid_mix);
  // A non-register source is refused as "Expected register", any other
  // register (A, AF, the halves) as "Invalid register".
  if (!source.IsRegister()) Fail(ErrorCode::expected_register);
  const int pair = PairCode(source);
  if (pair < 0) Fail(ErrorCode::invalid_register);
  // Only ADD gets here with IX or IY, so an index prefix and the ED prefix below never meet in one
  // instruction.
  if (const std::uint8_t prefix = PrefixOf(destination)) Emit(prefix);
  const Codes& codes = Table();
  std::uint8_t base = codes.addHL;
  if (entry.prefix != kAluAdd) {
    Emit(kPrefixED);
    base = entry.prefix == kAluAdc ? codes.adcHL : codes.sbcHL;
  }
  // SBC HL,DE gives 0xED and 0x42 + 0x10 = 0x52.
  Emit(static_cast<std::uint8_t>(base + pair));
}

void Z80Instruction::EncodeIncDec(const MnemonicEntry& entry) {
  const Operand& target = Take();
  if (Is8Bit(target)) {
    if (const std::uint8_t prefix = PrefixOf(target)) Emit(prefix);
    // The register field of INC and DEC sits three bits higher than in the arithmetic group, hence
    // the factor 8: INC A is 0x04 + 8 * 7 = 0x3C.
    Emit(static_cast<std::uint8_t>(entry.code + 8 * RegisterCode(target)));
    if (IsIndexMemory(target)) Emit(static_cast<std::uint8_t>(target.displacement));
    return;
  }
  const int pair = PairCode(target);
  // Numbers, texts and registers without a pair code, such as AF, are all refused with the same
  // error.
  if (!target.IsRegister() || pair < 0) Fail(ErrorCode::expected_register_a_hl_ix_iy);
  if (const std::uint8_t prefix = PrefixOf(target)) Emit(prefix);
  // DEC SP is 0x0B + 0x30 = 0x3B.
  Emit(static_cast<std::uint8_t>(entry.code2 + pair));
}

// The undocumented CB forms that also copy the result into a register:
// X,r with X (IX+d) or (IY+d). The register after the comma is checked first.
void Z80Instruction::EncodeIndexedRegisterForm(const Operand& target, std::uint8_t opcode) {
  // The caller has already taken the target, so the cursor stands on the comma.
  TakeComma();
  const Operand& copy = Take();
  if (!copy.IsRegister()) Fail(ErrorCode::syntax_error);
  if (copy.Is(Reg::F)) Fail(ErrorCode::invalid_register);
  if (!IsPlain8(copy) || !IsIndexMemory(target)) Fail(ErrorCode::syntax_error);
  // The code of the copy register takes the place of the memory code 6: RLC (IX+5),B becomes 0xDD,
  // 0xCB, 0x05, 0x00. The opcode passed in must therefore have an empty register field.
  EmitCB(target, static_cast<std::uint8_t>(opcode + RegisterCode(copy)));
  undocumentedUsed = true;
}

// Under an index prefix the displacement stands between CB and the opcode.
void Z80Instruction::EmitCB(const Operand& target, std::uint8_t opcode) {
  // For SET 0,(IX+5) the bytes are 0xDD, 0xCB, 0x05, 0xC6; for a target without an index register
  // only 0xCB and the opcode are emitted.
  if (const std::uint8_t prefix = PrefixOf(target)) Emit(prefix);
  Emit(kPrefixCB);
  if (IsIndexMemory(target)) Emit(static_cast<std::uint8_t>(target.displacement));
  Emit(opcode);
}

void Z80Instruction::EncodeShift(const MnemonicEntry& entry) {
  const Operand& target = Take();
  // The entry does not hold its own name, so SLL is recognised by its opcode. Every form of it
  // counts as undocumented.
  if (entry.code == Table().sll) undocumentedUsed = true;
  const Operand* next = Peek();
  if (next != nullptr && next->kind == Kind::comma) {
    EncodeIndexedRegisterForm(target, entry.code);
    return;
  }
  if (!target.IsRegister()) Fail(ErrorCode::expected_8bit_register_or_indirect);
  // The index halves are refused here although the arithmetic rules accept them.
  if (!IsPlain8(target) && !IsMemory(target)) Fail(ErrorCode::invalid_register);
  EmitCB(target, static_cast<std::uint8_t>(entry.code + RegisterCode(target)));
}

void Z80Instruction::EncodeBitOp(const MnemonicEntry& entry) {
  const std::uint16_t bit = NextNumber();
  // The value is unsigned, so a negative index such as -1 (65535) is caught by the same test.
  if (bit > 7) Fail(ErrorCode::bit_index_out_of_range);
  TakeComma();
  const Operand& target = Take();
  // The bit number goes into bits 3 to 5: BIT 7 gives 0x40 + 56 = 0x78, and with (HL) as the
  // target 0x7E.
  const auto opcode = static_cast<std::uint8_t>(entry.code + 8 * bit);
  const Operand* next = Peek();
  // BIT only tests and has no result to copy into a register. A comma after its target stays
  // unread, and Assemble refuses it as an unexpected parameter.
  if (entry.code != Table().bit && next != nullptr && next->kind == Kind::comma) {
    EncodeIndexedRegisterForm(target, opcode);
    return;
  }
  if (!IsPlain8(target) && !IsMemory(target)) Fail(ErrorCode::syntax_error);
  EmitCB(target, static_cast<std::uint8_t>(opcode + RegisterCode(target)));
}

void Z80Instruction::EncodeJP(const MnemonicEntry& entry) {
  const Operand* target = Peek();
  // A register C is the carry condition of JP C,target and must go on to EncodeJumpCall; other
  // registers can only be one of the indirect forms.
  if (target != nullptr && target->IsRegister() && !target->Is(Reg::C)) {
    if (!IsRegister(*target, {Reg::HLIndirect, Reg::IXIndirect, Reg::IYIndirect})) Fail(ErrorCode::invalid_register);
    // The flag is needed besides the value: JP (IX) and JP (IX+0) both hold displacement 0, and
    // only the first is accepted.
    if (target->displacementGiven) Fail(ErrorCode::unexpected_parameter);
    ++cursor;
    if (const std::uint8_t prefix = PrefixOf(*target)) Emit(prefix);
    Emit(Table().jpIndirect);
    return;
  }
  // Nothing has been taken from the operand list yet, so the common rule starts with the first
  // operand.
  EncodeJumpCall(entry);
}

void Z80Instruction::EncodeJumpCall(const MnemonicEntry& entry) {
  const Operand& target = Take();
  // Only a bare number is a target. JP (1234) arrives as an address, has no condition code and
  // ends as a syntax error.
  if (target.kind == Kind::number) {
    Emit(entry.code);
    EmitWord(target);
    return;
  }
  const int condition = ConditionCode(target);
  if (condition < 0) Fail(ErrorCode::syntax_error);
  TakeComma();
  const std::uint16_t to = NextNumber();
  // CALL C,0x1234 gives 0xC4 + 8 * 3 = 0xDC, followed by 0x34 and 0x12.
  Emit(static_cast<std::uint8_t>(entry.code2 + 8 * condition));
  Emit(static_cast<std::uint8_t>(to));
  Emit(static_cast<std::uint8_t>(to >> 8));
}

void Z80Instruction::EncodeRET(const MnemonicEntry& entry) {
  const Operand* condition = Peek();
  if (condition == nullptr) {
    Emit(entry.code);
    return;
  }
  const int cc = ConditionCode(*condition);
  if (cc < 0) Fail(ErrorCode::syntax_error);
  ++cursor;
  // RET M is 0xC0 + 8 * 7 = 0xF8.
  Emit(static_cast<std::uint8_t>(entry.code2 + 8 * cc));
}

void Z80Instruction::EncodeRST(const MnemonicEntry& entry) {
  const std::uint16_t target = NextNumber();
  // Only bits 3 to 5 may be set, which leaves the eight restart addresses 0, 8, 16 and so on up to
  // 56. The target can then be added to the opcode as it is: RST 0x18 is 0xC7 + 0x18 = 0xDF.
  if ((target & ~0x38) != 0) Fail(ErrorCode::constant_out_of_range);
  Emit(static_cast<std::uint8_t>(entry.code + target));
}

void Z80Instruction::EncodeJR(const MnemonicEntry& entry) {
  const Operand* first = Peek();
  if (first == nullptr) Fail(ErrorCode::insufficient_operands);
  // The number is only looked at here; EncodeRelative takes it.
  if (first->kind == Kind::number) {
    EncodeRelative(entry.code);
    return;
  }
  const int condition = ConditionCode(*first);
  if (condition < 0) Fail(ErrorCode::syntax_error);
  ++cursor;
  TakeComma();
  // The relative jump has room for NZ, Z, NC and C only, numbers 0 to 3. The test comes after the
  // comma, so JR PO without a target reports the missing comma.
  if (condition > static_cast<int>(Condition::C)) Fail(ErrorCode::invalid_condition);
  // JR C is 0x20 + 8 * 3 = 0x38.
  EncodeRelative(static_cast<std::uint8_t>(entry.code2 + 8 * condition));
}

void Z80Instruction::EncodeDJNZ(const MnemonicEntry& entry) { EncodeRelative(entry.code); }

// The operand is the absolute target; the displacement counts from the byte
// after the two-byte instruction, modulo 65536. An unresolved target gets 0
// unchecked: the line is encoded again once every name is known.
void Z80Instruction::EncodeRelative(std::uint8_t opcode) {
  const std::uint16_t target = NextNumber();
  Emit(opcode);
  if (unresolved) {
    Emit(0);
    return;
  }
  // address is still that of the opcode byte, since Assemble advances it after the rule. The
  // subtraction wraps, so a jump from 0 to 0xFFFF has the distance -1.
  const auto distance = static_cast<std::uint16_t>(target - address);
  // Adding 126 moves the allowed distances -126 to 129 onto 0 to 255, so one unsigned comparison
  // tests both ends. A jump to its own address has distance 0 and gets the byte 0xFE; a distance
  // of 130 gives 256 and is refused.
  if (static_cast<std::uint16_t>(distance + 126) >= 256) Fail(ErrorCode::displacement_out_of_range);
  Emit(static_cast<std::uint8_t>(distance - 2));
}

void Z80Instruction::EncodePushPop(const MnemonicEntry& entry) {
  // One opcode per register, with blanks between them: PUSH BC DE gives 0xC5, 0xD5. A comma is not
  // a register and is refused.
  while (cursor < operands.size()) {
    const Operand& pair = Take();
    if (!pair.IsRegister()) Fail(ErrorCode::expected_register);
    if (const std::uint8_t prefix = PrefixOf(pair)) Emit(prefix);
    int code = -1;
    // In PUSH and POP the field 0x30 means AF, whereas PairCode gives it to SP. SP is therefore
    // kept away from PairCode, or PUSH SP would come out as PUSH AF.
    if (pair.Is(Reg::AF)) code = 0x30;
    else if (!IsRegister(pair, {Reg::SP})) code = PairCode(pair);
    if (code < 0) Fail(ErrorCode::invalid_register);
    Emit(static_cast<std::uint8_t>(entry.code + code));
  }
  if (entry.prefix != 0) {  // PUSH: POPAUTO undoes it. Only register ids are kept, no views into this line.
    // Reached only when every register was accepted, so a PUSH line that fails leaves the earlier
    // list untouched.
    lastPush = operands;
    for (Operand& o : lastPush) o.text = {};
  }
}

void Z80Instruction::EncodePopAuto(const MnemonicEntry& entry) {
  if (lastPush.empty()) Fail(ErrorCode::no_push);
  // The registers come back in reverse order, as a stack requires: after PUSH BC DE the bytes are
  // 0xD1, 0xC1. The list takes the place of this line's operands, so the POP loop can run on it
  // unchanged.
  operands.assign(lastPush.rbegin(), lastPush.rend());
  // Each PUSH can be undone once; a second POPAUTO without a new PUSH fails with "No push". The
  // entry's prefix field is 0, so EncodePushPop does not fill the list again.
  lastPush.clear();
  cursor = 0;
  EncodePushPop(entry);
}

void Z80Instruction::EncodeEX(const MnemonicEntry&) {
  if (Peek() == nullptr) Fail(ErrorCode::insufficient_operands);
  const Operand* comma = Peek(1);
  // Checked before the second operand, so EX DE alone reports the missing comma.
  if (comma == nullptr || comma->kind != Kind::comma) Fail(ErrorCode::expected_comma);
  const Operand* second = Peek(2);
  if (second == nullptr) Fail(ErrorCode::insufficient_operands);
  const Operand& first = *Peek();
  // All three operands count as read before the pair is judged; a pair that matches no case below
  // fails anyway.
  cursor += 3;
  // EX (SP),IX is 0xDD, 0xE3. The exchange with DE further down compares with HL alone, so EX
  // DE,IX is refused.
  if (first.Is(Reg::SPIndirect) && IsHLFamily(*second)) {
    if (const std::uint8_t prefix = PrefixOf(*second)) Emit(prefix);
    Emit(Table().exSPHL);
  } else if (first.Is(Reg::AF) && IsRegister(*second, {Reg::AF, Reg::AFAlternate})) {
    Emit(Table().exAF);
  } else if (first.Is(Reg::DE) && second->Is(Reg::HL)) {
    Emit(Table().exDEHL);
  } else {
    Fail(ErrorCode::expected_register);
  }
}

void Z80Instruction::EncodeIM(const MnemonicEntry&) {
  const std::uint16_t mode = NextNumber();
  // Also keeps the index into the three-element array in range.
  if (mode > 2) Fail(ErrorCode::constant_out_of_range);
  Emit(kPrefixED);
  Emit(Table().interruptModes[mode]);
}

void Z80Instruction::EncodeIN(const MnemonicEntry&) {
  const Codes& codes = Table();
  const Operand& first = Take();
  if (cursor == operands.size()) {  // a single operand: IN (C)
    if (!first.IsRegister()) Fail(ErrorCode::expected_register);
    if (!first.Is(Reg::CIndirect)) Fail(ErrorCode::expected_comma);
    Emit(kPrefixED);
    // The register field 6 has no register behind it; the instruction only sets the flags. The
    // result is 0x40 + 48 = 0x70 after 0xED.
    Emit(static_cast<std::uint8_t>(codes.inRegisterC + 8 * 6));
    undocumentedUsed = true;
    return;
  }
  if (!first.IsRegister()) Fail(ErrorCode::expected_register);
  TakeComma();
  const Operand& source = Take();
  if (first.Is(Reg::A) && source.kind == Kind::address) {
    // The port is a single byte. The value is held as 16 bits without a sign, so a negative port
    // is refused as well.
    if (source.value >= 256) Fail(ErrorCode::constant_out_of_range);
    Emit(codes.inAPort);
    Emit(static_cast<std::uint8_t>(source.value));
    return;
  }
  if (!IsPlain8(first) && !first.Is(Reg::F)) Fail(ErrorCode::expected_register);
  if (!source.Is(Reg::CIndirect)) Fail(ErrorCode::syntax_error);
  // IN F,(C) is another spelling of IN (C): RegisterCode gives 6 for F, so both produce 0xED,
  // 0x70.
  if (first.Is(Reg::F)) undocumentedUsed = true;
  Emit(kPrefixED);
  Emit(static_cast<std::uint8_t>(codes.inRegisterC + 8 * RegisterCode(first)));
}

void Z80Instruction::EncodeOUT(const MnemonicEntry&) {
  const Codes& codes = Table();
  const Operand& port = Take();
  TakeComma();
  const Operand& source = Take();
  if (port.kind == Kind::address && source.Is(Reg::A)) {
    if (port.value >= 256) Fail(ErrorCode::constant_out_of_range);
    Emit(codes.outPortA);
    Emit(static_cast<std::uint8_t>(port.value));
    return;
  }
  if (!port.Is(Reg::CIndirect)) Fail(ErrorCode::syntax_error);
  if (source.kind == Kind::number) {
    // The opcode has no room for a value; it means the constant 0, and any other number could not
    // be expressed.
    if (source.value != 0) Fail(ErrorCode::constant_out_of_range);
    Emit(kPrefixED);
    Emit(static_cast<std::uint8_t>(codes.outCRegister + 8 * 6));
    undocumentedUsed = true;
    return;
  }
  if (source.Is(Reg::F)) Fail(ErrorCode::invalid_register);
  if (!IsPlain8(source)) Fail(ErrorCode::syntax_error);
  Emit(kPrefixED);
  // OUT (C),E is 0xED and 0x41 + 8 * 3 = 0x59.
  Emit(static_cast<std::uint8_t>(codes.outCRegister + 8 * RegisterCode(source)));
}

void Z80Instruction::EncodeLD(const MnemonicEntry&) {
  const Codes& codes = Table();
  const Operand& destination = Take();
  // EmitWord accepts numbers and texts but not operands of kind address, so bracketed addresses
  // are written here, low byte first.
  const auto emitAddress = [this](const Operand& o) {
    Emit(static_cast<std::uint8_t>(o.value));
    Emit(static_cast<std::uint8_t>(o.value >> 8));
  };
  if (destination.kind == Kind::address) {
    TakeComma();
    const Operand& source = Take();
    if (source.Is(Reg::A)) {
      Emit(codes.addressFromA);
    } else if (IsHLFamily(source)) {
      // HL, IX and IY use the short opcode: LD (0x1234),IX is 0xDD, 0x22, 0x34, 0x12. BC, DE and
      // SP exist only behind the ED prefix.
      if (const std::uint8_t prefix = PrefixOf(source)) Emit(prefix);
      Emit(codes.addressFromHL);
    } else if (IsRegister(source, {Reg::BC, Reg::DE, Reg::SP})) {
      Emit(kPrefixED);
      Emit(static_cast<std::uint8_t>(codes.addressFromPair + PairCode(source)));
    } else {
      Fail(ErrorCode::invalid_register);
    }
    emitAddress(destination);
    return;
  }
  if (!destination.IsRegister()) Fail(ErrorCode::syntax_error);
  TakeComma();
  const Operand& source = Take();
  // A has its own opcode for loading from an address. Other 8-bit registers have none, so LD
  // B,(1234) falls through to the syntax error at the end.
  if (destination.Is(Reg::A) && source.kind == Kind::address) {
    Emit(codes.aFromAddress);
    emitAddress(source);
    return;
  }
  if (source.IsRegister()) {
    if (source.Is(Reg::A) && IsRegister(destination, {Reg::I, Reg::R})) {
      Emit(kPrefixED);
      Emit(destination.Is(Reg::I) ? codes.iFromA : codes.rFromA);
      return;
    }
    if (Is8Bit(destination)) {
      // The sources I, R, (BC) and (DE) are outside the 8-bit set too; they work only with A and
      // need opcodes of their own.
      if (destination.Is(Reg::A) && IsRegister(source, {Reg::I, Reg::R})) {
        Emit(kPrefixED);
        Emit(source.Is(Reg::I) ? codes.aFromI : codes.aFromR);
        return;
      }
      if (destination.Is(Reg::A) && IsRegister(source, {Reg::BCIndirect, Reg::DEIndirect})) {
        Emit(source.Is(Reg::BCIndirect) ? codes.aFromBC : codes.aFromDE);
        return;
      }
      if (Is8Bit(source)) {
        const bool halfD = IsIndexHalf(destination), halfS = IsIndexHalf(source);
        // One prefix applies to both register fields, so IXH and IYL cannot meet in one
        // instruction.
        if (halfD && halfS && PrefixOf(destination) != PrefixOf(source)) FailAt(destination, ErrorCode::invalid_mix);
        // Next to (IX+d) the codes 4 and 5 mean the real H and L, so an index half cannot be
        // combined with a memory operand.
        if ((halfD && IsMemory(source)) || (halfS && IsMemory(destination))) FailAt(source, ErrorCode::invalid_mix);
        const bool hOrLD = IsRegister(destination, {Reg::H, Reg::L});
        const bool hOrLS = IsRegister(source, {Reg::H, Reg::L});
        // Under a prefix, codes 4 and 5 mean the index halves in both fields, which leaves no way
        // to name H or L beside them. LD H,(IX+1) is not affected, since (IX+1) is no half.
        if ((hOrLD && halfS) || (halfD && hOrLS)) FailAt(source, ErrorCode::invalid_mix);
        // The pattern 0x40 + 48 + 6 = 0x76 that this would produce is the opcode of HALT.
        if (IsMemory(destination) && IsMemory(source)) Fail(ErrorCode::syntax_error);
        // After the checks above, two operands that both need a prefix need the same one, so one
        // byte is enough.
        const std::uint8_t prefix = PrefixOf(destination) ? PrefixOf(destination) : PrefixOf(source);
        if (prefix != 0) Emit(prefix);
        // The destination is in bits 3 to 5, the source in bits 0 to 2: LD B,(IX+2) is 0xDD, 0x46,
        // 0x02.
        Emit(static_cast<std::uint8_t>(codes.registerToRegister + 8 * RegisterCode(destination) +
                                       RegisterCode(source)));
        if (IsIndexMemory(destination)) Emit(static_cast<std::uint8_t>(destination.displacement));
        else if (IsIndexMemory(source)) Emit(static_cast<std::uint8_t>(source.displacement));
        return;
      }
    } else {
      if (source.Is(Reg::A) && IsRegister(destination, {Reg::BCIndirect, Reg::DEIndirect})) {
        Emit(destination.Is(Reg::BCIndirect) ? codes.bcFromA : codes.deFromA);
        return;
      }
      // Loading SP from a register is possible only from HL, IX and IY; LD SP,IX is 0xDD, 0xF9.
      if (destination.Is(Reg::SP) && IsHLFamily(source)) {
        if (const std::uint8_t prefix = PrefixOf(source)) Emit(prefix);
        Emit(codes.spFromHL);
        return;
      }
    }
  } else if (source.kind == Kind::number || source.kind == Kind::text) {
    if (IsMemory(destination)) {
      if (const std::uint8_t prefix = PrefixOf(destination)) Emit(prefix);
      Emit(codes.memoryImmediate);
      // The displacement comes before the value: LD (IX+3),7 is 0xDD, 0x36, 0x03, 0x07.
      if (IsIndexMemory(destination)) Emit(static_cast<std::uint8_t>(destination.displacement));
      EmitByte(source);
      return;
    }
    // Covers the index halves too: LD IXH,5 is 0xDD, 0x26, 0x05.
    if (Is8Bit(destination)) {
      if (const std::uint8_t prefix = PrefixOf(destination)) Emit(prefix);
      Emit(static_cast<std::uint8_t>(codes.immediate8 + 8 * RegisterCode(destination)));
      EmitByte(source);
      return;
    }
    // A text is accepted here as well, with its first character in the high byte. LD SP,0x1234
    // starts with 0x01 + 0x30 = 0x31.
    if (const int pair = PairCode(destination); pair >= 0) {
      if (const std::uint8_t prefix = PrefixOf(destination)) Emit(prefix);
      Emit(static_cast<std::uint8_t>(codes.immediate16 + pair));
      EmitWord(source);
      return;
    }
  } else if (source.kind == Kind::address) {
    if (IsHLFamily(destination)) {
      if (const std::uint8_t prefix = PrefixOf(destination)) Emit(prefix);
      Emit(codes.hlFromAddress);
      emitAddress(source);
      return;
    }
    if (IsRegister(destination, {Reg::BC, Reg::DE, Reg::SP})) {
      Emit(kPrefixED);
      // LD SP,(1234) uses 0x4B + 0x30 = 0x7B after 0xED.
      Emit(static_cast<std::uint8_t>(codes.pairFromAddress + PairCode(destination)));
      emitAddress(source);
      return;
    }
  }
  // Each valid combination has returned by now; what is left, such as LD BC,DE, has no
  // instruction.
  Fail(ErrorCode::syntax_error);
}

void Z80Instruction::EncodeData(const MnemonicEntry& entry) {
  if (operands.empty()) {
    // DB without operands reserves one zero byte.
    Emit(0);
    return;
  }
  const bool markLast = entry.prefix != 0;  // DC
  while (cursor < operands.size()) {
    const Operand& o = Take();
    // Commas only separate here and produce nothing.
    if (o.kind == Kind::comma) continue;
    if (o.kind == Kind::number) {
      EmitByte(o);
    } else if (o.kind == Kind::text) {
      for (const char c : o.text) Emit(static_cast<std::uint8_t>(c));
      // Sets the top bit of the last character, so DC "AB" gives 0x41, 0xC2. An empty text must be
      // skipped, because back() would then be the byte of an earlier operand or no byte at all.
      if (markLast && !o.text.empty()) bytes.back() |= 0x80;
    } else {
      Fail(ErrorCode::expected_constant);
    }
  }
}

void Z80Instruction::EncodeWords(const MnemonicEntry&) {
  if (operands.empty()) {
    Emit(0);
    Emit(0);
    return;
  }
  while (cursor < operands.size()) {
    const Operand& o = Take();
    if (o.kind == Kind::comma) continue;
    if (o.kind == Kind::number) {
      EmitWord(o);
    } else if (o.kind == Kind::text) {
      for (const char c : o.text) {
        // Each character becomes a word of its own, sign-extended, so DW "AB" gives 0x41, 0x00,
        // 0x42, 0x00. EmitWord would pack both characters into a single word.
        const auto code = static_cast<std::uint8_t>(c);
        Emit(code);
        Emit(code >= 0x80 ? 0xFF : 0x00);
      }
    } else {
      Fail(ErrorCode::expected_constant);
    }
  }
}

// The count must be known when the line is read: it decides every address
// that follows.
void Z80Instruction::EncodeSpace(const MnemonicEntry&) {
  const std::uint16_t count = NextNumber();
  // The flag belongs to the whole line, so an unresolved fill value is refused along with an
  // unresolved count.
  if (unresolved) Fail(ErrorCode::undefined_symbol);
  std::uint16_t fill = 0;
  if (cursor < operands.size()) {
    TakeComma();
    fill = NextNumber();
    // Stricter than EmitByte: a negative fill such as -1 is held as 65535 and refused.
    if (fill >= 256) Fail(ErrorCode::expected_8bit_value);
  }
  // DS 3,255 gives three bytes of 0xFF, and a count of 0 gives none. Without a second operand the
  // space is filled with zeros.
  bytes.assign(count, static_cast<std::uint8_t>(fill));
}

}  // namespace glimz80
