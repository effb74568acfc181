#include "foundation/Evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using Result = utils::Evaluator::Result;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Shaped like the debugger's and the assembler's evaluators: the word aliases of
// four built-ins, unary HIGH/LOW/WORD, a unary "*" beside the binary one, and a
// few operators that exist to exercise the base (a left-associative binary
// operator, one that pops too much, one that no override handles).
class TestEvaluator : public utils::Evaluator {
 public:
  std::map<std::string, std::int64_t, std::less<>> symbols{
      {"a.b", 5}, {"x_1", 7}, {"$", 0x8000}, {"af'", 0x1234}, {"alpha", 2}, {"beta", 3}, {"AND3", 3}};

  TestEvaluator() {
    AddOperator({"AND", 19, false, false}, 10);
    AddOperator({"OR", 20, false, false}, 12);
    AddOperator({"XOR", 21, false, false}, 11);
    AddOperator({"NOT", 22, true, false}, 3);
    Register(high, "HIGH", true);
    Register(low, "LOW", true);
    Register(word, "WORD", true);
    Register(deref, "*", true);
    Register(diff, "DIFF", false);
    Register(pair, "PAIR", true);
    Register(nope, "NOPE", true);
  }

 protected:
  bool LookupSymbol(std::string_view name, std::int64_t& value) override {
    const auto found = symbols.find(name);
    if (found == symbols.end()) return false;
    value = found->second;
    return true;
  }

  bool ApplyUserOperator(int id) override {
    if (id == high) {
      PushValue((PopValue() >> 8) & 0xFF);
    } else if (id == low) {
      PushValue(PopValue() & 0xFF);
    } else if (id == word) {
      PushValue(PopValue() & 0xFFFF);
    } else if (id == deref) {
      PushValue(PopValue() + 1000);  // stands in for a memory read
    } else if (id == diff) {
      const std::int64_t b = PopValue();
      PushValue(PopValue() - b);
    } else if (id == pair) {
      PushValue(PopValue() + PopValue());
    } else {
      return false;
    }
    return true;
  }

 private:
  void Register(int& id, const char* name, bool unary) {
    Operator op{name, 0, unary, false};
    EXPECT_TRUE(RegisterUserOperator(op)) << name;
    id = op.id;
  }
  int high = -1, low = -1, word = -1, deref = -1, diff = -1, pair = -1, nope = -1;
};

// The base alone: no names, no word operators.
class PlainEvaluator : public utils::Evaluator {
 public:
  using utils::Evaluator::LookupSymbol;
};

struct ValueCase {
  std::string_view text;
  std::int64_t expected;
};

void ExpectValues(utils::Evaluator& evaluator, std::span<const ValueCase> cases) {
  for (const auto& c : cases) {
    std::int64_t value = 0;
    const bool ok = evaluator.Evaluate(c.text, value);
    EXPECT_TRUE(ok) << '"' << c.text << "\": " << utils::Evaluator::ResultText(evaluator.GetLastResult())
                    << " at " << evaluator.GetErrorOffset();
    if (ok) {
      EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    }
  }
}

struct FailureCase {
  std::string_view text;
  Result result;
  std::int64_t offset;
};

void ExpectFailures(utils::Evaluator& evaluator, std::span<const FailureCase> cases) {
  for (const auto& c : cases) {
    std::int64_t value = 0;
    EXPECT_FALSE(evaluator.Evaluate(c.text, value)) << '"' << c.text << "\" gave " << value;
    EXPECT_EQ(evaluator.GetLastResult(), c.result)
        << '"' << c.text << "\": " << utils::Evaluator::ResultText(evaluator.GetLastResult());
    EXPECT_EQ(evaluator.GetErrorOffset(), c.offset) << '"' << c.text << '"';
  }
}

