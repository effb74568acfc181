// The encoder's frame (tables, the per-line cycle, error codes) and its
// operand parser. The encoding rules are in Z80InstructionEncode.cpp.
#include "assembler/Z80Instruction.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "foundation/Evaluator.h"

namespace glimz80 {
namespace {

using Code = Z80Instruction::ErrorCode;
using Reg = Z80Instruction::RegisterId;

// The position of each text is the numeric value of its ErrorCode, so the order must follow the
// enum: entry 10 is "Constant out of range" because constant_out_of_range is 10. A new code needs
// its text at the same index and a larger array size.
constexpr std::array<std::string_view, 26> kErrorTexts{
    "OK",
    "Unknown instruction",
    "Expected register 'A'",
    "Expected a comma",
    "Expected 8-BitRegister or indirect address",
    "Expected closing bracket",
    "Syntax error",
    "Invalid index",
    "Index out of range",
    "Undefined symbol",
    "Constant out of range",
    "Expected register A, HL, IX or IY",
    "Expected 8-bit value",
    "Expected constant",
    "No IX IY version",
    "Invalid mix of HL, IX, or IY",
    "Bit index out of range",
    "Unexpected parameter",
    "Displacement out of range",
    "Insufficient operands",
    "Expected register",
    "Invalid register",
    "Invalid condition",
    "No push",
    "Missing quote",
    "Missing instruction",
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Names in the tables are at most 7 characters (POPAUTO); a longer token is
// no name, so it is never copied.
constexpr std::size_t kLongestName = 8;
// An upper-case copy of a token in a fixed buffer, so names are found in any letter case without a
// heap allocation. When the token is too long, fits stays false and the callers treat it as a name
// not found.
struct UpperName {
  std::array<char, kLongestName> buffer{};
  std::size_t size = 0;
  bool fits = false;
  explicit UpperName(std::string_view name) {
    if (name.size() > kLongestName) return;
    for (char c : name) buffer[size++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    fits = true;
  }
  // The view points into this object's own buffer, so the object must outlive every use of it; the
  // callers keep it in a local variable across the table lookup.
  std::string_view View() const { return {buffer.data(), size}; }
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t SkipBlanks(std::string_view s, std::size_t at) {
  while (at < s.size() && IsBlank(s[at])) ++at;
  return at;
}

// Accepts a 16-bit value in either reading, signed or unsigned. The callers then cast it to 16
// bits, so -1 and 65535 both become 0xFFFF.
bool InWordRange(std::int64_t value) { return value >= -32768 && value <= 65535; }

// The first word of a bracketed form: a lone "+", "," or "-", else everything
// up to a blank or one of those.
std::string_view FirstWord(std::string_view s) {
  if (s.empty()) return s;
  if (s[0] == '+' || s[0] == ',' || s[0] == '-') return s.substr(0, 1);
  // "IX+5" gives "IX" and "IX +5" gives "IX" as well, so the register name is separated from its
  // displacement with or without blanks.
  std::size_t end = 0;
  while (end < s.size() && !IsBlank(s[end]) && s[end] != '+' && s[end] != ',' && s[end] != '-') ++end;
  return s.substr(0, end);
}

// The value of a text of one or two characters as a 16-bit number: one
// character is its code (sign-extended for a word), two are high and low byte.
std::uint16_t TextValue(std::string_view text, bool signExtend) {
  if (text.empty()) throw Z80Instruction::asm_exception("", Code::expected_constant);
  if (text.size() > 2) throw Z80Instruction::asm_exception("", Code::constant_out_of_range);
  const auto first = static_cast<std::uint8_t>(text[0]);
  // The first character is the high byte: "AB" becomes 0x4142, which EmitWord stores as 0x42,
  // 0x41.
  if (text.size() == 2) return static_cast<std::uint16_t>(first * 256 + static_cast<std::uint8_t>(text[1]));
  // With signExtend a character of code 0x80 becomes 0xFF80, without it 0x0080. Codes below 0x80
  // come out the same either way.
  return static_cast<std::uint16_t>(signExtend && first >= 0x80 ? 0xFF00 | first : first);
}

}  // namespace

Z80Instruction::Z80Instruction(utils::Evaluator* evaluator, ValueLookup lookup)
    : evaluator(evaluator), valueLookup(std::move(lookup)) {
  // The parser calls the evaluator without testing the pointer, so a null one must be stopped
  // here; the assert acts only in builds that keep assertions.
  assert(evaluator != nullptr);
  ResetLine();
}

std::string Z80Instruction::GetErrorText(ErrorCode code) {
  const auto index = static_cast<std::uint32_t>(code);
  // Codes beyond the table still get a printable answer: 30 gives "Unknown result (30)".
  if (index < kErrorTexts.size()) return std::string(kErrorTexts[index]);
  return "Unknown result (" + std::to_string(index) + ")";
}

const Z80Instruction::NameTables& Z80Instruction::Names() {
  // A local static is built once, on the first call, even when several threads arrive together.
  // The map keys are views of string literals, so they stay valid as long as the tables do.
  static const NameTables tables = [] {
    NameTables built;
    BuildRegisterTable(built);
    BuildMnemonicTable(built);
    return built;
  }();
  return tables;
}

void Z80Instruction::BuildRegisterTable(NameTables& tables) {
  static constexpr std::pair<std::string_view, Reg> kRegisters[] = {
      {"F", Reg::F},     {"B", Reg::B},     {"C", Reg::C},     {"D", Reg::D},     {"E", Reg::E},
      {"H", Reg::H},     {"L", Reg::L},     {"A", Reg::A},     {"IXL", Reg::IXL}, {"IXH", Reg::IXH},
      {"IYL", Reg::IYL}, {"IYH", Reg::IYH}, {"AF", Reg::AF},   {"AF'", Reg::AFAlternate},
      {"BC", Reg::BC},   {"DE", Reg::DE},   {"HL", Reg::HL},   {"IX", Reg::IX},   {"IY", Reg::IY},
      {"SP", Reg::SP},   {"I", Reg::I},     {"R", Reg::R}};
  // "C" is in both tables. ParseOperands asks for registers first, so a written C arrives as the
  // register and ConditionCode turns it back into the carry condition.
  for (const auto& [name, id] : kRegisters) tables.registers.emplace(name, id);
  static constexpr std::pair<std::string_view, Condition> kConditions[] = {
      {"NZ", Condition::NZ}, {"Z", Condition::Z},   {"NC", Condition::NC}, {"C", Condition::C},
      {"PO", Condition::PO}, {"PE", Condition::PE}, {"P", Condition::P},   {"M", Condition::M}};
  for (const auto& [name, condition] : kConditions) tables.conditions.emplace(name, condition);
}

void Z80Instruction::AddMnemonic(NameTables& tables, std::string_view name, Encoding encode, std::uint8_t prefix,
                                 std::uint8_t code, std::uint8_t code2, bool isInstruction) {
  // Names must be given in upper case, since lookups use the upper-case copy of a token. The map
  // stores only a view of the name, so its characters must live as long as the table. Adding a
  // name twice keeps the later entry.
  tables.mnemonics[name] = MnemonicEntry{encode, isInstruction, prefix, code, code2};
}

// Clears the results of one line but keeps what spans lines (address, lastPush, the forward
// reference setting). It also leaves errorPosition alone, because Assemble calls it after a
// failure and the position must survive.
void Z80Instruction::ResetLine() {
  errorText.clear();
  errorCode = ErrorCode::ok;
  mnemonic = {};
  operands.clear();
  cursor = 0;
  bytes.clear();
  undocumentedUsed = false;
  unresolved = false;
  instructionFlag = true;
}

// Reports the position errorPosition holds at that moment. Once ParseOperands is done, this is the
// length of the text, because the last NextToken call ran to the end; an encoding rule that wants
// to point at an operand uses FailAt.
void Z80Instruction::Fail(ErrorCode code) { throw asm_exception("", code); }

void Z80Instruction::FailAt(const Operand& operand, ErrorCode code) {
  errorPosition = operand.tokenStart;
  throw asm_exception("", code);
}

Z80Instruction::ErrorCode Z80Instruction::Assemble(std::string_view line) {
  scanPosition = 0;
  errorPosition = 0;
  text = line;
  ResetLine();
  std::string_view token;
  // Empty or all blank: there is no mnemonic to look up.
  if (!NextToken(token)) {
    errorCode = ErrorCode::missing_instruction;
    return errorCode;
  }
  mnemonic = token;
  const UpperName upper(token);
  // A token too long for the buffer goes straight to end(), the same result as a failed search.
  const auto found = upper.fits ? names->mnemonics.find(upper.View()) : names->mnemonics.end();
  if (found == names->mnemonics.end()) {
    errorText = "Unknown instruction: " + std::string(mnemonic);
    errorCode = ErrorCode::unknown_instruction;
    return errorCode;
  }
  try {
    // Must be set before the operands are parsed, because it decides how "(" is read: in LD
    // A,(1+2) it opens an address, in DB (1+2) it is part of an expression.
    instructionFlag = found->second.isInstruction;
    ParseOperands();
    (this->*found->second.encode)(found->second);
    // A rule takes the operands it understands and leaves the cursor behind them. Anything left
    // over is refused here, so NOP 1 fails although EncodeFixed never looks at operands.
    if (cursor < operands.size()) Fail(ErrorCode::unexpected_parameter);
  } catch (const asm_exception& e) {
    // ResetLine drops the bytes already emitted and also clears the error fields, so it has to run
    // before they are filled in.
    ResetLine();
    errorText = e.what();
    errorCode = e.code;
    if (e.position) errorPosition = *e.position;
    return errorCode;
  }
  // Moved only after success, and only now, because EncodeRelative needs the address of the
  // instruction's first byte. The sum wraps at 65536.
  address = static_cast<std::uint16_t>(address + bytes.size());
  return ErrorCode::ok;
}

// Blanks separate tokens outside brackets and quotes; a comma is always a
// token of its own. A quote after a letter or digit (AF') is an ordinary
// character. Closing a quote leaves the counter above 0, so blanks after a
// character literal no longer end the token ('A' + 1 stays one token).
bool Z80Instruction::NextToken(std::string_view& token) {
  // "A,5" is cut by three calls into "A", "," and "5". Each call leaves the token's start in
  // errorPosition, which ParseOperands copies into the operand.
  std::size_t at = SkipBlanks(text, scanPosition);
  errorPosition = at;
  scanPosition = at;
  if (at >= text.size()) return false;
  const std::size_t start = at;
  std::size_t end = text.size();
  // Each closing quote doubles the counter; once it is further from 0 than
  // the characters left, no run of "(" or ")" can bring it back, so it stops
  // growing there either way (a line of many quotes, after more ")" than "(",
  // would otherwise overflow it).
  const auto ceiling = static_cast<std::int64_t>(text.size()) + 1;
  std::int64_t depth = 0;
  char quote = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
        // Inside a bracket the counter goes from 1 to 3, so the ")" of ('A') brings it to 2, not
        // 0. The token then runs on to a comma or the end of the text, and TrimRight removes the
        // blanks it picked up.
        depth = std::clamp(depth * 2 + 1, -ceiling, ceiling);
      }
      continue;
    }
    if (c == '"' || (c == '\'' && !(at > start && IsAlnum(text[at - 1])))) {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        end = at + 1;
        break;
      }
    } else if (IsBlank(c) && depth == 0) {
      end = at;
      break;
    } else if (c == ',') {
      // Depth is not asked here: a comma ends the token even inside brackets. LD A,(12,3) yields
      // "(12", which ParseIndirect refuses for its missing bracket.
      end = at == start ? at + 1 : at;
      break;
    }
  }
  scanPosition = end;
  token = TrimRight(text.substr(start, end - start));
  return true;
}

