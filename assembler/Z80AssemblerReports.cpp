// The assembler's text reports: the names nothing referenced (UNREFS) and a
// dump of everything a run left behind.
#include <map>
#include <string>
#include <vector>

#include "assembler/Z80Assembler.h"
#include "foundation/AddressText.h"
#include "foundation/EnumTexts.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

namespace {

std::string YesNo(bool value) { return value ? "true" : "false"; }

// A copy of a hashed table ordered by name (byte-wise), for the dump.
template <typename Table>
std::map<std::string_view, const typename Table::mapped_type*> SortedByName(const Table& table) {
  std::map<std::string_view, const typename Table::mapped_type*> sorted;
  for (const auto& [name, entry] : table) sorted.emplace(name, &entry);
  return sorted;
}

}  // namespace

// Only when the source asked for it with UNREFS. Each section gives the
// number of its items, then the unreferenced ones in the table's own order.
// Imported system variables count but are never named: a program uses a
// few of the hundred or so it imports.
void Z80Assembler::ReportUnreferenced(MessageSink sink) {
  if (!unrefs) return;
  lineBytes = 0;  // the report's lines in a listing show no bytes

  // One section: its total, then one line per item that nothing referenced
  // and `listed` lets through: the name, `detail` of the item, the place.
  const auto section = [this, &sink](const auto& table, const char* word, auto listed, auto detail) {
    std::vector<std::string> found;
    for (const auto& [name, item] : table) {
      if (item.referenceCount != 0 || !listed(item)) continue;
      std::string text = "\t\t" + std::string(name) + detail(item);
      AppendLocation(item.definition, text);
      found.push_back(std::move(text));
    }
    const char* verdict = found.empty() ? "All were referenced." : "Of those, the following were unreferenced:";
    sink(MessageStyle::info, "Total " + std::to_string(table.size()) + word + verdict);
    for (const std::string& text : found) sink(MessageStyle::info, text);
    sink(MessageStyle::info, std::string());
  };
  const auto any = [](const auto&) { return true; };
  const auto nameOnly = [](const auto&) { return std::string(); };

  section(labels, " labels. ", [](const Label& label) { return !label.imported; },
          [](const Label& label) { return " (" + utils::Hex16(label.location.address) + ")"; });
  section(identifiers, " identifiers. ", any,
          [](const Identifier& identifier) { return " (" + identifier.GetValueText() + ")"; });
  section(structs, " structs. ", any, nameOnly);
  section(macros, " macros. ", any, nameOnly);
}

void Z80Assembler::DumpHeading(const std::string& title) {
  messageSink(MessageStyle::info, std::string());
  messageSink(MessageStyle::info, title);
  messageSink(MessageStyle::info, std::string(title.size(), '='));
  messageSink(MessageStyle::info, std::string());
}

