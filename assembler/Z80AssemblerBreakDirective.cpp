// BREAK: a debugger breakpoint asked for at a place in the code. The
// assembler records the request with its source place; the host turns it
// into a breakpoint of the machine after the run.
#include <set>

#include "assembler/Z80Assembler.h"
#include "foundation/TextFormat.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

// The order is tied to BreakType: ParseBreakArguments casts index plus 1, so HERE at index 0
// becomes 1. A word added or moved here needs the same change in the enum.
const std::vector<std::string> kBreakTypeWords{
    "HERE", "BRANCH", "NO_BRANCH", "READ", "WRITE", "READ_WRITE", "PORT_READ", "PORT_WRITE", "PORT_READ_WRITE",
    "CONDITION", "DI_HALT", "INT_TAKEN", "NMI_TAKEN", "INT_RETRIGGERED"};
const std::vector<std::string> kBreakOptionWords{"CONDITION", "COMMENT", "ONESHOT", "SNIPPET", "LENGTH",
                                                 "VALUE",     "ADDRESS", "RAM",     "ROM",     "ADDRESS_MASK"};
// The enumerators are indices into kBreakOptionWords and must keep its order; RAM, for instance,
// is found at index 7, which is kRAM.
enum BreakOption : std::size_t {
  kCondition = 0, kComment, kOneShot, kSnippet, kLength, kValue, kAddress, kRAM, kROM, kAddressMask,
};

// The first word (up to a blank or tab) and the rest, trimmed.
void SplitFirstWord(std::string_view text, std::string_view& word, std::string_view& rest) {
  // "CONDITION a > 5" splits into "CONDITION" and "a > 5". Without a blank the end is npos, so
  // substr takes the whole text as the word and the rest is empty.
  const std::size_t end = text.find_first_of(" \t");
  word = text.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(end));
}

// Takes off one pair of equal quotes, single or double. Text with mismatched quotes, or a single
// quote character alone, comes back unchanged.
std::string_view Unquoted(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

bool IsPortType(BreakType type) {
  return type == BreakType::PORT_READ || type == BreakType::PORT_WRITE || type == BreakType::PORT_READ_WRITE;
}

}  // namespace

void Z80Assembler::DirectiveBREAK() {
  // Leaves before the arguments are read, so in this mode no request is recorded and no mistake in
  // them is reported.
  if (mode == 2) return;
  BreakRequest request;
  // The current address and pages are the starting point; ADDRESS, RAM and ROM replace parts of
  // them later.
  request.location = location;
  if (line.arguments.empty()) {
    request.type = BreakType::HERE;
    request.comment = "BREAK HERE";
  } else if (!ParseBreakArguments(request)) {
    // Mistakes in the arguments throw; false means that an option's value could not be had, and
    // then the whole request is dropped.
    return;
  }
  request.sourcePath = GetCurrentSourceName();
  request.line = sourceStack.empty() ? 0 : static_cast<std::int64_t>(sourceStack.back().line);
  // Added only once everything is parsed, so neither an error nor a dropped value leaves a
  // half-filled request in the results.
  results.breakRequests.push_back(std::move(request));
}