void Z80Instruction::ParseOperands() {
  std::string_view token;
  // Only the first bracket between two commas can be an indirect form; a later one in the same
  // operand is read as an expression. A comma starts a new operand and clears the flag.
  bool bracketInOperand = false;
  while (NextToken(token)) {
    Operand operand;
    operand.tokenStart = errorPosition;
    const char first = token[0];
    if (first == ',') {
      operand.kind = OperandKind::comma;
      bracketInOperand = false;
    } else if (first == '(' && instructionFlag && !bracketInOperand) {
      ParseIndirect(token, operand);
      bracketInOperand = true;
    } else if (first == '"' || first == '\'') {
      ParseQuoted(token, operand);
    } else {
      const UpperName upper(token);
      // No register or condition name has more than three characters, so longer tokens skip both
      // searches.
      if (upper.fits && token.size() <= 3) {
        if (const auto r = names->registers.find(upper.View()); r != names->registers.end()) {
          operand.kind = OperandKind::register_;
          operand.value = static_cast<std::uint32_t>(r->second);
          // The comparison relies on IXL, IXH, IYL and IYH having consecutive ids, 14 to 17.
          if (r->second >= Reg::IXL && r->second <= Reg::IYH) undocumentedUsed = true;
        } else if (const auto c = names->conditions.find(upper.View()); c != names->conditions.end()) {
          operand.kind = OperandKind::condition;
          operand.value = static_cast<std::uint32_t>(c->second);
        }
      }
      if (operand.kind == OperandKind::none) ParseExpression(operand);
    }
    operands.push_back(operand);
  }
}