TEST(Evaluator, NumberNotations) {
  const ValueCase cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"010", 8},  // a leading zero means octal
      {"0777", 511},
      {"0x10", 16},
      {"0X1f", 31},
      {"#10", 16},
      {"$10", 16},
      {"$ff", 255},
      {"10h", 16},
      {"10H", 16},
      {"0FFh", 255},
      {"0b1h", 0xB1},  // the h suffix wins over a 0b prefix
      {"%101", 5},
      {"0b101", 5},
      {"0B101", 5},
      {"101b", 5},
      {"101B", 5},
      {"0b", 0},  // "0" with a binary suffix
      {"1'000", 1000},
      {"1''0", 10},
      {"0xFF'FF", 0xFFFF},
      {"$12'34", 0x1234},
      {"12'34h", 0x1234},
      {"1111'0000b", 0xF0},
      {"%1010'0101", 0xA5},
      {"0b1'1", 3},
      {"01'0", 8},
      {"9223372036854775807", kMax},
      {"0x7FFFFFFFFFFFFFFF", kMax},
      {"0000000000000000000000000000042", 042},
      {"-9223372036854775807 - 1", kMin},
      {"'A'", 65},
      {"\"A\"", 65},
      {"'AB'", 16706},
      {"''", 0},
      {"'\"'", 34},
      {"\"'\"", 39},
      {"' '", 32},
      {"1 + 'A'", 66},
      {"('A' + 1)", 66},
      {"(1 + 'A')", 66},
      {"-'A'", -65},
      {"'ABCDEFGH'", 0x4142434445464748},
      {"'\xFF'", -1},  // bytes count as signed
      {"'\x80\x80'", -128 * 256 - 128},
      {"'\x80\x80\x80\x80\x80\x80\x80\x80'", static_cast<std::int64_t>(0x7F7F7F7F7F7F7F80)},  // wraps
      {" \t 42 \t", 42},
      {"1+2\0 garbage)"sv, 3},  // text after a NUL is ignored
  };
  TestEvaluator evaluator;
  ExpectValues(evaluator, cases);
}

TEST(Evaluator, OperatorsPrecedenceAndAssociativity) {
  const ValueCase cases[] = {
      // Each operator on its own.
      {"-5", -5},
      {"+5", 5},
      {"~5", -6},
      {"3 ** 4", 81},
      {"6 * 7", 42},
      {"7 / 2", 3},
      {"7 / -2", -3},
      {"-7 / 2", -3},
      {"7 % 3", 1},
      {"5 % 3", 2},  // after an operand "%" is the remainder
      {"-7 % 2", -1},
      {"7 % -2", 1},
      {"2 + 3", 5},
      {"2 - 3", -1},
      {"1 << 4", 16},
      {"256 >> 4", 16},
      {"1 < 2", 1},
      {"2 < 1", 0},
      {"2 <= 2", 1},
      {"3 <= 2", 0},
      {"2 > 1", 1},
      {"1 > 1", 0},
      {"2 >= 2", 1},
      {"1 >= 2", 0},
      {"-1 < 0", 1},  // signed comparison
      {"3 == 3", 1},
      {"3 == 4", 0},
      {"3 != 4", 1},
      {"3 != 3", 0},
      {"6 & 3", 2},
      {"6 ^ 3", 5},
      {"6 | 3", 7},
      {"2 && 3", 1},
      {"2 && 0", 0},
      {"0 || 3", 1},
      {"0 || 0", 0},
      // One level against the next.
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"-2 ** 2", 4},
      {"2 * 3 ** 2", 36},
      {"2 ** 3 * 2", 16},
      {"1 + 2 << 3", 24},
      {"1 << 2 < 5", 1},
      {"5 < 1 << 3", 1},
      {"2 == 2 < 3", 0},
      {"2 & 2 == 2", 0},
      {"6 ^ 3 & 5", 7},
      {"1 | 6 ^ 3", 5},
      {"0 && 0 | 1", 0},
      {"1 || 0 && 0", 1},
      // Binary operators associate to the left, "**" included; unary ones to the right.
      {"2 ** 3 ** 2", 64},
      {"1 - 2 + 3", 2},
      {"10 - 3 - 2", 5},
      {"100 / 10 / 5", 2},
      {"7 % 4 * 2", 6},
      {"1 < 2 < 3", 1},
      {"3 > 2 > 1", 0},
      {"- - 5", 5},
      {"1 + + 2", 3},
      {"-~0", 1},
      {"~-1", 0},
      {"2*-3", -6},
      {"2--3", 5},
      {"-(2+3)", -5},
      {"((((1))))", 1},
      // Power in floating point, truncated toward zero.
      {"2 ** -1", 0},
      {"2 ** 0", 1},
      {"(-2) ** 3", -8},
      {"(-2) ** 63", kMin},
      {"2 ** 62", 0x4000000000000000},
      // Shifts take the count modulo 64 and turn round for a negative count.
      {"1 << 64", 1},
      {"1 << 63", kMin},
      {"1 << -1", 0},
      {"-8 >> 1", -4},
      {"1 >> -3", 8},
      {"-1 >> 63", -1},
      {"1 >> 65", 0},
      {"16 << -66", 4},
      // Arithmetic wraps at 64 bits; the quotients that do not fit are defined.
      {"9223372036854775807 + 1", kMin},
      {"-9223372036854775807 - 2", kMax},
      {"-(-9223372036854775807 - 1)", kMin},
      {"4611686018427387904 * 4", 0},
      {"(-9223372036854775807 - 1) / -1", kMin},
      {"(-9223372036854775807 - 1) % -1", 0},
  };
  TestEvaluator evaluator;
  ExpectValues(evaluator, cases);
}