void Z80Assembler::DumpState(bool detail) {
  const auto say = [this](const std::string& text) { messageSink(MessageStyle::info, text); };
  const auto place = [this](const SourceLocation& where) {
    std::string text;
    AppendLocation(where, text);
    return text;
  };
  const auto count = [](std::size_t n) { return std::to_string(n); };

  DumpHeading("Assembler State Start");

  DumpHeading(count(sources.size()) + " Source Files");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    say("  #" + count(i + 1) + " Path: \"" + GetSourceName(i) + "\". Size: " +
        count(sources[i].source->data.size()));
  }

  DumpHeading(count(pages.size()) + " Assembled RAM Pages");
  for (const auto& [number, page] : pages) {
    say("  Page " + utils::Hex8(number) + ". Start: " + utils::Hex32Dollar(page.base) + ", Extent start: " +
        utils::Hex32Dollar(page.GetExtentStart()) + ", Extent end: " + utils::Hex32Dollar(page.highest));
  }

  DumpHeading(count(identifiers.size()) + " Identifiers");
  for (const auto& [name, identifier] : SortedByName(identifiers)) {
    say("  " + std::string(name) + " = " + identifier->GetQuotedValueText() + ". Mutable: " +
        YesNo(identifier->isMutable) + ". Ref. count: " + count(identifier->referenceCount));
  }

  DumpHeading(count(labels.size()) + " Labels");
  for (const auto& [name, label] : SortedByName(labels)) {
    std::string text = "  Name " + std::string(name) + "=" + utils::GetFullAddressText(label->location) +
                       ". Ref. count: " + count(label->referenceCount) +
                       ". Local Variables: " + count(label->localLabels.size());
    if (!label->structType.empty()) text += ". Struct type: " + std::string(label->structType);
    say(text);
    for (const LocalLabel& local : label->localLabels) {
      say("    ." + std::string(local.name) + "=" + utils::GetFullAddressText(local.location));
    }
  }

  DumpHeading(count(structs.size()) + " STRUCTs");
  for (const auto& [name, def] : SortedByName(structs)) {
    say("  STRUCT " + std::string(name) + ". " + place(def->definition) + ". Size " + count(def->size) +
        " bytes. Ref. count " + count(def->referenceCount) + ". Members " + count(def->members.size()));
    for (const StructMember& member : def->members) {
      say("    Member " + std::string(member.name) + ". Offset +" + count(member.offset) + ". Size " +
          count(member.bytes.size()) + " bytes. Is instruction? " + YesNo(member.isInstruction));
    }
  }

  DumpHeading(count(macros.size()) + " MACROs");
  for (const auto& [name, def] : SortedByName(macros)) {
    say("  MACRO " + std::string(name) + ". " + place(def->definition) + ". Number of parameters " +
        count(def->parameters.size()) + ". Ref. count " + count(def->referenceCount));
    if (!def->parameters.empty()) {
      std::string names;
      for (const std::string_view parameter : def->parameters) {
        if (!names.empty()) names += ", ";
        names += parameter;
      }
      say("    Parameters: " + names);
    }
    say("    Definition (" + count(def->lines.size()) + " lines)");
    for (const std::string_view text : def->lines) say("      " + std::string(text));
    if (!def->localLabels.empty()) {
      say("    " + count(def->localLabels.size()) + " Local Labels");
      for (const std::string& local : def->localLabels) say("    " + local);
    }
  }

  DumpHeading(count(repts.size()) + " REPTs");
  for (const auto& [key, block] : SortedByName(repts)) {
    say("  Reference Name " + std::string(key) + ". Declared in \"" + GetSourceName(block->sourceIndex) + "\"(" +
        count(block->line) + ")");
    say("    Repeated Block (" + count(block->lines.size()) + " lines)");
    for (const ReptLine& recorded : block->lines) {
      say("    " + std::string(recorded.text) + " (line " + count(recorded.line) + ")");
    }
    if (!block->localLabels.empty()) {
      say("    " + count(block->localLabels.size()) + " Local Labels");
      for (const std::string& local : block->localLabels) say("    " + local);
    }
  }

  if (detail) {
    DumpHeading(count(forwardReferences.size()) + " Forward References");
    for (std::size_t i = 0; i < forwardReferences.size(); ++i) {
      const ForwardReference& reference = forwardReferences[i];
      say("  #" + count(i + 1) + " Path \"" + GetSourceName(reference.currentSource) + "\"(" +
          count(reference.lineNumber) + "). Scope: " + std::string(reference.currentLabel) +
          ". Address = " + utils::GetFullAddressText(reference.location) + ". Line: " +
          std::string(reference.line.text));
    }
  }

  DumpHeading(count(pages.size()) + " Assembled RAM Pages");
  for (const auto& [number, page] : pages) {
    say("Page " + utils::Hex8(number));
    say("         Empty: " + YesNo(page.IsEmpty()));
    if (page.IsEmpty()) continue;
    say("  Extent start: " + utils::Hex32Dollar(page.lowest));
    say("    Extent end: " + utils::Hex32Dollar(page.highest));
    say("     RAM start: " + utils::Hex32Dollar(page.base));
  }

  DumpHeading("Miscellaneous");
  say("Target: " + utils::GetModelName(options.target));

  DumpHeading("Assembler State End");
}

}  // namespace glimz80