void Z80Instruction::ParseQuoted(std::string_view token, Operand& operand) {
  // Two characters cannot hold a quoted text, so a lone opening quote with one character and an
  // empty pair of quotes both end here.
  if (token.size() < 3) FailAt(operand, ErrorCode::missing_quote);
  const std::size_t close = token.find(token[0], 1);
  if (close == std::string_view::npos) FailAt(operand, ErrorCode::missing_quote);
  // If the closing quote is the last character, the operand is a plain text. Otherwise more
  // follows, as in 'A' + 1, and the whole token goes to the evaluator.
  if (close == token.size() - 1) {
    operand.kind = OperandKind::text;
    operand.text = token.substr(1, token.size() - 2);
    return;
  }
  std::int64_t value = 0;
  if (!evaluator->Evaluate(token, value)) FailAt(operand, ErrorCode::syntax_error);
  if (!InWordRange(value)) FailAt(operand, ErrorCode::constant_out_of_range);
  operand.kind = OperandKind::number;
  operand.value = static_cast<std::uint16_t>(value);
}

// An expression runs to the first comma, to a ")" that closes no bracket it
// opened, or to the end of the text, whatever the tokenizer cut.
void Z80Instruction::ParseExpression(Operand& operand) {
  // Starts again from the operand's first character: for "1 + 2" NextToken delivered only "1",
  // while the loop below takes all of it.
  const std::size_t start = operand.tokenStart;
  std::size_t end = start;
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == ',') break;
    if (c == '(') ++depth;
    // The counter is lowered only for a ")". In "(1+2)*3" it goes to 1 and back to 0 and the loop
    // continues; in "5)" it is 0 already, so the expression is "5".
    if (c == ')' && depth-- == 0) break;
  }
  // The comma or bracket that stopped the loop stays unread, and the next NextToken starts with
  // it.
  scanPosition = end;
  const std::string_view expression = text.substr(start, end - start);
  // Happens when the operand begins with an unmatched ")".
  if (expression.empty()) Fail(ErrorCode::syntax_error);
  std::int64_t value = 0;
  if (evaluator->Evaluate(expression, value)) {
    if (!InWordRange(value)) Fail(ErrorCode::constant_out_of_range);
    operand.kind = OperandKind::number;
    operand.value = static_cast<std::uint16_t>(value);
    return;
  }
  // Read before the lookup runs, so nothing the callback does can change the error that is
  // reported.
  const auto result = evaluator->GetLastResult();
  const auto offset = static_cast<std::size_t>(evaluator->GetErrorOffset());
  ValuePack pack;
  if (valueLookup && valueLookup(TrimRight(expression), pack)) {
    if (pack.isNumber) {
      if (!InWordRange(pack.value)) Fail(ErrorCode::constant_out_of_range);
      operand.kind = OperandKind::number;
      operand.value = static_cast<std::uint16_t>(pack.value);
    } else {
      operand.kind = OperandKind::text;
      // Only a view is kept, so the characters behind the looked-up text must stay in place until
      // the line is encoded.
      operand.text = pack.text;
    }
    return;
  }
  errorPosition = start + offset;
  if (result != utils::Evaluator::Result::unknown_symbol) Fail(ErrorCode::expected_constant);
  if (!forwardReferencesAllowed) Fail(ErrorCode::undefined_symbol);
  // A forward reference counts as the number 0, which lets the line be encoded; unresolved tells
  // the caller that the bytes are provisional.
  operand.kind = OperandKind::number;
  operand.value = 0;
  unresolved = true;
}