TEST(Evaluator, WordAliasesAndUserOperators) {
  const ValueCase cases[] = {
      {"1 AND 3", 1},
      {"1 and 3", 1},
      {"1 And 3", 1},
      {"1 & 3", 1},
      {"1 AND(3)", 1},
      {"1 and\t3", 1},
      {"5 OR 2", 7},
      {"6 xor 3", 5},
      {"NOT 0", -1},
      {"not not 5", 5},
      {"1 OR 2 AND 3", 3},  // AND binds tighter, as & does than |
      {"2 AND 2 == 2", 0},
      {"HIGH 0x1234", 0x12},
      {"high 0x1234", 0x12},
      {"HIGH(0x1234)", 0x12},
      {"LOW 0x1234", 0x34},
      {"WORD 0x12345", 0x2345},
      {"HIGH -1", 255},
      {"HIGH 4660+1", 19},  // HIGH binds as tightly as the other unary operators
      {"HIGH 0x1234 * 2", 36},
      {"-HIGH 0x1234", -18},
      {"HIGH HIGH 0x123456", 0},
      {"LOW HIGH 0x123456", 0x34},
      {"10 DIFF 3 DIFF 2", 5},  // user binary operators associate to the left
      {"2 * 5 DIFF 3", 4},      // ... at the precedence of the unary operators
      // A unary "*" where an operand is expected, the product after one.
      {"*5", 1005},
      {"2 * 3", 6},
      {"2 * *5", 2010},
      {"2 ** 3", 8},
      {"**5", 2005},
  };
  TestEvaluator evaluator;
  ExpectValues(evaluator, cases);
}

TEST(Evaluator, SymbolsRunUpToADelimiter) {
  const ValueCase cases[] = {
      {"a.b+x_1", 12},
      {"a.b*(x_1)", 35},
      {"$", 0x8000},
      {"$+1", 0x8001},
      {"af'", 0x1234},
      {"alpha**beta", 8},
      {"-alpha", -2},
  };
  TestEvaluator evaluator;
  ExpectValues(evaluator, cases);
}

