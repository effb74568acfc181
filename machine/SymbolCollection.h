#pragma once
// The labels the debugger knows for one host: the symbol and listing files
// loaded beside the program under test and, when the user allows it, the
// system variables of the emulated machine. Answers which place a label names
// and which label names a place.
//
// 21 slots, one per ROM id; slot 20 (snapshot) holds the loaded program's
// files and takes every load. The ROM slots are consulted by the lookups but
// nothing fills them yet.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "foundation/Enums.h"
#include "machine/SymbolReader.h"

class DebuggerHost;

class SymbolCollection {
 public:
  static constexpr std::size_t kSlotCount = 21;
  static constexpr std::size_t kProgramSlot = static_cast<std::size_t>(ROMPage::snapshot);

  explicit SymbolCollection(DebuggerHost& host);
  ~SymbolCollection();
  SymbolCollection(const SymbolCollection&) = delete;
  SymbolCollection& operator=(const SymbolCollection&) = delete;

  // Loads a symbol or listing file into the program slot, adding to what it
  // holds; false when the reader refuses the file.
  bool LoadSymbols(AssemblerImportType type, const std::filesystem::path& path);
  bool LoadListing(AssemblerImportType type, const std::filesystem::path& path);

  // The place of a label: the program's files first, then the ROM slots of the
  // ROMs the machine references, then (when DebuggerExposeSysVars is on) the
  // machine's system variables.
  bool FindSymbol(const std::string& label, PageDescriptor& where);
  // The first label stored at exactly that place.
  bool FindNameExact(const PageDescriptor& where, std::string& name);
  // As FindNameExact, else a label of the program at the address on any page,
  // else a system variable there.
  bool FindName(const PageDescriptor& where, std::string& name);

  // The reader of the current machine's system variables (one per model and
  // Interface 1 state, built on first use); null without a machine.
  SymbolReader* GetSystemVariableSymbols();

  // The reader of a slot; null before the first load into it. The host
  // empties the program slot's reader before it loads a new program.
  SymbolReader* GetReader(std::size_t slot) const {
    return slot < kSlotCount ? slots_[slot].reader.get() : nullptr;
  }
  const std::filesystem::path& GetSymbolPath() const { return slots_[kProgramSlot].symbolPath; }
  const std::filesystem::path& GetListingPath() const { return slots_[kProgramSlot].listingPath; }

 private:
  struct Slot {
    std::filesystem::path symbolPath;
    std::filesystem::path listingPath;
    std::unique_ptr<SymbolReader> reader;
    AssemblerImportType importType = AssemblerImportType::Automatic;
  };

  bool Load(bool listing, AssemblerImportType type, const std::filesystem::path& path);

  DebuggerHost& host_;
  std::array<Slot, kSlotCount> slots_;
  std::map<int, SymbolReader> systemVariables_;
};