void Z80Instruction::ParseIndirect(std::string_view token, Operand& operand) {
  if (token.size() < 3) Fail(ErrorCode::syntax_error);
  if (token.back() != ')') Fail(ErrorCode::expected_closing_bracket);
  // Error positions are counted in the whole text: in "LD A,( foo)" the bracket is at 5,
  // innerStart is 6, one blank is skipped, and an error at the start of foo is reported at 7.
  const std::size_t innerStart = operand.tokenStart + 1;
  const std::string_view whole = token.substr(1, token.size() - 2);
  const std::size_t skipped = SkipBlanks(whole, 0);
  const std::string_view inner = whole.substr(skipped);
  if (inner.empty()) return;  // "( )": kind none, which every rule refuses
  const std::string_view word = FirstWord(inner);
  const UpperName upper(word);
  const auto r = upper.fits ? names->registers.find(upper.View()) : names->registers.end();
  if (r == names->registers.end()) {
    std::int64_t value = 0;
    operand.kind = OperandKind::address;
    if (evaluator->Evaluate(inner, value)) {
      if (!InWordRange(value)) Fail(ErrorCode::constant_out_of_range);
      operand.value = static_cast<std::uint16_t>(value);
      return;
    }
    errorPosition = innerStart + skipped + static_cast<std::size_t>(evaluator->GetErrorOffset());
    if (evaluator->GetLastResult() != utils::Evaluator::Result::unknown_symbol) Fail(ErrorCode::expected_constant);
    if (!forwardReferencesAllowed) Fail(ErrorCode::undefined_symbol);
    operand.value = 0;
    unresolved = true;
    return;
  }
  Reg id;
  // Each register that may stand in brackets gets its own id, so the rules can tell HL from (HL)
  // by the id alone. Others, such as (A), are refused.
  switch (r->second) {
    case Reg::C: id = Reg::CIndirect; break;
    case Reg::BC: id = Reg::BCIndirect; break;
    case Reg::DE: id = Reg::DEIndirect; break;
    case Reg::HL: id = Reg::HLIndirect; break;
    case Reg::IX: id = Reg::IXIndirect; break;
    case Reg::IY: id = Reg::IYIndirect; break;
    case Reg::SP: id = Reg::SPIndirect; break;
    default: Fail(ErrorCode::invalid_register);
  }
  operand.kind = OperandKind::register_;
  operand.value = static_cast<std::uint32_t>(id);
  const std::size_t signAt = SkipBlanks(inner, word.size());
  if (signAt >= inner.size()) return;
  const std::string_view sign = FirstWord(inner.substr(signAt));
  if (sign != "+" && sign != "-") Fail(ErrorCode::syntax_error);
  if (id != Reg::IXIndirect && id != Reg::IYIndirect) Fail(ErrorCode::invalid_register);
  // The sign stays part of the expression, so (IX-3) hands "-3" to the evaluator and (IX+5-2)
  // hands over "+5-2".
  const std::string_view displacement = inner.substr(signAt);
  std::int64_t value = 0;
  if (evaluator->Evaluate(displacement, value)) {
    if (value < -128 || value > 127) Fail(ErrorCode::index_out_of_range);
    operand.displacement = static_cast<std::int8_t>(value);
    operand.displacementGiven = true;
    return;
  }
  const auto result = evaluator->GetLastResult();
  const auto offset = static_cast<std::size_t>(evaluator->GetErrorOffset());
  if (LookupDisplacement(operand, displacement)) return;
  errorPosition = innerStart + skipped + signAt + offset;
  if (result != utils::Evaluator::Result::unknown_symbol) Fail(ErrorCode::invalid_index);
  if (!forwardReferencesAllowed) Fail(ErrorCode::undefined_symbol);
  operand.displacement = 0;
  operand.displacementGiven = true;
  unresolved = true;
}