TEST(Evaluator, FailuresGiveResultAndOffset) {
  const FailureCase cases[] = {
      {"", Result::no_number, 0},
      {"   ", Result::no_number, 3},
      {"()", Result::no_number, 2},
      {"\0 1"sv, Result::no_number, 0},
      {"1 +", Result::syntax_error, 3},
      {"(+)", Result::syntax_error, 3},
      {"(1 +)", Result::syntax_error, 5},
      {"1 2", Result::syntax_error, 2},
      {"(1)(2)", Result::syntax_error, 6},
      {"1 'A'", Result::syntax_error, 5},  // a literal after an operand is caught at the end
      {"x_1 alpha", Result::syntax_error, 4},
      {"1 AND3", Result::syntax_error, 2},  // AND3 is a name here, not the operator
      {"HIGH", Result::syntax_error, 4},
      {"(1", Result::mismatched_brackets, 2},
      {"((1)", Result::mismatched_brackets, 4},
      {"1)", Result::mismatched_brackets, 1},
      {"(1))", Result::mismatched_brackets, 3},
      {"1 / 0", Result::division_by_zero, 5},
      {"1/0+1", Result::division_by_zero, 3},  // forced off the stack by "+"
      {"(1/0)+1", Result::division_by_zero, 5},  // reduced by ")"
      {"1 % 0", Result::modulo_by_zero, 5},
      {"%2", Result::syntax_error, 1},
      {"%", Result::syntax_error, 1},
      {"0x", Result::syntax_error, 2},
      {"0xG", Result::syntax_error, 2},
      {"09", Result::syntax_error, 1},  // octal 0, then a second number
      {"1'", Result::syntax_error, 0},
      {"0x'10", Result::syntax_error, 2},
      {"$10'", Result::syntax_error, 1},
      {"12'h", Result::syntax_error, 0},
      {"9223372036854775808", Result::overflow, 0},
      {"0x8000000000000000", Result::overflow, 2},
      {"$10000000000000000", Result::overflow, 1},
      {"%1000000000000000000000000000000000000000000000000000000000000000", Result::overflow, 1},
      {"'ABCDEFGHI'", Result::overflow, 9},
      {"2 ** 63", Result::overflow, 7},
      {"0 ** -1", Result::overflow, 7},
      {"'AB", Result::syntax_error, 3},
      {"1 + \"A\0\""sv, Result::syntax_error, 6},
      {"!", Result::unknown_symbol, 0},
      {"=", Result::unknown_symbol, 0},
      {"nosuch", Result::unknown_symbol, 0},
      {"1 + nosuch", Result::unknown_symbol, 4},
      {"HIGH0x1234", Result::unknown_symbol, 0},
      {"PC", Result::unknown_symbol, 0},
      {"PAIR 1", Result::stack_empty, 6},
      {"NOPE 1", Result::unhandled_user_operator, 6},
  };
  TestEvaluator evaluator;
  ExpectFailures(evaluator, cases);
}

TEST(Evaluator, BaseAloneKnowsNoNamesAndNoWordOperators) {
  const FailureCase cases[] = {
      {"1 AND3", Result::unknown_symbol, 2},
      {"1 AND 3", Result::unknown_symbol, 2},
      {"HIGH 1", Result::unknown_symbol, 0},
      {"$", Result::unknown_symbol, 0},
      {"#", Result::unknown_symbol, 0},
  };
  PlainEvaluator evaluator;
  ExpectFailures(evaluator, cases);
  std::int64_t value = 0;
  EXPECT_FALSE(evaluator.LookupSymbol("x", value));
}

TEST(Evaluator, RegisterUserOperatorChecksTheName) {
  const struct {
    const char* name;
    bool unary;
    bool accepted;
  } cases[] = {
      {"", true, false},
      {"ABCDEFGH", true, true},
      {"ABCDEFGHI", true, false},
      {"A1", true, false},
      {"A B", true, false},
      {"A\x01", true, false},
      {"$", true, false},
      {"#", true, false},
      {"\xA3", true, true},  // bytes above 127 are not control characters
      {"-", true, false},    // built-in unary minus
      {"-", false, false},   // built-in subtraction
      {"~", false, true},    // no binary "~" yet
      {"**", true, true},
      {"and", false, false},  // the alias AND, whatever the case
      {"AND", true, true},    // AND is binary only
      {"not", true, false},
      {"high", true, false},
      {"high", false, true},
  };
  for (const auto& c : cases) {
    TestEvaluator evaluator;
    utils::Evaluator::Operator op{c.name, -1, c.unary, false};
    EXPECT_EQ(evaluator.RegisterUserOperator(op), c.accepted) << '"' << c.name << "\" unary " << c.unary;
    if (!c.accepted) {
      EXPECT_EQ(op.id, -1) << '"' << c.name << '"';
    }
  }

  // Fresh ids follow the 22 built-ins, one after the other.
  PlainEvaluator plain;
  utils::Evaluator::Operator first{"ONE", 0, true, false};
  utils::Evaluator::Operator second{"TWO", 0, false, false};
  ASSERT_TRUE(plain.RegisterUserOperator(first));
  ASSERT_TRUE(plain.RegisterUserOperator(second));
  EXPECT_EQ(first.id, 23);
  EXPECT_EQ(second.id, 24);
}

