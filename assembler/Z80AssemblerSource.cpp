// The source reader: sources line by line, each line cut into label,
// mnemonic, arguments and comment, then processed.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "assembler/Z80Assembler.h"
#include "foundation/AddressText.h"
#include "foundation/FileUtils.h"
#include "foundation/Lines.h"
#include "foundation/TextFormat.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsLabelCharacter(char c) { return c == '.' || c == '_' || IsAlnum(c); }

constexpr std::string_view kLineDelimiters = "\t ,:;";
constexpr std::string_view kCommaDelimiters = ",;";

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string GetParseStateName(ParseState state) {
  switch (state) {
    case ParseState::Code: return "Code";
    case ParseState::Struct: return "Struct";
    case ParseState::Macro: return "Macro";
    case ParseState::Rept: return "Rept";
    case ParseState::WithinIfTrue: return "Within If (true)";
    case ParseState::WithinIfFalse: return "Within If (false)";
  }
  return "Unknown ParseState";
}

bool NextLineToken(std::string_view& token, std::string_view text, std::size_t& position, std::size_t& start,
                   std::string_view delimiters) {
  while (position < text.size() && (IsBlank(text[position]) || text[position] == ',')) ++position;
  token = {};
  if (position >= text.size()) return false;
  start = position;
  char quote = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      // "AF'": an apostrophe right after a letter or digit, two or more
      // characters into the token, is part of the name.
      if (c == '\'' && i - start >= 2 && IsAlnum(text[i - 1])) continue;
      quote = c;
      continue;
    }
    if (c == ';' && i == start) break;  // a comment: the rest of the line
    if (delimiters.find(c) == std::string_view::npos) continue;
    token = TrimBlanks(text.substr(start, i - start));
    if (token.empty()) break;  // a delimiter at the token's own start
    position = c == ';' ? i : i + 1;
    return true;
  }
  // The text ended first (or a comment, or an empty token): the rest.
  std::string_view rest = text.substr(start);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  token = rest;
  position = text.size();
  return !token.empty();
}

std::string Z80Assembler::GetSourceName(std::size_t index) const {
  if (index >= sources.size()) return "bad_filenum_" + std::to_string(index);
  return sources[index].source->GetLocationUtf8();
}

std::string Z80Assembler::GetCurrentSourceName() const {
  if (sourceStack.empty()) return {};
  const SourceFrame& top = sourceStack.back();
  const std::size_t index = top.hasSource ? top.sourceIndex : 0;
  return index < sources.size() ? sources[index].source->GetLocationUtf8() : std::string();
}

void Z80Assembler::AppendLocation(const SourceLocation& where, std::string& text) const {
  if (!where.hasSource) return;
  if (!text.empty()) text += ' ';
  text += "@ " + GetSourceName(where.sourceIndex) + "(" + std::to_string(where.line) + ")";
}