bool Z80Instruction::LookupDisplacement(Operand& operand, std::string_view signedText) {
  if (!valueLookup) return false;
  // The caller has checked that the text begins with "+" or "-", so index 0 exists. The sign is
  // taken off here because the lookup wants the bare name.
  const bool negative = signedText[0] == '-';
  const std::string_view name = TrimRight(signedText.substr(SkipBlanks(signedText, 1)));
  ValuePack pack;
  if (!valueLookup(name, pack)) return false;
  std::uint16_t word = 0;
  if (pack.isNumber) {
    if (!InWordRange(pack.value)) Fail(ErrorCode::constant_out_of_range);
    word = static_cast<std::uint16_t>(pack.value);
  } else {
    word = TextValue(pack.text, false);
  }
  // Read as signed, with 32768 itself counted positive.
  std::int32_t value = word == 0x8000 ? 32768 : static_cast<std::int16_t>(word);
  // A name worth 65531 was read as -5, so (IX-name) gives +5. The range is tested after the
  // negation: a name worth 128 is accepted with "-" and refused with "+".
  if (negative) value = -value;
  if (value < -128 || value > 127) Fail(ErrorCode::index_out_of_range);
  operand.displacement = static_cast<std::int8_t>(value);
  operand.displacementGiven = true;
  return true;
}