// The first argument is the type, the others are options in any order, each allowed once. The
// request is filled in as they are read, so it is usable only when true is returned.
bool Z80Assembler::ParseBreakArguments(BreakRequest& request) {
  const LineArgument& first = line.arguments.front();
  std::string_view typeWord;
  std::string_view rest;
  SplitFirstWord(first.text, typeWord, rest);
  const std::optional<std::size_t> type = FindNameIgnoringCase(kBreakTypeWords, typeWord);
  if (!type) {
    std::string message = "Unrecognised BREAK type '" + std::string(first.text) + "'";
    utils::SuggestNames(kBreakTypeWords, typeWord, message);
    throw AssemblerError(Status::unknown_target, message, first.column);
  }
  request.type = static_cast<BreakType>(*type + 1);
  std::set<std::size_t> used;
  // As a type, CONDITION carries its expression in the same argument. It is stored as text, not
  // evaluated here, and marked as used so that a later CONDITION option is refused as a duplicate.
  if (request.type == BreakType::CONDITION) {
    if (rest.empty()) {
      throw AssemblerError(Status::insufficient_arguments, "Missing CONDITION value", first.column + typeWord.size());
    }
    request.condition = std::string(rest);
    used.insert(kCondition);
  } else if (!rest.empty()) {
    throw AssemblerError(Status::extra_arguments,
                         "Unexpected argument after the BREAK type: '" + std::string(first.text) + "'",
                         first.column + typeWord.size());
  }

  // The request already holds the current address, so the address alone cannot show whether
  // ADDRESS was written.
  bool addressGiven = false;
  for (std::size_t i = 1; i < line.arguments.size(); ++i) {
    const LineArgument& argument = line.arguments[i];
    std::string_view optionWord;
    std::string_view valueText;
    SplitFirstWord(argument.text, optionWord, valueText);
    const std::optional<std::size_t> option = FindNameIgnoringCase(kBreakOptionWords, optionWord);
    if (!option) {
      std::string message = "Unrecognised BREAK option '" + std::string(optionWord) + "'";
      utils::SuggestNames(kBreakOptionWords, optionWord, message);
      throw AssemblerError(Status::unrecognised_value, message, argument.column);
    }
    // insert reports false in second when the option was already in the set. RAM and ROM are
    // separate entries, so both may appear, and the later one decides.
    if (!used.insert(*option).second) {
      throw AssemblerError(Status::bad_value,
                           "BREAK parameter already used: " + platform::ToUpperAscii(optionWord), argument.column);
    }
    // Quotes come off before the switch, so numeric options also accept a quoted expression, and
    // CONDITION "" counts as missing.
    valueText = Unquoted(valueText);
    std::int64_t number = 0;
    // Leaves its result in number, which may be used only after true. The limit is inclusive, and
    // for the 8-bit and 16-bit fields it keeps the casts below from cutting off high bits: VALUE
    // 256 throws instead of becoming 0.
    const auto evaluate = [&](std::int64_t limit, const char* label) {
      if (TrimBlanks(valueText).empty()) throw AssemblerError(Status::expected_value, "Missing number", argument.column);
      if (!EvaluateRequestValue(LineArgument{valueText, argument.column}, number, true)) return false;
      if (number > limit) {
        throw AssemblerError(Status::number_out_of_range,
                             std::string(label) + ": \"" + std::string(TrimBlanks(valueText)) + "\" : " +
                                 utils::Evaluator::ResultText(evaluator.GetLastResult()),
                             argument.column);
      }
      return true;
    };
    switch (*option) {
      case kCondition:
        if (valueText.empty()) throw AssemblerError(Status::expected_value, "Missing CONDITION value", argument.column);
        request.condition = std::string(valueText);
        break;
      case kComment:
        request.comment = std::string(valueText);
        break;
      case kOneShot:
        // A parameter here only earns a warning; the option still takes effect.
        if (!valueText.empty())
          messageSink(MessageStyle::warning, "BREAK ONESHOT ignoring parameter: " + std::string(valueText));
        request.oneShot = true;
        break;
      case kSnippet:
        if (!evaluate(10, "snippet number")) return false;
        request.snippet = number;
        break;
      case kLength:
        if (!evaluate(0xFFFF, "")) return false;
        request.length = static_cast<std::uint16_t>(number);
        break;
      case kValue:
        if (!evaluate(255, "VALUE parameter")) return false;
        request.value = static_cast<std::uint8_t>(number);
        break;
      case kAddress:
        if (!evaluate(0xFFFF, "")) return false;
        // Replaces the address alone; the pages stay those of the current location unless RAM or
        // ROM is given.
        request.location.address = static_cast<std::uint16_t>(number);
        addressGiven = true;
        break;
      case kRAM:
        if (!evaluate(9, "RAM page")) return false;
        request.location.ramPage = static_cast<RAMPage>(number);
        // Choosing a page of one kind opens the other kind to any, which drops the page taken over
        // from the current location.
        request.location.romPage = ROMPage::any;
        break;
      case kROM:
        if (!evaluate(20, "ROM number")) return false;
        request.location.romPage = static_cast<ROMPage>(number);
        request.location.ramPage = RAMPage::any;
        break;
      case kAddressMask:
        if (!evaluate(0xFFFF, "")) return false;
        request.addressMask = static_cast<std::uint16_t>(number);
        break;
      default:
        break;
    }
  }
  // Checked after the loop because ADDRESS may stand anywhere among the options. Without it, the
  // code address the request started with would be taken for the port.
  if (IsPortType(request.type) && !addressGiven) {
    throw AssemblerError(Status::expected_value, "Port ADDRESS must be specified", first.column + first.text.size());
  }
  // Also reached by a COMMENT option with no text. The directive is rebuilt from its arguments:
  // BREAK with WRITE and LENGTH 4 gives "BREAK WRITE,LENGTH 4".
  if (request.comment.empty()) {
    request.comment = std::string(line.mnemonic) + " " + std::string(first.text);
    for (std::size_t i = 1; i < line.arguments.size(); ++i) request.comment += "," + std::string(line.arguments[i].text);
  }
  return true;
}

}  // namespace glimz80
