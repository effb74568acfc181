#pragma once
// The instruction encoder: the text of one Z80 instruction or data line (the
// mnemonic and its operands, no label, no comment) becomes its bytes.
//
// Assemble splits the operands into typed tokens (registers, conditions,
// commas, numbers, bracketed addresses and register forms, texts), then runs
// the encoding rule of the mnemonic. Every refusal inside is an asm_exception
// that Assemble turns into an ErrorCode with the position in the text where it
// stopped; no bytes survive a failed line. Expressions are evaluated by the
// assembler's evaluator; the value lookup supplies identifiers that hold text.
// Opcode values come from the shared opcode table (assembler/OpcodeTable.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace utils {
class Evaluator;
}

namespace glimz80 {

class Z80Instruction {
 public:
  enum class ErrorCode : std::uint32_t {
    ok = 0,
    unknown_instruction = 1,
    expected_register_a = 2,
    expected_comma = 3,
    expected_8bit_register_or_indirect = 4,
    expected_closing_bracket = 5,
    syntax_error = 6,
    invalid_index = 7,
    index_out_of_range = 8,
    undefined_symbol = 9,
    constant_out_of_range = 10,
    expected_register_a_hl_ix_iy = 11,
    expected_8bit_value = 12,
    expected_constant = 13,
    no_ix_iy_version = 14,
    invalid_mix = 15,
    bit_index_out_of_range = 16,
    unexpected_parameter = 17,
    displacement_out_of_range = 18,
    insufficient_operands = 19,
    expected_register = 20,
    invalid_register = 21,
    invalid_condition = 22,
    no_push = 23,
    missing_quote = 24,
    missing_instruction = 25,
  };

  // Register ids; the bracketed forms use the ids the plain names leave free.
  enum class RegisterId : std::uint32_t {
    F = 0, B = 1, C = 2, D = 3, E = 4, H = 5, L = 6,
    BCIndirect = 7, DEIndirect = 8, HLIndirect = 9,
    IXIndirect = 10, IYIndirect = 11,  // (IX+d), (IY+d), also written without d
    SPIndirect = 12,
    A = 13, IXL = 14, IXH = 15, IYL = 16, IYH = 17,
    AF = 18, AFAlternate = 19,
    BC = 20, DE = 21, HL = 22, IX = 23, IY = 24, SP = 25, I = 26, R = 27,
    CIndirect = 28,
  };

  // The Z80's own condition numbering.
  enum class Condition : std::uint32_t { NZ = 0, Z = 1, NC = 2, C = 3, PO = 4, PE = 5, P = 6, M = 7 };

  enum class OperandKind : std::uint32_t { none = 0, register_ = 1, condition = 2, comma = 3, number = 4,
                                           address = 5, text = 6 };

  struct Operand {
    std::size_t tokenStart = 0;    // index in the text of the operand's first character
    std::int8_t displacement = 0;  // the d of (IX+d), (IY+d)
    bool displacementGiven = false;
    std::string_view text;  // kind text: into the instruction text or a looked-up identifier
    OperandKind kind = OperandKind::none;
    // Register: the RegisterId; condition: the Condition; number and address:
    // the 16-bit value (two's complement).
    std::uint32_t value = 0;

    bool IsRegister() const { return kind == OperandKind::register_; }
    bool Is(RegisterId id) const { return IsRegister() && value == static_cast<std::uint32_t>(id); }
  };

  // What the value lookup answers for a name: a number or a text.
  struct ValuePack {
    std::int64_t value = 0;
    bool isNumber = false;
    std::string_view text;
  };
  using ValueLookup = std::function<bool(const std::string_view&, ValuePack&)>;

  class asm_exception : public std::runtime_error {
   public:
    asm_exception(const std::string& text, ErrorCode code, std::optional<std::size_t> position = std::nullopt)
        : std::runtime_error(text), code(code), position(position) {}
    ErrorCode code;
    std::optional<std::size_t> position;
  };

  // `evaluator` is not owned and must outlive the encoder; `lookup` may be empty.
  Z80Instruction(utils::Evaluator* evaluator, ValueLookup lookup);

  // Encodes one line. `text` must stay valid until the results have been read.
  ErrorCode Assemble(std::string_view text);

  // "OK", "Unknown instruction", ... ; "Unknown result (n)" for other codes.
  static std::string GetErrorText(ErrorCode code);

  void SetAddress(std::uint16_t value) { address = value; }
  // The address of the next instruction: advanced by every successful line.
  std::uint16_t GetAddress() const { return address; }
  void SetForwardReferencesAllowed(bool allowed) { forwardReferencesAllowed = allowed; }
  // Empties the registers of the last PUSH, so that a POPAUTO pops only what
  // was pushed after this call (the assembler calls it as each pass starts).
  void ForgetLastPush() { lastPush.clear(); }