// Null means that the line has no operand at that place. The pointer is good only until the
// operand list changes, as it does in EncodePopAuto.
const Z80Instruction::Operand* Z80Instruction::Peek(std::size_t ahead) const {
  return cursor + ahead < operands.size() ? &operands[cursor + ahead] : nullptr;
}

const Z80Instruction::Operand& Z80Instruction::Take() {
  if (cursor >= operands.size()) Fail(ErrorCode::insufficient_operands);
  return operands[cursor++];
}

void Z80Instruction::TakeComma() {
  const Operand* comma = Peek();
  if (comma == nullptr || comma->kind != OperandKind::comma) Fail(ErrorCode::expected_comma);
  ++cursor;
}

std::uint16_t Z80Instruction::NextNumber() {
  // Texts are refused here even when they hold one character; EmitByte and EmitWord are the ones
  // that accept them as values.
  const Operand& operand = Take();
  if (operand.kind != OperandKind::number) Fail(ErrorCode::expected_constant);
  return static_cast<std::uint16_t>(operand.value);
}

void Z80Instruction::EmitByte(const Operand& operand) {
  std::uint16_t value = 0;
  // As a byte, -1 arrives as 0xFFFF and is emitted as 0xFF, while 300 (0x012C) is refused, and so
  // is a two-character text such as "AB" (0x4142).
  if (operand.kind == OperandKind::number) value = static_cast<std::uint16_t>(operand.value);
  else if (operand.kind == OperandKind::text) value = TextValue(operand.text, false);
  else Fail(ErrorCode::expected_constant);
  // -128 to 255: the patterns 0xFF80 to 0xFFFF are the negative bytes.
  if (value >= 256 && value < 0xFF80) Fail(ErrorCode::expected_8bit_value);
  Emit(static_cast<std::uint8_t>(value));
}

void Z80Instruction::EmitWord(const Operand& operand) {
  std::uint16_t value = 0;
  if (operand.kind == OperandKind::number) value = static_cast<std::uint16_t>(operand.value);
  else if (operand.kind == OperandKind::text) value = TextValue(operand.text, true);
  else Fail(ErrorCode::expected_constant);
  // Low byte first, the order in which the Z80 reads 16-bit values.
  Emit(static_cast<std::uint8_t>(value));
  Emit(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace glimz80
