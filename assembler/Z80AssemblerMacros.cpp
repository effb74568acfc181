// MACRO ... ENDM and REPT ... ENDR: blocks of source lines recorded as
// views of the source and replayed through ParseLine, with the parameters of
// a MACRO call and fresh names for local labels put into the replayed text.
//
// A recorded body does nothing while it is recorded (only its closing
// directive runs, and REPT to refuse nesting): every line acts once per
// expansion or repetition.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "assembler/Z80Assembler.h"

namespace glimz80 {

namespace {

bool IsNameCharacter(char c) {
  return c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// Longest line a substitution may make of a shorter one. Every MACRO level
// can multiply a line's length (an argument that holds its parameter twice
// doubles it), so without a bound a handful of nested calls would exhaust
// memory long before the depth limit ends them.
constexpr std::size_t kMaxExpandedLine = 64 * 1024;

// Replaces every occurrence of `name` by `value`, searching on after each
// insertion, so a value that holds the name is not replaced again. The new
// text is built in one pass; a result that would pass kMaxExpandedLine (and
// the length of the text it came from) throws std::length_error.
bool ReplaceAll(std::string& text, std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  std::size_t at = text.find(name);
  if (at == std::string::npos) return false;
  const std::size_t limit = std::max(kMaxExpandedLine, text.size());
  std::string result;
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(name, from)) {
    if (result.size() + (at - from) + value.size() > limit) throw std::length_error("expanded line too long");
    result.append(text, from, at - from).append(value);
    from = at + name.size();
  }
  if (result.size() + (text.size() - from) > limit) throw std::length_error("expanded line too long");
  result.append(text, from);
  text = std::move(result);
  return true;
}

bool IsLocalLabel(std::string_view label) { return label.size() >= 2 && label.front() == '.'; }

// A MACRO calling itself (or two calling each other) ends here.
constexpr std::uint32_t kMaxMacroDepth = 100;

}  // namespace

std::optional<std::size_t> FindBadNameCharacter(std::string_view name) {
  if (name == ".") return 0;
  const auto bad = std::find_if_not(name.begin(), name.end(), IsNameCharacter);
  if (bad == name.end()) return std::nullopt;
  return static_cast<std::size_t>(bad - name.begin());
}

bool SubstituteLocalLabels(std::string& text, const std::set<std::string>& names, std::string_view suffix) {
  bool changed = false;
  for (const std::string& name : names) changed |= ReplaceAll(text, name, name + std::string(suffix));
  return changed;
}

void Z80Assembler::ResetBlockDirectives() {
  currentMacro = {};
  currentRept = {};
  currentStruct = {};
  structInstanceType = {};
  reptKeyUses.clear();
  reptCount = 0;
  macroDepth = 0;
}

void Z80Assembler::CheckNotNested(ParseState state) {
  if ((blockStack.back().openStates & (1u << static_cast<unsigned>(state))) == 0) return;
  const auto open = std::find_if(blockStack.begin(), blockStack.end(),
                                 [state](const BlockState& block) { return block.state == state; });
  if (open == blockStack.end()) return;
  throw AssemblerError(Status::nesting_prohibited,
                       "Nested " + GetParseStateName(state) + " prohibited - previous one at " +
                           GetSourceName(open->sourceIndex) + "(" + std::to_string(open->line) + ")",
                       line.mnemonicColumn);
}

Z80Assembler::MacroDef* Z80Assembler::FindMacro(std::string_view name) {
  const auto it = macros.find(name);
  if (it == macros.end()) return nullptr;
  ++it->second.referenceCount;
  return &it->second;
}

Z80Assembler::MacroDef& Z80Assembler::GetCurrentMacro() {
  const auto it = macros.find(currentMacro);
  if (it == macros.end()) {
    throw AssemblerError(Status::internal_error,
                         "Internal error. Couldn't find current MACRO " + std::string(currentMacro), 0);
  }
  return it->second;
}

Z80Assembler::ReptBlock& Z80Assembler::FindRept(std::string_view key) {
  const auto it = repts.find(key);
  if (it == repts.end()) {
    throw AssemblerError(Status::internal_error, "Internal error. Couldn't find REPT " + std::string(key), 0);
  }
  return it->second;
}

// MACRO name [, parameter ...]; also MACRO name parameter, ...
void Z80Assembler::DirectiveMACRO() {
  ExpectAtLeastArguments(1);
  const std::string_view name = line.arguments.front().text;
  if (mode != 2) {
    CheckNotNested(ParseState::Macro);
    if (const auto bad = FindBadNameCharacter(name)) {
      throw AssemblerError(Status::invalid_macro_name, "Bad MACRO name: " + std::string(name), *bad);
    }
    const auto existing = macros.find(name);
    if (existing != macros.end()) {
      std::string message = "MACRO '" + std::string(name) + "' already defined";
      AppendLocation(existing->second.definition, message);
      throw AssemblerError(Status::duplicate_macro_name, message, line.mnemonicColumn);
    }
    MacroDef def;
    def.name = name;
    for (std::size_t i = 1; i < line.arguments.size(); ++i) {
      const LineArgument& argument = line.arguments[i];
      if (FindBadNameCharacter(argument.text)) {
        throw AssemblerError(Status::invalid_macro_name,
                             "Bad MACRO parameter name \"" + std::string(argument.text) + "\"", argument.column);
      }
      if (std::find(def.parameters.begin(), def.parameters.end(), argument.text) != def.parameters.end()) {
        throw AssemblerError(Status::duplicate_macro_name,
                             "Duplicate MACRO parameter name \"" + std::string(argument.text) + "\" in MACRO " +
                                 std::string(name),
                             argument.column);
      }
      def.parameters.push_back(argument.text);
    }
    def.definition = {currentSource, true, sourceStack.empty() ? 0 : sourceStack.back().line};
    macros.emplace(name, std::move(def));
  }
  currentMacro = name;
  PushBlock(ParseState::Macro, true);
}

// An open definition is closed first: a MACRO defined in a file that an
// expansion includes ends at its own ENDM.
void Z80Assembler::DirectiveENDM() {
  if (blockStack.back().state != ParseState::Macro) {
    if (expansion == ParseState::Macro) return;  // the recorded ENDM, met while expanding
    throw AssemblerError(Status::out_of_context, "ENDM outside of MACRO", line.mnemonicColumn);
  }
  blockStack.pop_back();
  currentMacro = {};
}

// REPT count: the body up to ENDR is assembled count times, right after ENDR.
void Z80Assembler::DirectiveREPT() {
  CheckNotNested(ParseState::Rept);
  reptCount = static_cast<std::uint64_t>(EvaluateOperand(true, true));
  // The key is the main label and the address; REPTs that share both (one
  // emitting nothing, or one MACRO expanded twice at one address) are told
  // apart by their order in the pass, which every pass meets alike.
  std::string key = std::string(currentLabel) + "_" + Hex4(location.address);
  const std::uint32_t seen = reptKeyUses[key]++;
  if (seen != 0) key += "_" + std::to_string(seen);
  currentRept = PoolText(key);
  // The listing pass finds the block the source pass recorded.
  if (repts.count(currentRept) == 0) {
    ReptBlock block;
    block.sourceIndex = currentSource;
    block.line = sourceStack.empty() ? 0 : sourceStack.back().line;
    repts.emplace(currentRept, std::move(block));
  }
  PushBlock(ParseState::Rept, true);
}

void Z80Assembler::DirectiveENDR() {
  if (blockStack.back().state != ParseState::Rept) {
    if (expansion == ParseState::Rept) return;  // the recorded ENDR, met while replaying
    throw AssemblerError(Status::out_of_context, "ENDR outside of REPT", line.mnemonicColumn);
  }
  blockStack.pop_back();
  currentRept = {};
}

void Z80Assembler::AddMacroLocalLabel() {
  if (mode == 2 || !IsLocalLabel(line.label)) return;
  MacroDef& def = GetCurrentMacro();
  if (!def.localLabels.emplace(line.label).second) {
    throw AssemblerError(Status::duplicate_label,
                         "Duplicate label " + std::string(line.label) + " in MACRO " + std::string(def.name), 0);
  }
}

void Z80Assembler::AddReptLocalLabel() {
  if (mode == 2 || !IsLocalLabel(line.label)) return;
  ReptBlock& block = FindRept(currentRept);
  if (!block.localLabels.emplace(line.label).second) {
    throw AssemblerError(Status::duplicate_label,
                         "Duplicate label " + std::string(line.label) + " in REPT in file " +
                             GetSourceName(block.sourceIndex) + "(" + std::to_string(block.line) + ")",
                         0);
  }
}

void Z80Assembler::RecordBlockLine(ParseState state) {
  if (state == ParseState::Macro) {
    GetCurrentMacro().lines.push_back(line.text);
  } else {
    FindRept(currentRept).lines.push_back({sourceStack.empty() ? 0 : sourceStack.back().line, line.text});
  }
}

void Z80Assembler::CheckMacroCall(const MacroDef& def) {
  const std::size_t expected = def.parameters.size();
  const std::size_t count = line.arguments.size();
  if (count == expected) return;
  throw AssemblerError(Status::insufficient_arguments,
                       "MACRO " + std::string(def.name) + " : Expected " + std::to_string(expected) +
                           " arguments, but got " + std::to_string(count),
                       count < expected ? line.commentColumn : line.arguments[expected].column);
}

void Z80Assembler::ChargeExpansion(std::uint64_t lines) {
  lines = std::max<std::uint64_t>(lines, 1);
  if (lines > kMaxExpandedLines - expandedLines) {
    throw AssemblerError(Status::too_big,
                         "MACRO and REPT expansions passed the limit of " + std::to_string(kMaxExpandedLines) +
                             " lines in one assembly",
                         line.mnemonicColumn);
  }
  expandedLines += lines;
}

void Z80Assembler::ExpandMacro(const MacroDef& def) {
  if (++macroDepth > kMaxMacroDepth) {
    throw AssemblerError(Status::max_nested_macros, "Maximum macro recursion depth reached", line.mnemonicColumn);
  }
  ChargeExpansion(def.lines.size());
  const ParsedLine saved = line;
  const ParseState savedExpansion = expansion;
  const std::string suffix = "_" + std::string(def.name) + "_" + Hex4(location.address);
  std::size_t number = def.definition.line;
  std::string text;
  for (const std::string_view recorded : def.lines) {
    text.assign(recorded);
    bool changed = false;
    try {
      for (std::size_t i = 0; i < def.parameters.size(); ++i) {
        const std::string_view argument = saved.arguments[i].text;
        if (argument != def.parameters[i]) changed |= ReplaceAll(text, def.parameters[i], argument);
      }
      changed |= SubstituteLocalLabels(text, def.localLabels, suffix);
    } catch (const std::length_error&) {
      // Reported at the calling line, which is the one that asked for it.
      line = saved;
      throw AssemblerError(Status::too_big, "Line too long after MACRO expansion", line.mnemonicColumn);
    }
    std::string_view lineText = changed ? PoolText(text) : recorded;
    expansion = ParseState::Macro;
    SourceFrame frame;
    static_cast<SourceLocation&>(frame) = def.definition;
    frame.expansion = ParseState::Macro;
    sourceStack.push_back(frame);
    ParseLine(lineText, number);
    sourceStack.pop_back();
    ++number;
  }
  --macroDepth;
  expansion = savedExpansion;
  line = saved;
}

void Z80Assembler::ExpandRept(std::string_view key) {
  const ReptBlock& block = FindRept(key);
  // A MACRO replayed here may record a REPT of its own and change reptCount.
  const std::uint64_t count = reptCount;
  const ParseState savedExpansion = expansion;
  std::string text;
  for (std::uint64_t i = 0; i < count; ++i) {
    ChargeExpansion(block.lines.size());
    const std::string suffix = "_" + std::string(key) + "_" + std::to_string(i);
    for (const ReptLine& recorded : block.lines) {
      expansion = ParseState::Rept;
      text.assign(recorded.text);
      bool changed = false;
      try {
        changed = SubstituteLocalLabels(text, block.localLabels, suffix);
      } catch (const std::length_error&) {
        sourceStack.back().line = recorded.line;  // reported at the recorded line
        line.text = recorded.text;
        throw AssemblerError(Status::too_big, "Line too long after REPT expansion", 0);
      }
      std::string_view lineText = changed ? PoolText(text) : recorded.text;
      ParseLine(lineText, static_cast<std::size_t>(recorded.line - 1));
    }
  }
  expansion = savedExpansion;
}

}  // namespace glimz80