TEST(Evaluator, OperatorsAddedLaterTakeEffectAtTheNextEvaluation) {
  TestEvaluator evaluator;
  evaluator.symbols["?2"] = 9;
  std::int64_t value = 0;
  ASSERT_TRUE(evaluator.Evaluate("1+?2", value));
  EXPECT_EQ(value, 10);

  utils::Evaluator::Operator question{"?", 0, true, false};
  ASSERT_TRUE(evaluator.RegisterUserOperator(question));
  // "?" is now a delimiter and an operator the override does not handle.
  EXPECT_FALSE(evaluator.Evaluate("1+?2", value));
  EXPECT_EQ(evaluator.GetLastResult(), Result::unhandled_user_operator);

  // An alias added after use works too, at its id's precedence.
  evaluator.AddOperator({"SHL", 3, false, false}, 7);
  ASSERT_TRUE(evaluator.Evaluate("1+1 shl 2", value));
  EXPECT_EQ(value, 8);
  // A longer name under a character already in use is tried before the shorter ones.
  evaluator.AddOperator({"<>", 15, false, true}, 0);
  ASSERT_TRUE(evaluator.Evaluate("1 <> 2", value));
  EXPECT_EQ(value, 1);
}

TEST(Evaluator, FailureKeepsTheValueAndTheNextCallStartsAfresh) {
  TestEvaluator evaluator;
  std::int64_t value = 77;
  EXPECT_FALSE(evaluator.Evaluate("(1 + 2", value));
  EXPECT_EQ(value, 77);
  EXPECT_EQ(evaluator.GetLastResult(), Result::mismatched_brackets);
  // Nothing of the failed scan (open bracket, stacked operator and value) remains.
  ASSERT_TRUE(evaluator.Evaluate("4", value));
  EXPECT_EQ(value, 4);
  EXPECT_EQ(evaluator.GetLastResult(), Result::ok);
}

TEST(Evaluator, RecordOfLookedUpNamesOwnsItsNames) {
  TestEvaluator evaluator;
  std::int64_t value = 0;
  evaluator.SetSymbolRecording(true);
  evaluator.ClearRecordedSymbols();
  {
    // The text is gone (and its memory reused) before the record is read.
    std::string text = "alpha + beta * alpha + 0";
    ASSERT_TRUE(evaluator.Evaluate(text, value));
    text.assign(text.size(), '#');
  }
  evaluator.SetSymbolRecording(false);
  EXPECT_EQ(evaluator.GetRecordedSymbols(),
            (utils::Evaluator::RecordedSymbols{{"alpha", 2}, {"beta", 3}}));

  // Off: nothing is added.
  ASSERT_TRUE(evaluator.Evaluate("x_1", value));
  EXPECT_EQ(evaluator.GetRecordedSymbols().size(), 2u);

  // On again without emptying: a name met again holds its latest value, and the
  // names resolved before a failure stay.
  evaluator.symbols["alpha"] = 20;
  evaluator.SetSymbolRecording(true);
  EXPECT_FALSE(evaluator.Evaluate("alpha + a.b + nosuch", value));
  EXPECT_EQ(evaluator.GetRecordedSymbols(),
            (utils::Evaluator::RecordedSymbols{{"a.b", 5}, {"alpha", 20}, {"beta", 3}}));

  evaluator.ClearRecordedSymbols();
  EXPECT_TRUE(evaluator.GetRecordedSymbols().empty());
}

TEST(Evaluator, ResultTexts) {
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {1, "Stack empty"},
      {2, "Mismatched brackets"},
      {3, "Syntax error"},
      {4, "Unknown symbol"},
      {5, "Overflow"},
      {6, "Division by zero"},
      {7, "Modulo by zero"},
      {8, "Unhandled user operator"},
      {9, "No number"},
      {10, "Unknown Evaluator::Result"},
      {-1, "Unknown Evaluator::Result"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::Evaluator::ResultText(static_cast<Result>(c.value)), c.text) << c.value;
}

}  // namespace
