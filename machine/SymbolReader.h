#pragma once
// Labels and listing lines read from the output of other Z80 assemblers:
// SjAsmPlus, Pasmo and TASM. Symbol files give label-to-address pairs, listing
// files the source text that produced the code at each address. The reader
// recognises the assembler from the first line when it is not told, and works
// out the 128K RAM page of an address where the format allows.
//
// Places are packed into 32-bit keys: ROM x 2^24 + RAM page x 2^16 + address.
// A reader accumulates: loads add to what it holds until Clear.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/memview.h"

enum class AssemblerImportType : std::int32_t {
  Automatic = 0,
  SjAsmPlus = 1,
  Pasmo = 2,
  Tasm = 3,
  TasmFromListing = 4,  // TASM, with the labels taken from ";;" comment lines
};

// "automatic", "SjAsmPlus", "Pasmo", "Tasm", "Tasm (taking symbols from
// listing)", otherwise "<Unknown AssemblerImportType>".
std::string GetAssemblerImportTypeText(AssemblerImportType type);

std::uint32_t MakeSymbolKey(const PageDescriptor& where);
PageDescriptor SymbolKeyToPlace(std::uint32_t key);

class SymbolReader {
 public:
  SymbolReader() = default;

  // The debugger's log level (DebuggerLogLevel): from 1 the detected
  // assembler of a file is logged.
  void SetLogLevel(int level) { logLevel_ = level; }

  // Empties labels, label index and listing; both types become Automatic.
  void Clear();

  // Reads a symbol file (a plain file or "archive.zip:member"), detecting the
  // assembler when `type` is Automatic. False when the file cannot be loaded,
  // its assembler is not recognised or the type is unknown.
  bool LoadSymbols(AssemblerImportType type, const std::filesystem::path& path);
  // Reads a listing file; an unrecognised listing is read as SjAsmPlus. False
  // when the file cannot be loaded or the type has no listing reader (Pasmo).
  bool LoadListing(AssemblerImportType type, const std::filesystem::path& path);

  // The place of a label, by exact name; when a label is stored more than
  // once, the one stored last.
  bool FindSymbol(std::string_view label, std::uint32_t& key);
  // The first label stored under exactly that key.
  bool FindLabel(std::uint32_t key, std::string& label) const;
  void AddLabel(std::uint32_t key, std::string label);
  // The listing lines stored at the key, in the order read.
  const std::vector<std::string>* FindListing(std::uint32_t key) const;

  std::size_t GetLabelCount() const { return labels_.size(); }
  AssemblerImportType GetSymbolType() const { return symbolType_; }
  AssemblerImportType GetListingType() const { return listingType_; }

 private:
  struct Label {
    std::uint32_t key;
    std::string text;
  };

  AssemblerImportType DetectSymbolFileType(const memview& text) const;
  void ParseSjasmSymbols(const memview& text);
  void ParsePasmoSymbols(const memview& text);
  void ParseTASMSymbols(const memview& text);
  void ParseTASMDoubleSCSymbols(const memview& text);
  AssemblerImportType DetectListingFileType(const memview& text) const;
  void ParseSjasmListing(const memview& text);
  void ParseTASMListing(const memview& text);
  void AddListing(std::uint32_t key, std::string_view text);

  // In the order stored; a deque, so that the index's views of the texts stay
  // valid while labels are added.
  std::deque<Label> labels_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> labelsByKey_;
  // Built on the first lookup by name after labels were added.
  std::unordered_map<std::string_view, std::uint32_t> labelIndex_;
  bool labelIndexStale_ = true;
  std::unordered_map<std::uint32_t, std::vector<std::string>> listing_;
  int logLevel_ = 0;
  AssemblerImportType symbolType_ = AssemblerImportType::Automatic;
  AssemblerImportType listingType_ = AssemblerImportType::Automatic;
};