Status Z80Assembler::Include(std::shared_ptr<DataSource> source) {
  if (source->kind == DataSource::Kind::file || source->kind == DataSource::Kind::zip_member) {
    // One spelling per file, so that a file included twice is found again:
    // the absolute path with "." and ".." resolved (links too, where it exists).
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(source->path, error);
    if (error || absolute.empty()) absolute = std::filesystem::absolute(source->path, error);
    if (error || absolute.empty()) {
      throw AssemblerError(Status::bad_path, "Include: Unable to make path absolute: " + source->GetLocationUtf8(),
                           0);
    }
    if (source->kind == DataSource::Kind::file) {
      source->SetPath(absolute);
    } else {
      source->path = absolute;
      source->SetArchiveMember(source->member);
    }
  }

  // Paths are compared exactly: two spellings that differ in case name two
  // files on this system's file systems.
  const std::string& name = source->GetLocationUtf8();
  const auto found = std::find_if(sources.begin(), sources.end(), [&name](const SourceEntry& entry) {
    return entry.source->GetLocationUtf8() == name;
  });
  std::size_t index = 0;
  if (found != sources.end()) {
    index = found->index;
    source = found->source;
  } else {
    index = sources.size();
    source->acceptedExtensions.clear();
    // An empty text in memory is a source without lines, not a failed load.
    const bool emptyText = source->kind == DataSource::Kind::memory && source->data.empty();
    const Status loaded = emptyText ? Status::ok : source->Load(source->data, kSourceSizeLimit);
    if (loaded != Status::ok) {
      throw AssemblerError(Status::load_file_error,
                           "Include: Unable to load: " + source->GetLocationUtf8() + " (" +
                               utils::LoadFailureText(source->path, loaded, kSourceSizeLimit) + ")",
                           0);
    }
    // A file the assembler read is an input of the whole run from now on.
    source->NoteAsRunInput();
    sources.push_back({source, index});
  }

  if (sourceStack.size() >= kMaxNestedSources) {
    throw AssemblerError(Status::max_nested_includes,
                         "Include: reached maximum nesting level of " + std::to_string(sourceStack.size()) +
                             " files",
                         line.mnemonicColumn);
  }
  // A source that is still being read would include itself again and again.
  if (std::find(openSources.begin(), openSources.end(), index) != openSources.end()) {
    throw AssemblerError(Status::max_nested_includes,
                         "Include: " + source->GetLocationUtf8() + " includes itself", line.mnemonicColumn);
  }

  SourceFrame frame;
  frame.sourceIndex = index;
  frame.hasSource = true;
  frame.line = sourceStack.empty() ? 0 : sourceStack.back().line;
  frame.expansion = expansion;
  sourceStack.push_back(frame);
  openSources.push_back(index);
  currentSource = index;

  // The included lines are read from their file, not replayed, whatever
  // expansion the INCLUDE line belongs to: their ENDM and ENDR close blocks.
  const ParseState includedBy = expansion;
  expansion = ParseState::Code;
  const std::vector<std::uint8_t>& bytes = source->data;
  utils::ForEachLine(memview(bytes.data(), bytes.size()), [this](std::string_view& text, std::size_t lineIndex) {
    ++linesProcessed;
    return ParseLine(text, lineIndex);
  });

  // On an error the records stay: the report reads where the failing line was.
  expansion = includedBy;
  sourceStack.pop_back();
  openSources.pop_back();
  if (!sourceStack.empty()) currentSource = sourceStack.back().hasSource ? sourceStack.back().sourceIndex : 0;
  return Status::ok;
}

bool Z80Assembler::ParseLine(std::string_view& text, std::size_t index) {
  sourceStack.back().line = index + 1;
  if (options.trace) {
    std::string number = std::to_string(index + 1);
    if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
    messageSink(MessageStyle::info, utils::GetFullAddressText(location) + number + ": (" +
                                        (blockStack.back().active ? "true" : "false") + ") " + std::string(text));
  }

  line.text = text;
  line.label = {};
  line.mnemonic = {};
  line.arguments.clear();
  line.directive = Directive::none;
  line.directiveEntry = nullptr;
  line.mnemonicColumn = 0;
  line.commentColumn = text.size();
  line.scanPosition = 0;

  std::string_view delimiters = kLineDelimiters;
  std::string_view token;
  std::size_t start = 0;
  std::string upper;
  while (NextLineToken(token, text, line.scanPosition, start, delimiters)) {
    if (token.front() == ';') {
      line.commentColumn = start;
      break;
    }
    if (start == 0) {
      if (token.back() == ':') token.remove_suffix(1);
      line.label = token;
    } else if (!line.mnemonic.empty()) {
      line.arguments.push_back({token, start});
      delimiters = kCommaDelimiters;
    } else {
      line.mnemonic = token;
      line.mnemonicColumn = start;
      upper = platform::ToUpperAscii(token);
      const auto entry = directiveMap.find(upper);
      if (entry != directiveMap.end()) {
        line.directive = entry->second.directive;
        line.directiveEntry = &entry->second;
        if ((entry->second.flags & CommaArguments) != 0) delimiters = kCommaDelimiters;
      }
    }
  }
  ProcessLine();
  return keepReading;
}

