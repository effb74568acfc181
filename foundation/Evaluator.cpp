/*
 * Turns one line of text into a signed 64-bit integer with two stacks, one for pending operator
 * ids and one for values. Evaluate resets the state and runs Scan, which handles blanks and
 * brackets itself and tries the rest as a number, then an operator, then a symbol. PushOperator
 * and ReduceToBracket decide when a pending operator is due and hand it to Apply, which works on
 * the value stack. The flag lastWasOperand links the steps: it tells a sign from a subtraction and
 * a binary prefix from a remainder. Failures are thrown as Result values and leave position where
 * they arose.
 */
#include "foundation/Evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace utils {

namespace {

// Operator ids of the built-ins; user operators get ids above kLastBuiltIn.
enum : std::uint32_t {
  kBracket = 0,
  kNegate = 1,
  kPower = 2,
  kShiftLeft = 3,
  kShiftRight = 4,
  kLogicalAnd = 5,
  kLogicalOr = 6,
  kUnaryPlus = 7,
  kAdd = 8,
  kSubtract = 9,
  kMultiply = 10,
  kDivide = 11,
  kRemainder = 12,
  kGreaterEqual = 13,
  kLessEqual = 14,
  kNotEqual = 15,
  kGreater = 16,
  kLess = 17,
  kEqual = 18,
  kBitAnd = 19,
  kBitOr = 20,
  kBitXor = 21,
  kComplement = 22,
  // Ids above this one go to ApplyUserOperator, and the constructor sizes the per-id tables from
  // it, so it has to stay the highest built-in id.
  kLastBuiltIn = kComplement,
};

// An open bracket sits on the operator stack with a precedence no operator
// reaches, so nothing reduces past it.
constexpr std::uint8_t kBracketPrecedence = 16;
constexpr std::uint8_t kUserPrecedence = 3;  // the precedence of the unary built-ins
constexpr std::size_t kMaxUserOperatorName = 8;
constexpr int kMaxLiteralCharacters = 8;  // 8 bytes fill the 64-bit value

struct BuiltInOperator {
  std::string_view name;
  std::uint32_t id;
  bool unary;
  std::uint8_t precedence;
};

// Binary operators of equal precedence group to the left. "**" shares level 5 with "*", so 2 * 3
// ** 2 is (2 * 3) ** 2 = 36, and the unary signs bind tighter still, so -2 ** 2 is 4. A name may
// stand twice, as "-" does; TryOperator picks by arity.
constexpr std::array kBuiltInOperators{
    BuiltInOperator{"-", kNegate, true, 3},        BuiltInOperator{"+", kUnaryPlus, true, 3},
    BuiltInOperator{"~", kComplement, true, 3},    BuiltInOperator{"**", kPower, false, 5},
    BuiltInOperator{"*", kMultiply, false, 5},     BuiltInOperator{"/", kDivide, false, 5},
    BuiltInOperator{"%", kRemainder, false, 5},    BuiltInOperator{"+", kAdd, false, 6},
    BuiltInOperator{"-", kSubtract, false, 6},     BuiltInOperator{"<<", kShiftLeft, false, 7},
    BuiltInOperator{">>", kShiftRight, false, 7},  BuiltInOperator{"<", kLess, false, 8},
    BuiltInOperator{"<=", kLessEqual, false, 8},   BuiltInOperator{">", kGreater, false, 8},
    BuiltInOperator{">=", kGreaterEqual, false, 8}, BuiltInOperator{"==", kEqual, false, 9},
    BuiltInOperator{"!=", kNotEqual, false, 9},    BuiltInOperator{"&", kBitAnd, false, 10},
    BuiltInOperator{"^", kBitXor, false, 11},      BuiltInOperator{"|", kBitOr, false, 12},
    BuiltInOperator{"&&", kLogicalAnd, false, 13}, BuiltInOperator{"||", kLogicalOr, false, 14},
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char OtherCase(char c) { return static_cast<char>(c ^ 0x20); }  // for ASCII letters only

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

bool IsDigitOfBase(char c, int base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return IsDecimalDigit(c);
    default: return IsHexDigit(c);
  }
}

// Arithmetic wraps at 64 bits, so it runs on unsigned values.
std::int64_t Wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::uint64_t Bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

std::int64_t ShiftLeft(std::int64_t a, std::uint64_t count) { return Wrap(Bits(a) << (count & 63)); }
std::int64_t ShiftRight(std::int64_t a, std::uint64_t count) { return a >> (count & 63); }  // arithmetic

// A negative count shifts the other way; counts are taken modulo 64.
std::int64_t Shift(std::int64_t a, std::int64_t b, bool left) {
  // 8 << -1 has a negative count and left set, so it shifts right by 1 and gives 4; 1 >> -3 gives
  // 8. Negating the count as unsigned bits stays defined even for the smallest int64.
  const bool towardsLeft = (b >= 0) == left;
  const std::uint64_t count = b >= 0 ? Bits(b) : 0 - Bits(b);
  return towardsLeft ? ShiftLeft(a, count) : ShiftRight(a, count);
}

// Works in floating point and cuts off the fraction, so 2 ** -1 is 0. Unlike the other arithmetic
// it does not wrap: 2 ** 63 throws overflow.
std::int64_t Power(std::int64_t a, std::int64_t b) {
  const double result = std::trunc(std::pow(static_cast<double>(a), static_cast<double>(b)));
  // The range test also rejects NaN and the infinities (0 ** -1).
  if (!(result >= -0x1p63 && result < 0x1p63)) throw Evaluator::Result::overflow;
  return static_cast<std::int64_t>(result);
}

std::int64_t ApplyBinary(std::uint32_t id, std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  switch (id) {
    case kPower: return Power(a, b);
    case kMultiply: return Wrap(Bits(a) * Bits(b));
    case kDivide:
      if (b == 0) throw Evaluator::Result::division_by_zero;
      return (a == kMin && b == -1) ? kMin : a / b;  // the one quotient that wraps
    case kRemainder:
      if (b == 0) throw Evaluator::Result::modulo_by_zero;
      // The smallest int64 % -1 is undefined in C++, and dividing by -1 leaves no remainder
      // anyway, so that case is answered without dividing. Otherwise the sign follows the
      // dividend: -7 % 2 is -1.
      return b == -1 ? 0 : a % b;
    case kAdd: return Wrap(Bits(a) + Bits(b));
    case kSubtract: return Wrap(Bits(a) - Bits(b));
    case kShiftLeft: return Shift(a, b, true);
    case kShiftRight: return Shift(a, b, false);
    case kLess: return a < b;
    case kLessEqual: return a <= b;
    case kGreater: return a > b;
    case kGreaterEqual: return a >= b;
    case kEqual: return a == b;
    case kNotEqual: return a != b;
    case kBitAnd: return a & b;
    case kBitXor: return a ^ b;
    case kBitOr: return a | b;
    // Both operands are already computed here, so nothing is short-circuited: 0 && 1 / 0 still
    // throws division_by_zero.
    case kLogicalAnd: return a != 0 && b != 0;
    case kLogicalOr: return a != 0 || b != 0;
    default: throw Evaluator::Result::unhandled_user_operator;  // not reached: Apply sorts out the rest
  }
}

}  // namespace

