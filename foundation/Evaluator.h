#pragma once
// Integer expression evaluator shared by the debugger and the assembler.
//
// One line of text becomes a signed 64-bit value: numbers in several notations,
// character literals, brackets and 22 built-in operators with C-like precedence,
// evaluated in one left-to-right shunting-yard scan. Names (symbols, registers,
// the assembler's "$") are resolved by a subclass through LookupSymbol; further
// word operators (HIGH, LOW, WORD, ...) are registered by the subclass and
// applied through ApplyUserOperator.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class Evaluator {
 public:
  // Why an evaluation failed. Raised (thrown) inside the evaluator, caught by
  // Evaluate and kept for GetLastResult. Overrides raise them the same way:
  // `throw Result::stack_empty;`.
  enum class Result : int {
    ok = 0,
    stack_empty = 1,
    mismatched_brackets = 2,
    syntax_error = 3,
    unknown_symbol = 4,
    overflow = 5,
    division_by_zero = 6,
    modulo_by_zero = 7,
    unhandled_user_operator = 8,
    no_number = 9,
  };

  // A symbolic operator matches its name character for character; a word
  // (non-symbolic) operator ignores ASCII letter case. Either kind, when its name
  // ends in a letter, matches only before a delimiter or the end of the text.
  struct Operator {
    std::string name;
    int id = 0;
    bool unary = false;
    bool symbolic = false;
  };

  // Names in the record of looked-up names are copies: the record outlives the
  // text it was filled from.
  using RecordedSymbols = std::map<std::string, std::int64_t, std::less<>>;

  Evaluator();
  virtual ~Evaluator();

  // True and the value on success. False on failure with `value` untouched; the
  // reason and the offset into `expression` stay readable until the next call.
  // Text after a NUL character is ignored.
  bool Evaluate(std::string_view expression, std::int64_t& value);
  Result GetLastResult() const { return lastResult; }
  std::int64_t GetErrorOffset() const { return static_cast<std::int64_t>(position); }
  static std::string ResultText(Result result);

  // Files `op` under its first character (both letter cases for a word operator
  // that begins with a letter) and gives its id the associativity of its unary
  // flag; a non-zero `precedence` becomes the precedence of the id. Subclasses
  // use it for word aliases of built-in ids (AND is id 19 at precedence 10).
  // A record with an empty name or a negative id is ignored.
  void AddOperator(const Operator& op, std::uint8_t precedence);

  // Adds a new operator under the next free id (written into `op.id`) with
  // precedence 3. Refuses (false) a name of 0 or more than 8 characters, with a
  // decimal digit or a character of code 32 or below, "$" or "#", or one that
  // equals, ignoring ASCII case, an operator of the same arity already known.
  bool RegisterUserOperator(Operator& op);

  // The record of looked-up names: switch it on, clear it, evaluate, switch it
  // off, read it. While on, every symbol that resolves is entered with its value
  // (a name met twice keeps its last value).
  void SetSymbolRecording(bool on) { recording = on; }
  void ClearRecordedSymbols() { recorded.clear(); }
  const RecordedSymbols& GetRecordedSymbols() const { return recorded; }

 protected:
  // Resolves a name; the base knows none.
  virtual bool LookupSymbol(std::string_view name, std::int64_t& value);
  // Applies a user operator (id above 22) to the value stack: pops its operands
  // with PopValue, pushes its result with PushValue and returns true; false for
  // an id the override does not own.
  virtual bool ApplyUserOperator(int id);

  // The operators the debugger and the assembler share: the word aliases AND,
  // OR, XOR and NOT of ids 19 to 22 at their precedence, then the unary HIGH,
  // LOW and WORD as new operators. ApplyWordOperator applies the last three
  // (false for any other id): HIGH of -1 is 255, WORD of -1 is 65535.
  void AddWordOperators();
  bool ApplyWordOperator(int id);

  // Raises stack_empty when the value stack is empty.
  std::int64_t PopValue();
  void PushValue(std::int64_t value) { values.push_back(value); }

 private:
  void Prepare();
  void Scan();
  bool TryNumber();
  void ReadDigits(int base, bool hasSuffix);
  void ReadCharacterLiteral();
  bool TryOperator();
  void ReadSymbol();
  void PushOperator(std::uint32_t id);
  void ReduceToBracket();
  void Apply(std::uint32_t id);
  void EnsureId(int id);
  bool IsDelimiter(char c) const { return delimiters[static_cast<unsigned char>(c)]; }

  std::bitset<256> delimiters;
  std::array<std::vector<Operator>, 256> groups;  // indexed by first character
  std::vector<int> rightAssociative;              // per id
  std::vector<std::uint8_t> precedence;           // per id; lower binds tighter
  Result lastResult = Result::ok;
  std::string_view text;
  std::vector<std::uint32_t> operators;
  std::vector<std::int64_t> values;
  RecordedSymbols recorded;
  std::string digits;  // a number's digits with the ' separators removed
  std::size_t position = 0;
  int depth = 0;
  bool operatorPending = false;
  bool lastWasOperand = false;
  bool dirty = true;
  bool recording = false;
  int highId = -1;
  int lowId = -1;
  int wordId = -1;
};

}  // namespace utils