void Z80Assembler::ProcessLine() {
  structInstanceType = {};
  lineBytes = 0;
  lineAddress = location.address;
  const ParseState state = blockStack.back().state;
  const std::string_view reptKey = currentRept;
  // A MACRO or REPT body is only recorded: its lines act when it is replayed,
  // so each takes effect once per expansion or repetition.
  const bool recording = state == ParseState::Macro || state == ParseState::Rept;

  Label* defined = nullptr;
  if (!line.label.empty() && blockStack.back().active && line.directive != Directive::DEFL) {
    if (mode != 2) {
      if (line.label == ".") throw AssemblerError(Status::bad_label, "Invalid label format: .", 0);
      const auto bad = std::find_if_not(line.label.begin(), line.label.end(), IsLabelCharacter);
      if (bad != line.label.end()) {
        throw AssemblerError(Status::bad_label, "Invalid label format: " + std::string(line.label),
                             static_cast<std::size_t>(bad - line.label.begin()));
      }
    }
    // Inside a STRUCT (also within an IF there) a label names a member.
    if (state == ParseState::Macro) {
      AddMacroLocalLabel();
    } else if (state == ParseState::Rept) {
      AddReptLocalLabel();
    } else if (GetDefinitionState() == ParseState::Code) {
      defined = DefineLabel();
    }
  }
  if (recording && mode != 2) RecordBlockLine(state);

  if (line.mnemonic.empty()) {
    ListProcessedLine();
    return;
  }
  if (line.directiveEntry != nullptr) {
    bool runs = false;
    if (state == ParseState::Macro) {
      runs = line.directive == Directive::ENDM;
    } else if (state == ParseState::Rept) {
      // REPT runs only to refuse the nesting.
      runs = line.directive == Directive::ENDR || line.directive == Directive::REPT;
    } else {
      runs = blockStack.back().active || (line.directiveEntry->flags & Conditional) != 0;
    }
    if (runs) (this->*line.directiveEntry->handler)();
  }
  if (recording) {
    const bool closed = line.directive == Directive::ENDR && blockStack.back().state != ParseState::Rept;
    ListProcessedLine();
    // The recorded ENDR of a block being replayed belongs to that block: a
    // REPT that a MACRO call in the replay left open is closed by it but not
    // replayed. Replaying it would run the MACRO's lines it recorded, a call
    // of the same MACRO among them, and open another such REPT without end.
    if (state == ParseState::Rept && closed && blockStack.back().active && expansion != ParseState::Rept) {
      ExpandRept(reptKey);
    }
    return;
  }
  if (!blockStack.back().active) {
    ListProcessedLine();
    return;
  }

  // A STRUCT name wins over a MACRO and an instruction, and is instantiated
  // even after a directive of the same name has run.
  if (StructDef* def = FindStruct(line.mnemonic)) {
    structInstanceType = line.mnemonic;
    EmitStructInstance(*def, defined);
    ListProcessedLine();
    return;
  }
  if (line.directiveEntry != nullptr) {
    ListProcessedLine();
    return;
  }
  // A MACRO call is listed before the lines of its expansion.
  if (const MacroDef* def = FindMacro(line.mnemonic)) {
    CheckMacroCall(*def);
    ListProcessedLine();
    ExpandMacro(*def);
    return;
  }
  AssembleInstruction(GetDefinitionState());
  ListProcessedLine();
}

void Z80Assembler::AssembleInstruction(ParseState state) {
  const std::string_view text = line.text.substr(line.mnemonicColumn, line.commentColumn - line.mnemonicColumn);
  instruction.SetAddress(location.address);
  // A STRUCT member's bytes are fixed at its definition: no name in them can
  // be filled in later, so an undefined one is an error at once.
  if (state == ParseState::Struct) instruction.SetForwardReferencesAllowed(false);
  const Z80Instruction::ErrorCode code = instruction.Assemble(text);
  instruction.SetForwardReferencesAllowed(mode == 0);
  const auto codeText = [code] {
    return std::to_string(static_cast<unsigned>(code)) + " " + Z80Instruction::GetErrorText(code);
  };
  if (code == Z80Instruction::ErrorCode::unknown_instruction) {
    std::string message = "Unrecognised directive or mnemonic '" + std::string(line.mnemonic) + "'";
    utils::SuggestNames(GetDirectiveNames(), line.mnemonic, message);
    throw AssemblerError(Status::unknown_directive, message, line.mnemonicColumn);
  }
  if (code != Z80Instruction::ErrorCode::ok) {
    throw AssemblerError(Status::bad_instruction, "Assembler error \"" + std::string(text) + "\": #" + codeText(),
                         line.mnemonicColumn + instruction.GetErrorPosition());
  }
  if (mode == 0) {
    ++results.instructionCount;
    if (instruction.UsedUndocumented()) ++results.undocumentedCount;
  }
  if (state == ParseState::Struct) {
    AddStructMember(instruction.GetBytes(), instruction.IsInstruction());
    return;
  }
  if (instruction.HasUnresolved()) {
    if (mode != 0) {
      throw AssemblerError(Status::forward_reference_failure,
                           "Failed to resolve \"" + std::string(text) + "\": #" + codeText(), line.mnemonicColumn);
    }
    RecordForwardReference();
  }
  EmitBytes(instruction.GetBytes());
}

}  // namespace glimz80