// Fills the per-id tables first, because the AddOperator calls pass precedence 0, which leaves the
// stored one alone. The bracket needs its own entries, as it sits on the operator stack without
// being in any group.
Evaluator::Evaluator() {
  precedence.assign(kLastBuiltIn + 1, kUserPrecedence);
  rightAssociative.assign(kLastBuiltIn + 1, 0);
  precedence[kBracket] = kBracketPrecedence;
  rightAssociative[kBracket] = 1;
  for (const auto& op : kBuiltInOperators) precedence[op.id] = op.precedence;
  for (const auto& op : kBuiltInOperators)
    AddOperator({std::string(op.name), static_cast<int>(op.id), op.unary, true}, 0);
  dirty = true;
}

Evaluator::~Evaluator() = default;

bool Evaluator::LookupSymbol(std::string_view, std::int64_t&) { return false; }

bool Evaluator::ApplyUserOperator(int) { return false; }

std::string Evaluator::ResultText(Result result) {
  switch (result) {
    case Result::ok: return "OK";
    case Result::stack_empty: return "Stack empty";
    case Result::mismatched_brackets: return "Mismatched brackets";
    case Result::syntax_error: return "Syntax error";
    case Result::unknown_symbol: return "Unknown symbol";
    case Result::overflow: return "Overflow";
    case Result::division_by_zero: return "Division by zero";
    case Result::modulo_by_zero: return "Modulo by zero";
    case Result::unhandled_user_operator: return "Unhandled user operator";
    case Result::no_number: return "No number";
  }
  return "Unknown Evaluator::Result";
}

void Evaluator::EnsureId(int id) {
  const auto size = static_cast<std::size_t>(id) + 1;
  if (precedence.size() < size) precedence.resize(size, kUserPrecedence);
  if (rightAssociative.size() < size) rightAssociative.resize(size, 0);
}