  // The results of the last Assemble.
  const std::vector<std::uint8_t>& GetBytes() const { return bytes; }
  ErrorCode GetErrorCode() const { return errorCode; }
  std::size_t GetErrorPosition() const { return errorPosition; }
  // "Unknown instruction: " and the mnemonic for code 1, else empty.
  const std::string& GetLastErrorText() const { return errorText; }
  bool UsedUndocumented() const { return undocumentedUsed; }
  bool HasUnresolved() const { return unresolved; }
  bool IsInstruction() const { return instructionFlag; }

 private:
  struct MnemonicEntry;
  using Encoding = void (Z80Instruction::*)(const MnemonicEntry&);
  struct MnemonicEntry {
    Encoding encode = nullptr;
    bool isInstruction = true;
    // The opcode values the rule takes: a prefix byte or 0, then its opcodes.
    std::uint8_t prefix = 0;
    std::uint8_t code = 0;
    std::uint8_t code2 = 0;
  };

  // The names of mnemonics, registers and conditions: the same for every
  // encoder, so they are built once (on first use) and shared.
  struct NameTables {
    std::unordered_map<std::string_view, MnemonicEntry> mnemonics;
    std::unordered_map<std::string_view, RegisterId> registers;
    std::unordered_map<std::string_view, Condition> conditions;
  };
  static const NameTables& Names();
  static void BuildRegisterTable(NameTables& tables);
  static void BuildMnemonicTable(NameTables& tables);
  static void AddMnemonic(NameTables& tables, std::string_view name, Encoding encode, std::uint8_t prefix = 0,
                          std::uint8_t code = 0, std::uint8_t code2 = 0, bool isInstruction = true);

  // Frame.
  void ResetLine();
  [[noreturn]] void Fail(ErrorCode code);
  [[noreturn]] void FailAt(const Operand& operand, ErrorCode code);

  // Operand parser.
  bool NextToken(std::string_view& token);
  void ParseOperands();
  void ParseQuoted(std::string_view token, Operand& operand);
  void ParseExpression(Operand& operand);
  void ParseIndirect(std::string_view token, Operand& operand);
  bool LookupDisplacement(Operand& operand, std::string_view signedText);
  std::uint16_t NextNumber();
  void EmitByte(const Operand& operand);
  void EmitWord(const Operand& operand);
  void Emit(std::uint8_t value) { bytes.push_back(value); }
  void EmitCB(const Operand& target, std::uint8_t opcode);

  // Operand cursor.
  const Operand* Peek(std::size_t ahead = 0) const;
  const Operand& Take();
  void TakeComma();  // 3 unless the operand at the cursor is a comma

  // Encoding rules.
  void EncodeFixed(const MnemonicEntry& entry);
  void EncodeAlu8(const MnemonicEntry& entry);
  void EncodeAlu16(const MnemonicEntry& entry, const Operand& destination);
  void EncodeIncDec(const MnemonicEntry& entry);
  void EncodeShift(const MnemonicEntry& entry);
  void EncodeBitOp(const MnemonicEntry& entry);
  void EncodeIndexedRegisterForm(const Operand& target, std::uint8_t opcode);
  void EncodeJP(const MnemonicEntry& entry);
  void EncodeJumpCall(const MnemonicEntry& entry);
  void EncodeRET(const MnemonicEntry& entry);
  void EncodeRST(const MnemonicEntry& entry);
  void EncodeJR(const MnemonicEntry& entry);
  void EncodeDJNZ(const MnemonicEntry& entry);
  void EncodeRelative(std::uint8_t opcode);
  void EncodePushPop(const MnemonicEntry& entry);
  void EncodePopAuto(const MnemonicEntry& entry);
  void EncodeEX(const MnemonicEntry& entry);
  void EncodeIM(const MnemonicEntry& entry);
  void EncodeIN(const MnemonicEntry& entry);
  void EncodeOUT(const MnemonicEntry& entry);
  void EncodeLD(const MnemonicEntry& entry);
  void EncodeData(const MnemonicEntry& entry);
  void EncodeWords(const MnemonicEntry& entry);
  void EncodeSpace(const MnemonicEntry& entry);

  utils::Evaluator* evaluator;
  ValueLookup valueLookup;
  std::size_t scanPosition = 0;
  std::size_t errorPosition = 0;
  std::vector<std::uint8_t> bytes;
  ErrorCode errorCode = ErrorCode::ok;
  std::string errorText;
  const NameTables* names = &Names();
  std::string_view text;
  std::string_view mnemonic;
  std::vector<Operand> operands;
  std::vector<Operand> lastPush;
  std::size_t cursor = 0;
  std::uint16_t address = 0;
  bool forwardReferencesAllowed = false;
  bool undocumentedUsed = false;
  bool unresolved = false;
  bool instructionFlag = true;
};

}  // namespace glimz80
