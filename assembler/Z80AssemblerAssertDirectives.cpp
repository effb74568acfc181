// ASSERT, ASSERTSTR, END and the switches UNREFS, VERBOSE and TRACE.
#include "assembler/Z80Assembler.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

namespace {

// Switches the evaluator's record of looked-up names on for one evaluation
// and off again however it ends.
class SymbolRecording {
 public:
  explicit SymbolRecording(utils::Evaluator& evaluator) : evaluator(evaluator) {
    evaluator.ClearRecordedSymbols();
    evaluator.SetSymbolRecording(true);
  }
  ~SymbolRecording() {
    evaluator.SetSymbolRecording(false);
    evaluator.ClearRecordedSymbols();
  }
  SymbolRecording(const SymbolRecording&) = delete;
  SymbolRecording& operator=(const SymbolRecording&) = delete;

 private:
  utils::Evaluator& evaluator;
};

}  // namespace

// ASSERT expression: stops the run when the expression is 0. A failing
// assertion, or any assertion under VERBOSE or TRACE, lists the symbols it
// used with their values.
void Z80Assembler::DirectiveASSERT() {
  if (line.arguments.empty()) {
    throw AssemblerError(Status::assert_failed, "ASSERT specified without an argument", line.mnemonicColumn);
  }
  const std::string_view operand = TrimBlanks(GetOperandText());
  const std::size_t column = line.arguments.front().column;
  std::int64_t value = 0;
  std::string symbols;
  {
    SymbolRecording recording(evaluator);
    EvaluateText(operand, value, column, true, false);
    for (const auto& [name, symbolValue] : evaluator.GetRecordedSymbols()) {
      if (!symbols.empty()) symbols += ",";
      symbols += name + "=" + std::to_string(symbolValue);
    }
  }
  if (!symbols.empty() && (value == 0 || options.verbose || options.trace)) {
    messageSink(MessageStyle::info, value != 0 ? "ASSERT '" + std::string(operand) + "' is true. " + symbols
                                               : "ASSERT symbols referenced: " + symbols);
  }
  if (value == 0) throw AssemblerError(Status::assert_failed, "ASSERT failed: " + std::string(operand), column);
}

// ASSERTSTR text, text: stops the run when the two texts differ (case counts).
void Z80Assembler::DirectiveASSERTSTR() {
  ExpectArguments(2);
  std::string_view first;
  std::string_view second;
  if (!GetTextArgument(line.arguments[0], first) || !GetTextArgument(line.arguments[1], second)) {
    throw AssemblerError(Status::assert_failed, "ASSERTSTR expected two strings", line.mnemonicColumn);
  }
  if (first != second) {
    throw AssemblerError(Status::assert_failed,
                         "ASSERTSTR failed: " + std::string(first) + " != " + std::string(second),
                         line.arguments[0].column);
  }
}

// END [start]: stops reading the sources here (the including ones too); the
// value is the program's start address.
void Z80Assembler::DirectiveEND() {
  if (!line.arguments.empty()) results.startAddress = static_cast<std::uint16_t>(EvaluateOperand(true, false));
  keepReading = false;
}

void Z80Assembler::DirectiveUNREFS() { ReadSwitchArgument(Directive::UNREFS, unrefs); }
void Z80Assembler::DirectiveVERBOSE() { ReadSwitchArgument(Directive::VERBOSE, options.verbose); }
void Z80Assembler::DirectiveTRACE() { ReadSwitchArgument(Directive::TRACE, options.trace); }

// No argument switches on; otherwise ON or OFF in any case.
bool Z80Assembler::ReadSwitchArgument(Directive directive, bool& flag) {
  static const std::vector<std::string> kWords{"OFF", "ON"};
  if (line.arguments.empty()) return flag = true;
  const LineArgument& argument = line.arguments.front();
  const std::optional<std::size_t> word = FindNameIgnoringCase(kWords, argument.text);
  if (!word) {
    std::string message =
        "Unrecognised " + GetDirectiveName(directive) + " argument '" + std::string(argument.text) + "'";
    utils::SuggestNames(kWords, argument.text, message);
    throw AssemblerError(Status::unrecognised_value, message, argument.column);
  }
  return flag = *word == 1;
}

}  // namespace glimz80
