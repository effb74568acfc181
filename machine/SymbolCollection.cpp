#include "machine/SymbolCollection.h"

#include <optional>
#include <string>

#include "basic/SysVar.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "machine/DebuggerHost.h"
#include "machine/Machine.h"
#include "platform/Text.h"

namespace {

constexpr std::uint32_t kInterface1Bit = 1u << static_cast<std::uint32_t>(PeripheralType::zx_if1);

}  // namespace

SymbolCollection::SymbolCollection(DebuggerHost& host) : host_(host) {}

SymbolCollection::~SymbolCollection() = default;

bool SymbolCollection::LoadSymbols(AssemblerImportType type, const std::filesystem::path& path) {
  return Load(false, type, path);
}

bool SymbolCollection::LoadListing(AssemblerImportType type, const std::filesystem::path& path) {
  return Load(true, type, path);
}

bool SymbolCollection::Load(bool listing, AssemblerImportType type, const std::filesystem::path& path) {
  // Timed when the debugger's log level asks for it.
  std::optional<ScopedTimer> timer;
  if (host_.GetSettings().DebuggerLogLevel >= 1) {
    timer.emplace(std::string(listing ? "SymbolCollection::LoadListing from " : "SymbolCollection::LoadSymbols from ") +
                  platform::PathToUtf8(path));
  }
  Slot& slot = slots_[kProgramSlot];
  (listing ? slot.listingPath : slot.symbolPath) = path;
  slot.importType = type;
  // What the reader holds stays: the new labels are added.
  if (!slot.reader) slot.reader = std::make_unique<SymbolReader>();
  slot.reader->SetLogLevel(host_.GetSettings().DebuggerLogLevel);
  return listing ? slot.reader->LoadListing(type, path) : slot.reader->LoadSymbols(type, path);
}

bool SymbolCollection::FindSymbol(const std::string& label, PageDescriptor& where) {
  if (label.empty()) return false;
  std::uint32_t key = 0;
  const auto found = [&where, &key] {
    where = SymbolKeyToPlace(key);
    return true;
  };
  if (SymbolReader* program = slots_[kProgramSlot].reader.get(); program && program->FindSymbol(label, key)) {
    return found();
  }
  Machine* machine = host_.GetMachine();
  if (!machine) return false;
  machine->UpdatePageLists();
  for (const std::uint8_t rom : machine->GetReferencedROMs()) {
    SymbolReader* reader = GetReader(rom);
    if (reader && reader->FindSymbol(label, key)) return found();
  }
  if (host_.GetSettings().DebuggerExposeSysVars) {
    SymbolReader* variables = GetSystemVariableSymbols();
    if (variables && variables->FindSymbol(label, key)) return found();
  }
  return false;
}

bool SymbolCollection::FindNameExact(const PageDescriptor& where, std::string& name) {
  const auto rom = static_cast<std::uint8_t>(where.romPage);
  // A place on any ROM belongs to the program; one on a ROM to that ROM's slot.
  const std::size_t slot = where.romPage == ROMPage::any ? kProgramSlot : rom;
  const SymbolReader* reader = GetReader(slot);
  return reader && reader->FindLabel(MakeSymbolKey(where), name);
}

bool SymbolCollection::FindName(const PageDescriptor& where, std::string& name) {
  if (FindNameExact(where, name)) return true;
  const std::uint32_t anywhere = MakeSymbolKey({where.address, RAMPage::any, ROMPage::any});
  if (const SymbolReader* program = GetReader(kProgramSlot); program && program->FindLabel(anywhere, name)) {
    return true;
  }
  if (host_.GetSettings().DebuggerExposeSysVars && where.ramPage != RAMPage::any) {
    const SymbolReader* variables = GetSystemVariableSymbols();
    return variables && variables->FindLabel(anywhere, name);
  }
  return false;
}

SymbolReader* SymbolCollection::GetSystemVariableSymbols() {
  Machine* machine = host_.GetMachine();
  if (!machine) return nullptr;
  const int key = static_cast<int>(machine->GetModel()) + ((machine->GetAttachedMask() & kInterface1Bit) ? 128 : 0);
  const auto [it, created] = systemVariables_.try_emplace(key);
  SymbolReader& reader = it->second;
  if (created) {
    for (const SysVar* table : machine->GetSysVarTables()) {
      if (!table) continue;
      for (const SysVar* row = table; row->address != 0; ++row) {
        reader.AddLabel(MakeSymbolKey({row->address, RAMPage::any, ROMPage::any}), std::string(row->name));
      }
    }
  }
  return &reader;
}
