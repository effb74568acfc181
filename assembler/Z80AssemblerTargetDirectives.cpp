// TARGET (DEVICE), IMPORT, DISPLAY and DEFNM: the model the code is for and
// the directives that turn text into messages or into the model's characters.
#include "assembler/Z80Assembler.h"
#include "basic/BASICGenerator.h"
#include "basic/KeywordTables.h"
#include "basic/SysVar.h"
#include "basic/ZX8xLoaderProgram.h"
#include "foundation/AddressText.h"
#include "foundation/EnumTexts.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

namespace {

// Where a Jupiter Ace program starts: the first free byte after the
// dictionary of a freshly started machine.
constexpr std::uint16_t kAceProgramStart = 0x3CF0;
// The USR call styles of the ZX80 and ZX81 loaders: PRINT and RAND.
constexpr int kZX80LoaderStyle = 0;
constexpr int kZX81LoaderStyle = 1;

bool IsBankedModel(Model model) {
  return model == Model::spectrum_128k || model == Model::spectrum_plus2 || model == Model::spectrum_plus2A ||
         model == Model::spectrum_plus3;
}

bool IsQuoted(std::string_view text) { return text.size() > 1 && text.front() == '"' && text.back() == '"'; }

}  // namespace

bool Z80Assembler::GetTextArgument(const LineArgument& argument, std::string_view& text) {
  if (IsQuoted(argument.text)) {
    text = argument.text.substr(1, argument.text.size() - 2);
    return true;
  }
  const Identifier* identifier = FindIdentifier(argument.text);
  if (identifier == nullptr || !identifier->isText) return false;
  text = identifier->text;
  return true;
}

// TARGET model (also DEVICE): the model for the rest of the run. The ZX80,
// ZX81 and Jupiter Ace targets also move the address to where their programs
// keep machine code.
void Z80Assembler::DirectiveTARGET() {
  ExpectArguments(1);
  const LineArgument& argument = line.arguments.front();
  const Model model = utils::GetModelFromOptionName(argument.text);
  if (model == Model::none) {
    std::string message = "Unknown target '" + std::string(argument.text) + "'";
    utils::SuggestNames(utils::GetModelOptionNames(), argument.text, message);
    throw AssemblerError(Status::unknown_target, message, argument.column);
  }
  options.target = model;
  bankedTarget = IsBankedModel(model);

  std::optional<std::uint16_t> address;
  if (model == Model::zx80) {
    BASICGenerator generator(GetBASICKeywordTable(Model::zx80), Model::zx80);
    address = zx80::GenerateLoaderProgram(generator, {}, kZX80LoaderStyle);
  } else if (model == Model::zx81) {
    BASICGenerator generator(GetBASICKeywordTable(Model::zx81), Model::zx81);
    address = zx81::GenerateLoaderProgram(generator, {}, kZX81LoaderStyle);
  } else if (model == Model::ace) {
    address = kAceProgramStart;
  }
  if (!address) return;
  location.address = *address;
  messageSink(MessageStyle::info, "TARGET setting ORG to " + utils::Hex16(*address));
}

// IMPORT SYSVARS: the target model's system variables as labels.
void Z80Assembler::DirectiveIMPORT() {
  static const std::vector<std::string> kTypes{"SYSVARS"};
  ExpectArguments(1);
  const LineArgument& argument = line.arguments.front();
  if (!FindNameIgnoringCase(kTypes, argument.text)) {
    std::string message = "Unrecognised IMPORT type '" + std::string(argument.text) + "'";
    utils::SuggestNames(kTypes, argument.text, message);
    throw AssemblerError(Status::unrecognised_value, message, argument.column);
  }
  ImportSystemVariables();
}

void Z80Assembler::ImportSystemVariables() {
  if (mode != 0) return;
  if (options.target == Model::none) {
    messageSink(MessageStyle::warning, "No system variables imported because TARGET is NONE");
    return;
  }
  std::size_t count = 0;
  for (const SysVar* table : GetSysVarTables(options.target, 0)) {
    if (table == nullptr) continue;
    for (const SysVar* entry = table; entry->address != 0; ++entry) {
      Label label;
      label.location = PageDescriptor{entry->address, RAMPage::any, ROMPage::any};
      label.imported = true;
      const auto existing = labels.find(entry->name);
      if (existing != labels.end()) {
        if (existing->second.location != label.location) {
          messageSink(MessageStyle::warning,
                      "Warning: imported label '" + std::string(entry->name) +
                          "' is overwriting existing with a different address. Old: " +
                          utils::GetFullAddressText(existing->second.location) +
                          ". New: " + utils::GetFullAddressText(label.location));
        }
        existing->second = std::move(label);
      } else {
        labels.emplace(entry->name, std::move(label));
      }
      ++count;
    }
  }
  messageSink(MessageStyle::info, "Imported " + std::to_string(count) + " system variable symbols from " +
                                      utils::GetModelName(options.target));
}

// DISPLAY item, ...: one message made of quoted texts, text identifiers and
// values in signed decimal, joined without separators. Source pass only.
void Z80Assembler::DirectiveDISPLAY() {
  if (mode != 0) return;
  ExpectAtLeastArguments(1);
  std::string message;
  for (const LineArgument& argument : line.arguments) {
    std::string_view text;
    if (GetTextArgument(argument, text)) {
      message += text;
      continue;
    }
    std::int64_t value = 0;
    EvaluateText(argument.text, value, argument.column, true, false);
    message += std::to_string(value);
  }
  messageSink(MessageStyle::info, message);
}

// DEFNM item, ...: texts in the target model's character codes and values as
// single bytes. A value that names a label further down stands as 0 until
// the fix-up pass runs the line again.
void Z80Assembler::DirectiveDEFNM() {
  ExpectAtLeastArguments(1);
  std::vector<std::uint8_t> bytes;
  bool recorded = false;
  for (const LineArgument& argument : line.arguments) {
    std::string_view text;
    if (GetTextArgument(argument, text)) {
      if (options.target == Model::none) {
        throw AssemblerError(Status::no_target, "DEFNM used without a TARGET model specified", 0);
      }
      const BASICKeywordTable* table = GetBASICKeywordTable(options.target);
      if (table == nullptr) {
        throw AssemblerError(Status::target_unsupported,
                             "DEFNM not supported with a TARGET of " + utils::GetModelName(options.target), 0);
      }
      std::vector<std::uint8_t> codes;
      const Status status = table->Tokenise(std::string(text), codes, options.target);
      if (status != Status::ok) {
        throw AssemblerError(Status::decode_error,
                             "DEFNM unable to convert message to native bytes: " + std::string(text) + " (" +
                                 utils::GetStatusText(status) + ")",
                             argument.column);
      }
      bytes.insert(bytes.end(), codes.begin(), codes.end());
      continue;
    }
    std::int64_t value = 0;
    if (!EvaluateText(argument.text, value, argument.column, false, false)) {
      if (mode == 1 || evaluator.GetLastResult() != utils::Evaluator::Result::unknown_symbol) {
        ThrowCannotEvaluate(argument.text, argument.column);
      }
      // One record per line: the fix-up pass runs the whole line again.
      if (!recorded) RecordForwardReference();
      recorded = true;
      value = 0;
    }
    if (static_cast<std::uint64_t>(value) > 0xFF) {
      throw AssemblerError(Status::number_out_of_range,
                           "DEFNM byte out of range: " + std::to_string(static_cast<std::uint64_t>(value)),
                           argument.column);
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  EmitBytes(bytes);
}

}  // namespace glimz80
