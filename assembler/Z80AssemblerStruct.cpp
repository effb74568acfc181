// STRUCT name [, base STRUCT or leading size] ... ENDS: a record layout
// whose members are the labelled data and instruction lines of its body.
// Writing the name as a mnemonic emits one instance of the default bytes;
// STRUCTNAME.member is a member's offset, STRUCTNAME the size, and
// label.member a member's address in the instance on the label's line.
#include <algorithm>

#include "assembler/Z80Assembler.h"

namespace glimz80 {

Z80Assembler::StructDef* Z80Assembler::FindStruct(std::string_view name) {
  const auto it = structs.find(name);
  if (it == structs.end()) return nullptr;
  ++it->second.referenceCount;
  return &it->second;
}

void Z80Assembler::DirectiveSTRUCT() {
  // The listing pass keeps the STRUCTs of the source pass.
  if (mode != 2) {
    ExpectAtLeastArguments(1);
    const std::string_view name = line.arguments.front().text;
    currentStruct = name;
    CheckNotNested(ParseState::Struct);
    if (const auto bad = FindBadNameCharacter(name)) {
      throw AssemblerError(Status::bad_struct_name, "Bad STRUCT name: " + std::string(name), *bad);
    }
    const auto existing = structs.find(name);
    if (existing != structs.end()) {
      std::string message = "STRUCT '" + std::string(name) + "' already defined";
      AppendLocation(existing->second.definition, message);
      throw AssemblerError(Status::duplicate_struct_name, message, line.mnemonicColumn);
    }
    StructDef def;
    if (line.arguments.size() >= 2) {
      const LineArgument& second = line.arguments[1];
      if (const StructDef* base = FindStruct(second.text)) {
        def.members = base->members;
        def.leadingSize = base->leadingSize;
        def.size = base->size;
      } else {
        std::int64_t value = 0;
        EvaluateText(line.text.substr(second.column, line.commentColumn - second.column), value, second.column,
                     true, true);
        def.leadingSize = static_cast<std::uint16_t>(value);
        def.size = def.leadingSize;
      }
    }
    def.definition = {currentSource, true, sourceStack.empty() ? 0 : sourceStack.back().line};
    structs.emplace(name, std::move(def));
  }
  PushBlock(ParseState::Struct, true);
}

void Z80Assembler::DirectiveENDS() {
  ExpectArguments(0);
  if (blockStack.back().state != ParseState::Struct) {
    throw AssemblerError(Status::out_of_context, "ENDS outside of STRUCT", line.mnemonicColumn);
  }
  blockStack.pop_back();
  currentStruct = {};
}

void Z80Assembler::AddStructMember(std::vector<std::uint8_t> bytes, bool isInstruction) {
  if (line.label.empty()) {
    throw AssemblerError(Status::struct_without_label,
                         "Expected label within STRUCT block " + std::string(line.text), 0);
  }
  if (line.label.size() >= 2 && line.label.front() == '.') {
    throw AssemblerError(Status::local_label_prohibited,
                         "Local labels not allowed in STRUCT block " + std::string(line.label), 0);
  }
  if (mode == 2) return;
  const auto it = structs.find(currentStruct);
  if (it == structs.end()) {
    throw AssemblerError(Status::internal_error,
                         "Internal error. Couldn't find current STRUCT " + std::string(currentStruct),
                         line.mnemonicColumn);
  }
  StructDef& def = it->second;
  const bool duplicate = std::any_of(def.members.begin(), def.members.end(),
                                     [this](const StructMember& member) { return member.name == line.label; });
  if (duplicate) {
    throw AssemblerError(Status::duplicate_struct_member,
                         "Duplicate member '" + std::string(line.label) + "' in STRUCT " + std::string(currentStruct),
                         0);
  }
  const auto count = static_cast<std::uint16_t>(bytes.size());
  def.members.push_back({line.label, std::move(bytes), def.size, isInstruction});
  def.size = static_cast<std::uint16_t>(def.size + count);
}

void Z80Assembler::EmitStructInstance(StructDef& def, Label* label) {
  std::vector<std::uint8_t> bytes(def.leadingSize, 0);
  for (const StructMember& member : def.members) bytes.insert(bytes.end(), member.bytes.begin(), member.bytes.end());
  // An instance inside a STRUCT body is a member holding the instance's bytes.
  if (GetDefinitionState() == ParseState::Struct) {
    AddStructMember(std::move(bytes), false);
    return;
  }
  EmitBytes(bytes);
  if (label != nullptr) label->structType = structInstanceType;
}

}  // namespace glimz80