// Associativity and precedence belong to the id, not to the name, so an alias sets them for the
// other spellings of that id too; its unary flag has to match theirs.
void Evaluator::AddOperator(const Operator& op, std::uint8_t newPrecedence) {
  if (op.name.empty() || op.id < 0) return;
  EnsureId(op.id);
  const char first = op.name.front();
  groups[static_cast<unsigned char>(first)].push_back(op);
  if (!op.symbolic && IsAsciiLetter(first)) groups[static_cast<unsigned char>(OtherCase(first))].push_back(op);
  rightAssociative[op.id] = op.unary ? 1 : 0;
  if (newPrecedence != 0) precedence[op.id] = newPrecedence;
  dirty = true;
}

bool Evaluator::RegisterUserOperator(Operator& op) {
  const std::string_view name = op.name;
  if (name.empty() || name.size() > kMaxUserOperatorName || name == "$" || name == "#") return false;
  for (const char c : name)
    if (IsDecimalDigit(c) || static_cast<unsigned char>(c) <= 32) return false;
  const char first = name.front();
  // A symbolic name that begins with a letter is filed under its own case only, so both groups are
  // searched. The same name with the other arity is accepted, since TryOperator never has to
  // choose between the two.
  for (const char key : {first, IsAsciiLetter(first) ? OtherCase(first) : first})
    for (const auto& known : groups[static_cast<unsigned char>(key)])
      if (known.unary == op.unary && EqualsIgnoringCase(known.name, name)) return false;
  // The table size is the next free id, 23 on a fresh evaluator; AddOperator then grows the tables
  // past it.
  op.id = static_cast<int>(precedence.size());
  AddOperator(op, kUserPrecedence);
  return true;
}

std::int64_t Evaluator::PopValue() {
  if (values.empty()) throw Result::stack_empty;
  const std::int64_t value = values.back();
  values.pop_back();
  return value;
}

void Evaluator::Prepare() {
  // Group order and delimiters are rebuilt only after an operator was added. The first character
  // of an operator ends a symbol name unless it is a letter, so a+b splits into three tokens while
  // names may still contain the A of AND.
  if (dirty) {
    dirty = false;
    delimiters.reset();
    for (const char c : {'\t', ' ', '(', ')'}) delimiters.set(static_cast<unsigned char>(c));
    for (auto& group : groups) {
      for (const auto& op : group)
        if (!IsAsciiLetter(op.name.front())) delimiters.set(static_cast<unsigned char>(op.name.front()));
      // Longest name first, so "<=" is tried before "<" and "**" before "*".
      std::stable_sort(group.begin(), group.end(), [](const Operator& a, const Operator& b) {
        if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
        return a.name < b.name;
      });
    }
  }
  lastResult = Result::ok;
  position = 0;
  depth = 0;
  operators.clear();
  values.clear();
  digits.clear();
}

bool Evaluator::Evaluate(std::string_view expression, std::int64_t& value) {
  Prepare();
  text = expression.substr(0, expression.find('\0'));
  try {
    Scan();
  } catch (Result result) {
    lastResult = result;
    return false;
  }
  value = values.back();
  return true;
}

// While operatorPending is set, an operator still waits for its right operand. A closing bracket
// counts as an operand, which lets (1+2)-3 read its minus as a subtraction.
void Evaluator::Scan() {
  operatorPending = false;
  lastWasOperand = false;
  // This bracket is not in the text: it gives the last ReduceToBracket something to stop at, as an
  // opening bracket does for its closing one.
  operators.push_back(kBracket);
  while (position < text.size()) {
    const char c = text[position];
    if (c == ' ' || c == '\t') {
      ++position;
    } else if (c == '(') {
      ++depth;
      ++position;
      operatorPending = false;
      lastWasOperand = false;
      operators.push_back(kBracket);
    } else if (c == ')') {
      if (depth <= 0) throw Result::mismatched_brackets;
      ++position;
      --depth;
      if (operatorPending) throw Result::syntax_error;
      lastWasOperand = false;
      ReduceToBracket();
      lastWasOperand = true;
    } else if (!TryNumber() && !TryOperator()) {
      ReadSymbol();
    }
  }
  if (depth != 0) throw Result::mismatched_brackets;
  if (operatorPending) throw Result::syntax_error;
  lastWasOperand = false;
  ReduceToBracket();
  if (values.empty()) throw Result::no_number;
  // Operands with no operator between them can get this far: 5 (3) leaves both 5 and 3.
  if (values.size() > 1) throw Result::syntax_error;
}

