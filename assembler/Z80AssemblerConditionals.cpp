// Conditional assembly: IF, IFDEF, IFNDEF, IFLABEL, IFNLABEL, ELSE and
// ENDIF, and the block stack they share with MACRO, REPT and STRUCT.
//
// Whether a line is assembled is the `active` flag of the top block. The
// conditional directives run even in blocks that are not active, so that
// their nesting is followed through skipped code; there they open a block
// without looking at their condition.
#include "assembler/Z80Assembler.h"

namespace glimz80 {

namespace {

bool IsIfState(ParseState state) { return state == ParseState::WithinIfTrue || state == ParseState::WithinIfFalse; }

// The words of the report of a block still open when the source ends.
std::string UnclosedBlockText(ParseState state) {
  switch (state) {
    case ParseState::Struct: return "STRUCT without ENDS";
    case ParseState::Macro: return "MACRO without ENDM";
    case ParseState::Rept: return "REPT without ENDR";
    default: return "IF without ENDIF";
  }
}

}  // namespace

ParseState Z80Assembler::GetDefinitionState() const { return blockStack.back().definitionState; }

void Z80Assembler::PushBlock(ParseState state, bool active) {
  BlockState block;
  block.state = state;
  block.outerActive = blockStack.back().active;
  block.active = active && block.outerActive;
  block.sourceIndex = currentSource;
  block.line = sourceStack.empty() ? 0 : sourceStack.back().line;
  block.text = line.text;
  block.column = line.mnemonicColumn;
  // ELSE swaps the two IF states later; neither field is asked about IF states.
  block.definitionState = IsIfState(state) ? blockStack.back().definitionState : state;
  block.openStates = blockStack.back().openStates | (1u << static_cast<unsigned>(state));
  blockStack.push_back(block);
}

void Z80Assembler::CheckBlocksClosed() {
  // After END the rest of the source is not read, so blocks may stay open.
  if (blockStack.size() <= 1 || !keepReading) return;
  // The innermost open block is reported at its own line.
  const BlockState& open = blockStack.back();
  SourceFrame frame;
  frame.sourceIndex = open.sourceIndex;
  frame.hasSource = true;
  frame.line = open.line;
  sourceStack.push_back(frame);
  line = ParsedLine();
  line.text = open.text;
  line.mnemonicColumn = open.column;
  throw AssemblerError(Status::out_of_context, UnclosedBlockText(open.state), open.column);
}

void Z80Assembler::PushCondition(bool holds) {
  PushBlock(holds ? ParseState::WithinIfTrue : ParseState::WithinIfFalse, holds);
}

// IF expression: the rest of the line up to the comment, commas included.
void Z80Assembler::DirectiveIF() {
  if (!blockStack.back().active) return PushCondition(false);
  PushCondition(EvaluateOperand(false, false) != 0);
}

// IFDEF, IFNDEF: an identifier (DEFINE, DEFL, "=") of that name exists or
// not. IFLABEL, IFNLABEL: the same for labels. The look-up counts a
// reference, so a name only tested is not reported unreferenced.
void Z80Assembler::DirectiveIFDEF() {
  if (!blockStack.back().active) return PushCondition(false);
  ExpectArguments(1);
  Identifier* found = FindIdentifier(line.arguments.front().text);
  if (found != nullptr) ++found->referenceCount;
  PushCondition(found != nullptr);
}

void Z80Assembler::DirectiveIFNDEF() {
  if (!blockStack.back().active) return PushCondition(false);
  ExpectArguments(1);
  Identifier* found = FindIdentifier(line.arguments.front().text);
  if (found != nullptr) ++found->referenceCount;
  PushCondition(found == nullptr);
}

void Z80Assembler::DirectiveIFLABEL() {
  if (!blockStack.back().active) return PushCondition(false);
  ExpectArguments(1);
  PushCondition(FindLabel(line.arguments.front().text) != nullptr);
}

void Z80Assembler::DirectiveIFNLABEL() {
  if (!blockStack.back().active) return PushCondition(false);
  ExpectArguments(1);
  PushCondition(FindLabel(line.arguments.front().text) == nullptr);
}

// ELSE: arguments are ignored.
void Z80Assembler::DirectiveELSE() {
  BlockState& top = blockStack.back();
  if (top.elseSeen) throw AssemblerError(Status::multiple_elses, "Multiple ELSEs", line.mnemonicColumn);
  if (!IsIfState(top.state)) throw AssemblerError(Status::out_of_context, "ELSE outside of an IF", line.mnemonicColumn);
  top.elseSeen = true;
  // In skipped code both halves stay skipped.
  if (top.outerActive) top.active = !top.active;
  top.state = top.state == ParseState::WithinIfTrue ? ParseState::WithinIfFalse : ParseState::WithinIfTrue;
}

// ENDIF closes the innermost IF block; the STRUCT, MACRO or REPT around it
// stays open.
void Z80Assembler::DirectiveENDIF() {
  ExpectArguments(0);
  if (!IsIfState(blockStack.back().state)) {
    throw AssemblerError(Status::out_of_context, "ENDIF without IF", line.mnemonicColumn);
  }
  blockStack.pop_back();
}

}  // namespace glimz80
