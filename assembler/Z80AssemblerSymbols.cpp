// Labels, local labels and the symbol look-up of expressions.
#include <algorithm>

#include "assembler/Z80Assembler.h"
#include "foundation/AddressText.h"

namespace glimz80 {

// Hands back an entry only for a main label stored outside mode 2. A local label gives nullptr
// even when it was added, because it lives inside its parent and has no Label of its own.
Z80Assembler::Label* Z80Assembler::DefineLabel() {
  const std::string_view name = line.label;
  if (name.front() != '.') {
    // Every pass follows the main label, so local labels refer to it.
    currentLabel = name;
    if (mode == 2) return nullptr;
    const auto existing = labels.find(name);
    if (existing != labels.end()) {
      std::string message = "Label '" + std::string(name) + "' already exists with address " +
                            utils::GetFullAddressText(existing->second.location) + ", defined";
      AppendLocation(existing->second.definition, message);
      throw AssemblerError(Status::duplicate_label, message, 0);
    }
    Label label;
    label.location = location;
    label.definition = {currentSource, true, sourceStack.empty() ? 0 : sourceStack.back().line};
    return &labels.emplace(name, std::move(label)).first->second;
  }

  if (mode == 2) return nullptr;
  if (currentLabel.empty()) {
    throw AssemblerError(Status::local_label_without_parent, "Use of local label outside of main label", 0);
  }
  // FindLabel counts a reference, so each local label defined also raises its parent's
  // referenceCount.
  Label* parent = FindLabel(currentLabel);
  if (parent == nullptr) {
    throw AssemblerError(Status::internal_error,
                         "Internal error. Couldn't find current label " + std::string(currentLabel), 0);
  }
  const std::string_view local = name.substr(1);
  // The index stores the position the push_back below will fill: 0 for the first local label, 1
  // for the second. A duplicate throws before the push, which keeps localIndex and localLabels in
  // step.
  if (!parent->localIndex.emplace(local, parent->localLabels.size()).second) {
    throw AssemblerError(Status::duplicate_label, "Duplicate local label: ." + std::string(local), 0);
  }
  parent->localLabels.push_back({local, location});
  return nullptr;
}

Z80Assembler::Label* Z80Assembler::FindLabel(std::string_view name) {
  const auto it = labels.find(name);
  if (it == labels.end()) return nullptr;
  ++it->second.referenceCount;
  return &it->second;
}

Z80Assembler::Identifier* Z80Assembler::FindIdentifier(std::string_view name) {
  const auto it = identifiers.find(name);
  return it == identifiers.end() ? nullptr : &it->second;
}

// Tries a label first, then a STRUCT, then a numeric identifier. False means that nothing gave a
// value, and value is then left untouched.
bool Z80Assembler::LookupValue(std::string_view name, std::int64_t& value) {
  std::string_view main = name;
  std::string_view member;
  bool split = false;
  if (!name.empty() && name.front() == '.') {
    // ".x" is a local label of the current main label; "." alone is that label.
    main = currentLabel;
    member = name.substr(1);
    split = true;
  } else if (!(name.size() >= 3 && (name[0] == '_' || name[1] == '_'))) {
    // Names such as __FOO__ and x_y.z are never split at their dot.
    const std::size_t dot = name.find('.');
    // Only the first dot splits: "a.b.c" becomes main "a" and member "b.c".
    if (dot != std::string_view::npos) {
      main = name.substr(0, dot);
      member = name.substr(dot + 1);
      split = true;
    }
  }

  // main is empty for ".x" before the first main label; the name then goes to the identifiers
  // whole.
  if (!main.empty()) {
    const Label* label = FindLabel(main);
    if (label != nullptr && (!split || member.empty())) {
      value = label->location.address;
      return true;
    }
    // A plain label hides a STRUCT or identifier of the same name: an unknown member ends the
    // search here.
    if (label != nullptr && label->structType.empty()) {
      const auto local = label->localIndex.find(member);
      if (local == label->localIndex.end()) return false;
      value = label->localLabels[local->second].location.address;
      return true;
    }
    // label.member of a STRUCT instance, STRUCTNAME.member and STRUCTNAME.
    if (const StructDef* type = FindStruct(label != nullptr ? label->structType : main)) {
      // Reached only without a label, since a label with no member has already returned its
      // address.
      if (!split || member.empty()) {
        value = type->size;
        return true;
      }
      const auto found = std::find_if(type->members.begin(), type->members.end(),
                                      [member](const StructMember& entry) { return entry.name == member; });
      if (found == type->members.end()) return false;
      // With the instance at 0x8000 and a member at offset 3 this gives 0x8003; through the STRUCT
      // name it gives 3.
      value = found->offset + (label != nullptr ? label->location.address : 0);
      return true;
    }
  }

  // Looks up the full name, dot included. FindIdentifier doesn't count references, so the count
  // rises only once a numeric value is really used.
  Identifier* identifier = FindIdentifier(name);
  if (identifier == nullptr || identifier->isText) return false;
  ++identifier->referenceCount;
  value = identifier->value;
  return true;
}

}  // namespace glimz80