void Evaluator::ReduceToBracket() {
  while (!operators.empty()) {
    const std::uint32_t id = operators.back();
    operators.pop_back();
    if (id == kBracket) return;
    Apply(id);
  }
}

// Settles the notation and moves position past a prefix, then lets ReadDigits take the digits.
// False leaves position alone, so that Scan can go on to try an operator or a symbol, as it does
// for a lone "$".
bool Evaluator::TryNumber() {
  const std::size_t start = position;
  // Past the end reads as NUL, which the text (cut at its first NUL) never holds.
  const auto at = [this](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const char c = at(start);
  const char next = at(start + 1);
  int base = 0;
  bool suffix = false;
  if ((c == '#' || c == '$') && IsHexDigit(next)) {
    base = 16;
    position = start + 1;
  } else if (c == '0' && (next == 'x' || next == 'X')) {
    base = 16;
    position = start + 2;
  } else if (c == '%' && !lastWasOperand) {  // after an operand "%" is the remainder
    base = 2;
    position = start + 1;
  } else if (IsDecimalDigit(c)) {
    // A suffix shows only at the end, so the run is scanned ahead without being consumed. Hex is
    // tried first because "b" is a hex digit too: 0b1h is hex B1 = 177, whereas 101b has no "h"
    // and is binary 5.
    std::size_t end = start + 1;
    while (IsHexDigit(at(end)) || at(end) == '\'') ++end;
    if (at(end) == 'h' || at(end) == 'H') {
      base = 16;
      suffix = true;
    } else if (c == '0' || c == '1') {
      // A "b" followed by a binary digit is the 0b prefix, not the suffix.
      end = start + 1;
      for (;; ++end) {
        const char d = at(end);
        const bool isB = d == 'b' || d == 'B';
        if (!(d == '0' || d == '1' || d == '\'' || (isB && (at(end + 1) == '0' || at(end + 1) == '1')))) break;
      }
      if (at(end) == 'b' || at(end) == 'B') {
        base = 2;
        suffix = true;
      }
    }
    if (base == 0) {
      if (c == '0' && (next == 'b' || next == 'B')) {
        base = 2;
        position = start + 2;
      } else {
        base = c == '0' ? 8 : 10;  // a leading zero means octal
      }
    }
  } else if (c == '\'' || c == '"') {
    ReadCharacterLiteral();
    return true;
  } else {
    return false;
  }
  ReadDigits(base, suffix);
  return true;
}

// Position moves on only once the number is accepted, so the offset of an error points just behind
// any prefix. An empty run comes from a prefix without digits, such as 0x alone.
void Evaluator::ReadDigits(int base, bool hasSuffix) {
  std::size_t end = position;
  bool separated = false;
  while (end < text.size() && (IsDigitOfBase(text[end], base) || text[end] == '\'')) {
    separated |= text[end] == '\'';
    ++end;
  }
  std::string_view run = text.substr(position, end - position);
  if (run.empty()) throw Result::syntax_error;
  // from_chars knows no separators, so 1'000 is first copied to digits as 1000; a separator at
  // either end is refused.
  if (separated) {
    if (run.front() == '\'' || run.back() == '\'') throw Result::syntax_error;
    digits.clear();
    std::copy_if(run.begin(), run.end(), std::back_inserter(digits), [](char d) { return d != '\''; });
    run = digits;
  }
  // Only digits of the base remain, so the one possible failure is a value
  // beyond the signed range (negative literals come from the unary minus).
  std::int64_t value = 0;
  if (std::from_chars(run.data(), run.data() + run.size(), value, base).ec != std::errc{})
    throw Result::overflow;
  if (lastWasOperand) throw Result::syntax_error;
  position = end + (hasSuffix ? 1 : 0);
  values.push_back(value);
  operatorPending = false;
  lastWasOperand = true;
}

// Packs the bytes with the first one highest: 'AB' is 65 * 256 + 66 = 16706, and an empty literal
// is 0. A ninth character throws overflow.
void Evaluator::ReadCharacterLiteral() {
  const char quote = text[position];
  std::uint64_t value = 0;
  int count = 0;
  ++position;
  for (;; ++position) {
    if (position >= text.size()) throw Result::syntax_error;
    const char c = text[position];
    if (c == quote) break;
    if (count == kMaxLiteralCharacters) throw Result::overflow;
    // Each byte counts as signed, so codes 128 to 255 add -128 to -1.
    value = value * 256 + Bits(static_cast<signed char>(c));
    ++count;
  }
  ++position;
  values.push_back(Wrap(value));
  operatorPending = false;
  lastWasOperand = true;
}

bool Evaluator::TryOperator() {
  for (const auto& op : groups[static_cast<unsigned char>(text[position])]) {
    // Where an operand is expected only unary operators apply, after one only binary ones.
    if (op.unary == lastWasOperand) continue;
    const std::string_view name = op.name;
    const std::string_view here = text.substr(position, name.size());
    if (op.symbolic ? here != name : !EqualsIgnoringCase(here, name)) continue;
    const std::size_t after = position + name.size();
    // Keeps a word from matching the front of a longer name: with AND added, ANDY goes on to
    // ReadSymbol.
    if (IsAsciiLetter(name.back()) && after < text.size() && !IsDelimiter(text[after])) continue;
    operatorPending = true;
    lastWasOperand = false;
    // Position still stands on this operator while earlier ones are applied, so their failures are
    // reported here: 1/0+2 fails at offset 3, the plus sign.
    PushOperator(static_cast<std::uint32_t>(op.id));
    position = after;
    return true;
  }
  return false;
}

// Applies the pending operators that bind at least as tightly, then stacks the new one. In 10-4-3
// the second minus meets an equal one and first turns 10-4 into 6; in 2+3*4 the "*" binds tighter
// than the "+" and is just stacked. Equal unary operators also stay stacked, because in -~5 the
// inner one has to be applied first.
void Evaluator::PushOperator(std::uint32_t id) {
  const std::uint8_t newPrecedence = precedence[id];
  const bool right = rightAssociative[id] != 0;
  while (!operators.empty()) {
    const std::uint32_t top = operators.back();
    if (newPrecedence < precedence[top] || (newPrecedence == precedence[top] && right)) break;
    operators.pop_back();
    if (top != kBracket) Apply(top);
  }
  operators.push_back(id);
}

// Takes everything up to the next delimiter. The character may be a delimiter itself, as the star
// in *5, where no binary operator fits; the name is then empty and gives unknown_symbol without a
// lookup.
void Evaluator::ReadSymbol() {
  std::size_t end = position;
  while (end < text.size() && !IsDelimiter(text[end])) ++end;
  const std::string_view name = text.substr(position, end - position);
  std::int64_t value = 0;
  if (name.empty() || !LookupSymbol(name, value)) throw Result::unknown_symbol;
  if (lastWasOperand) throw Result::syntax_error;
  values.push_back(value);
  // Names recorded here stay in the record even if the expression fails later on, and a new
  // Evaluate does not clear them.
  if (recording) {
    if (const auto found = recorded.find(name); found != recorded.end())
      found->second = value;
    else
      recorded.emplace(name, value);
  }
  position = end;
  operatorPending = false;
  lastWasOperand = true;
}

void Evaluator::Apply(std::uint32_t id) {
  if (id > kLastBuiltIn) {
    if (!ApplyUserOperator(static_cast<int>(id))) throw Result::unhandled_user_operator;
    return;
  }
  switch (id) {
    case kUnaryPlus: return;
    case kNegate: values.push_back(Wrap(0 - Bits(PopValue()))); return;
    case kComplement: values.push_back(~PopValue()); return;
    default: {
      // The right operand was pushed last and comes off first; the other order would make 7-2 give
      // -5. An operand can be missing, as in ()+5, which throws stack_empty here.
      const std::int64_t b = PopValue();
      const std::int64_t a = PopValue();
      values.push_back(ApplyBinary(id, a, b));
    }
  }
}

// The ids repeat kBitAnd, kBitOr, kBitXor and kComplement and must follow if those change. The
// words are therefore bitwise, not logical: 6 AND 3 is 2.
void Evaluator::AddWordOperators() {
  AddOperator({"AND", 19, false, false}, 10);
  AddOperator({"OR", 20, false, false}, 12);
  AddOperator({"XOR", 21, false, false}, 11);
  AddOperator({"NOT", 22, true, false}, 3);
  const auto registerUnary = [this](const char* name, int& id) {
    Operator op{name, 0, true, false};
    if (RegisterUserOperator(op)) id = op.id;
  };
  registerUnary("HIGH", highId);
  registerUnary("LOW", lowId);
  registerUnary("WORD", wordId);
}

bool Evaluator::ApplyWordOperator(int id) {
  // The stored ids are -1 until registration, so a negative id has to be turned away before it is
  // compared with them.
  if (id < 0 || (id != highId && id != lowId && id != wordId)) return false;
  const std::int64_t v = PopValue();
  PushValue(id == highId ? (v >> 8) & 0xFF : id == lowId ? v & 0xFF : v & 0xFFFF);
  return true;
}

}  // namespace utils
