// DEFINE, DEFL (also "=") and EQU: names for numbers and texts.
#include <algorithm>

#include "assembler/Z80Assembler.h"

namespace glimz80 {

namespace {

constexpr std::int64_t kHighestBank = 7;

}  // namespace

// DEFINE name [, value]: an identifier that may not be defined again; 1
// without a value. Nothing in the listing pass, where it exists already.
void Z80Assembler::DirectiveDEFINE() {
  if (mode == 2) return;
  ExpectOneOrTwoArguments();
  const LineArgument& nameArgument = line.arguments.front();
  const std::string_view name = nameArgument.text;
  if (const Identifier* existing = FindIdentifier(name); existing != nullptr && !existing->isMutable) {
    std::string message = "Identifier '" + std::string(name) + "' already exists with value: " + existing->GetValueText();
    std::string place;
    AppendLocation(existing->definition, place);
    if (!place.empty()) message += " " + place;
    message += ". Use DEFL if you wish to create an identifier that can be redefined.";
    throw AssemblerError(Status::duplicate_identifier, message, nameArgument.column);
  }
  if (const auto bad = FindBadNameCharacter(name)) {
    throw AssemblerError(Status::bad_label, "Invalid DEFINE identifier name: " + std::string(name),
                         nameArgument.column + *bad);
  }
  Identifier identifier;
  identifier.value = 1;
  if (line.arguments.size() == 2) {
    const LineArgument& valueArgument = line.arguments[1];
    std::string_view text;
    if (GetTextArgument(valueArgument, text)) {
      identifier.isText = true;
      identifier.text = text;
    } else {
      EvaluateText(valueArgument.text, identifier.value, valueArgument.column, true, false);
    }
  }
  identifier.definition = {currentSource, true, sourceStack.empty() ? 0 : sourceStack.back().line};
  identifiers.insert_or_assign(name, identifier);
}

// label DEFL value (also label = value): an identifier that may be set again
// and again; it replaces one of the same name, also one made by DEFINE.
void Z80Assembler::DirectiveDEFL() {
  const std::string_view name = line.label;
  if (name.empty()) throw AssemblerError(Status::insufficient_arguments, "DEFL: expected label", 0);
  if (name.front() == '.') throw AssemblerError(Status::local_label_prohibited, "DEFL: cannot use local", 0);
  ExpectArguments(1);
  if (mode != 2) {
    if (const auto bad = FindBadNameCharacter(name)) {
      throw AssemblerError(Status::bad_label, "Invalid DEFL name: " + std::string(name), *bad);
    }
  }
  Identifier identifier;
  const LineArgument& argument = line.arguments.front();
  std::string_view text;
  if (GetTextArgument(argument, text)) {
    identifier.isText = true;
    identifier.text = text;
  } else {
    EvaluateText(GetOperandText(), identifier.value, argument.column, true, false);
  }
  if (const Identifier* replaced = FindIdentifier(name)) identifier.referenceCount = replaced->referenceCount;
  identifier.isMutable = true;
  identifiers.insert_or_assign(name, identifier);
}

// label EQU value [, bank]: the line's label gets the value as its address
// (and the bank as its RAM page) instead of the current location.
void Z80Assembler::DirectiveEQU() {
  if (line.label.empty()) throw AssemblerError(Status::insufficient_arguments, "EQU: expected label", 0);
  ExpectOneOrTwoArguments();
  std::int64_t value = 0;
  EvaluateText(line.arguments[0].text, value, line.arguments[0].column, true, true);
  std::optional<std::int64_t> bank;
  if (line.arguments.size() == 2) {
    std::int64_t page = 0;
    EvaluateText(line.arguments[1].text, page, line.arguments[1].column, true, true);
    if (page > kHighestBank) {
      throw AssemblerError(Status::number_out_of_range, "EQU: bank number must be between 0 and 7",
                           line.arguments[1].column);
    }
    bank = page;
  }
  const auto found = labels.find(line.label);
  if (found == labels.end()) {
    throw AssemblerError(Status::internal_error, "Internal error. Couldn't find label " + std::string(line.label), 0);
  }
  found->second.location.address = static_cast<std::uint16_t>(value);
  if (bank) found->second.location.ramPage = static_cast<RAMPage>(*bank);
}

}  // namespace glimz80
