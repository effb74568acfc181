#include "machine/SymbolReader.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/Lines.h"
#include "foundation/SettingsStore.h"
#include "platform/Text.h"

namespace {

// A plain file or an archive member ("x.zip:y.sym"), at most 32 MiB.
bool LoadFileText(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  DataSource source;
  source.SetPath(path);
  return source.Load(bytes, 33'554'432) == Status::ok;
}

// Blanks as the C locale classes them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimEnd(text);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `count` hex digits at `at`; empty when the line is too short or
// one of them is not a hex digit.
std::optional<std::uint16_t> ReadHex(std::string_view line, std::size_t at, std::size_t count) {
  if (at > line.size() || line.size() - at < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = HexDigit(line[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The 128K RAM page that normally sits at the address; below 0x4000 (ROM)
// neither page nor ROM.
PageDescriptor PlaceFromAddress(std::uint16_t address) {
  PageDescriptor where{address, RAMPage::any, ROMPage::any};
  if (address >= 0xC000) {
    where.ramPage = RAMPage::page_0;
  } else if (address >= 0x8000) {
    where.ramPage = RAMPage::page_2;
  } else if (address >= 0x4000) {
    where.ramPage = RAMPage::page_5;
  }
  return where;
}

void VisitLines(const memview& text, const std::function<void(std::string_view)>& visit) {
  utils::ForEachLine(text, [&visit](std::string_view& line, std::size_t) {
    visit(line);
    return true;
  });
}

std::string_view FirstLine(const memview& text) {
  std::string_view first;
  utils::ForEachLine(text, [&first](std::string_view& line, std::size_t) {
    first = line;
    return false;
  });
  return first;
}

// SjAsmPlus symbol lines: "LABEL: EQU 0x00008123", or, in a paged file,
// ":4000 LABEL" (no page) or "02:0123 LABEL" (page and page-relative offset).
bool IsSjasmEquateLine(std::string_view line) {
  return line.size() >= 17 && EqualsIgnoringCase(line.substr(line.size() - 16, 8), ": equ 0x");
}
bool IsSjasmPagedLine(std::string_view line) {
  return line.size() >= 8 && ((line[0] == ':' && line[5] == ' ') || (line[2] == ':' && line[7] == ' '));
}

// Pasmo writes "LABEL<TAB><TAB>EQU 05C48H" (one tab after a label of eight
// characters or more): the fields are split at runs of blanks and tabs. The
// value's leading 0 (there so that it starts with a digit) is skipped.
struct PasmoLine {
  std::string_view label;
  std::uint16_t value = 0;
};
std::optional<PasmoLine> ReadPasmoLine(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < 3) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    fields.push_back(line.substr(start, at - start));
  }
  if (fields.size() < 3 || fields[1] != "EQU") return std::nullopt;
  const std::string_view digits = fields[2].substr(1, 4);
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return PasmoLine{fields[0], static_cast<std::uint16_t>(value)};
}

// The source text of a listing line: from `column`, or right after a ":"
// that comes before the first ";" (so a label is cut off and the
// instruction kept); trimmed, tabs made blanks.
std::string ListingText(std::string_view line, std::size_t column) {
  const std::size_t colon = line.find(':');
  const std::size_t semicolon = line.find(';');
  std::size_t start = column;
  if (colon != std::string_view::npos && (semicolon == std::string_view::npos || colon < semicolon)) {
    start = colon + 1;
  }
  std::string text(Trim(start < line.size() ? line.substr(start) : std::string_view{}));
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

}  // namespace

std::string GetAssemblerImportTypeText(AssemblerImportType type) {
  switch (type) {
    case AssemblerImportType::Automatic:
      return "automatic";
    case AssemblerImportType::SjAsmPlus:
      return "SjAsmPlus";
    case AssemblerImportType::Pasmo:
      return "Pasmo";
    case AssemblerImportType::Tasm:
      return "Tasm";
    case AssemblerImportType::TasmFromListing:
      return "Tasm (taking symbols from listing)";
  }
  return "<Unknown AssemblerImportType>";
}

std::uint32_t MakeSymbolKey(const PageDescriptor& where) {
  return (std::uint32_t{static_cast<std::uint8_t>(where.romPage)} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(where.ramPage)} << 16) | where.address;
}

PageDescriptor SymbolKeyToPlace(std::uint32_t key) {
  return PageDescriptor{static_cast<std::uint16_t>(key), static_cast<RAMPage>((key >> 16) & 0xFF),
                        static_cast<ROMPage>(key >> 24)};
}

void SymbolReader::Clear() {
  labelIndex_.clear();
  labelsByKey_.clear();
  labels_.clear();
  labelIndexStale_ = true;
  listing_.clear();
  symbolType_ = AssemblerImportType::Automatic;
  listingType_ = AssemblerImportType::Automatic;
}

bool SymbolReader::LoadSymbols(AssemblerImportType type, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  if (!LoadFileText(path, bytes)) return false;
  const memview text(bytes);
  const std::string name = platform::PathToUtf8(path);
  if (type == AssemblerImportType::Automatic) {
    type = DetectSymbolFileType(text);
    if (type == AssemblerImportType::Automatic) {
      GlimmyLog::Instance().Log(0, "[SYMR] Unable to determine the assembler that produced " + name);
      return false;
    }
    if (logLevel_ >= 1) {
      GlimmyLog::Instance().Log(0, "[SYMR] Detected " + name + " as " + GetAssemblerImportTypeText(type));
    }
  }
  switch (type) {
    case AssemblerImportType::SjAsmPlus:
      ParseSjasmSymbols(text);
      break;
    case AssemblerImportType::Pasmo:
      ParsePasmoSymbols(text);
      break;
    case AssemblerImportType::Tasm:
      ParseTASMSymbols(text);
      break;
    case AssemblerImportType::TasmFromListing:
      ParseTASMDoubleSCSymbols(text);
      break;
    default:
      return false;
  }
  symbolType_ = type;
  return true;
}

bool SymbolReader::LoadListing(AssemblerImportType type, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  if (!LoadFileText(path, bytes)) return false;
  const memview text(bytes);
  if (type == AssemblerImportType::Automatic) {
    type = DetectListingFileType(text);
    if (type == AssemblerImportType::Automatic) type = AssemblerImportType::SjAsmPlus;
  }
  switch (type) {
    case AssemblerImportType::SjAsmPlus:
      ParseSjasmListing(text);
      listingType_ = AssemblerImportType::SjAsmPlus;
      return true;
    case AssemblerImportType::Tasm:
    case AssemblerImportType::TasmFromListing:
      ParseTASMListing(text);
      listingType_ = AssemblerImportType::Tasm;
      return true;
    default:
      return false;
  }
}

bool SymbolReader::FindSymbol(std::string_view label, std::uint32_t& key) {
  if (labels_.empty()) return false;
  if (labelIndexStale_) {
    // Labels are stored in order, so a name stored again overwrites its entry.
    labelIndex_.clear();
    for (const Label& stored : labels_) labelIndex_[stored.text] = stored.key;
    labelIndexStale_ = false;
  }
  const auto it = labelIndex_.find(label);
  if (it == labelIndex_.end()) return false;
  key = it->second;
  return true;
}

bool SymbolReader::FindLabel(std::uint32_t key, std::string& label) const {
  const auto it = labelsByKey_.find(key);
  if (it == labelsByKey_.end()) return false;
  label = labels_[it->second.front()].text;
  return true;
}

void SymbolReader::AddLabel(std::uint32_t key, std::string label) {
  labelsByKey_[key].push_back(labels_.size());
  labels_.push_back({key, std::move(label)});
  // A label added after a lookup must be found by name too.
  labelIndexStale_ = true;
}

const std::vector<std::string>* SymbolReader::FindListing(std::uint32_t key) const {
  const auto it = listing_.find(key);
  return it == listing_.end() ? nullptr : &it->second;
}

void SymbolReader::AddListing(std::uint32_t key, std::string_view text) { listing_[key].emplace_back(text); }

AssemblerImportType SymbolReader::DetectSymbolFileType(const memview& text) const {
  const std::string_view first = TrimEnd(FirstLine(text));
  if (IsSjasmEquateLine(first) || IsSjasmPagedLine(first)) return AssemblerImportType::SjAsmPlus;
  if (ReadPasmoLine(first)) return AssemblerImportType::Pasmo;
  if (first.size() >= 22) return AssemblerImportType::Tasm;
  return AssemblerImportType::Automatic;
}

void SymbolReader::ParseSjasmSymbols(const memview& text) {
  const bool paged = IsSjasmPagedLine(TrimEnd(FirstLine(text)));
  VisitLines(text, [this, paged](std::string_view raw) {
    const std::string_view line = TrimEnd(raw);
    if (!paged) {
      // "LABEL: EQU 0x00008123": the label before the first ":", the address
      // in the last four characters.
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return;
      std::uint16_t address = 0;
      if (line.size() >= 4) {
        const auto value = ReadHex(line, line.size() - 4, 4);
        if (!value) return;
        address = *value;
      }
      AddLabel(MakeSymbolKey(PlaceFromAddress(address)), std::string(line.substr(0, colon)));
      return;
    }
    if (line.size() < 7) return;
    if (line[0] == ':') {
      const auto address = ReadHex(line, 1, 4);
      if (!address || line.size() < 7 || line[5] != ' ') return;
      AddLabel(MakeSymbolKey({*address, RAMPage::any, ROMPage::any}), std::string(line.substr(6)));
      return;
    }
    if (line.size() < 9 || line[2] != ':' || line[7] != ' ') return;
    const auto page = ReadHex(line, 0, 2);
    auto address = ReadHex(line, 3, 4);
    if (!page || !address) return;
    // The offset within the page becomes the CPU address at which the page
    // normally sits.
    if (*page == 0) *address |= 0xC000;
    if (*page == 2) *address |= 0x8000;
    if (*page == 5) *address |= 0x4000;
    AddLabel(MakeSymbolKey({*address, static_cast<RAMPage>(*page), ROMPage::any}), std::string(line.substr(8)));
  });
}

void SymbolReader::ParsePasmoSymbols(const memview& text) {
  VisitLines(text, [this](std::string_view line) {
    const auto symbol = ReadPasmoLine(line);
    if (!symbol) return;
    std::string label(symbol->label);
    // Pasmo names the labels of LOCAL blocks by number.
    if (label.front() >= '0' && label.front() <= '9') label.insert(0, ".local");
    AddLabel(MakeSymbolKey(PlaceFromAddress(symbol->value)), std::move(label));
  });
}

void SymbolReader::ParseTASMSymbols(const memview& text) {
  // "LABEL_NAME        1234": the label in the first 18 columns, the address
  // in the next four. TASM output carries no page: the label belongs to the
  // loaded program.
  VisitLines(text, [this](std::string_view line) {
    if (line.size() < 22) return;
    const auto address = ReadHex(line, 18, 4);
    const std::string_view label = TrimEnd(line.substr(0, 18));
    if (!address || label.empty()) return;
    AddLabel(MakeSymbolKey({*address, RAMPage::any, ROMPage::snapshot}), std::string(label));
  });
}

void SymbolReader::ParseTASMDoubleSCSymbols(const memview& text) {
  // ";; DrawSprite ; comment" names the code whose "L8A00:" label follows on
  // the very next line.
  std::string pending;
  bool havePending = false;
  VisitLines(text, [&](std::string_view line) {
    if (havePending) {
      havePending = false;
      const auto address = ReadHex(line, 1, 4);
      if (line.size() >= 6 && line[0] == 'L' && line[5] == ':' && address && !pending.empty()) {
        AddLabel(MakeSymbolKey({*address, RAMPage::any, ROMPage::any}), pending);
      }
    }
    if (line.size() >= 4 && line.substr(0, 3) == ";; ") {
      const std::string_view rest = line.substr(3);
      pending = std::string(Trim(rest.substr(0, rest.find(';'))));
      havePending = true;
    }
  });
}

AssemblerImportType SymbolReader::DetectListingFileType(const memview& text) const {
  const std::string_view first = FirstLine(text);
  constexpr std::string_view kSjasm = "# file opened:";
  if (first.size() >= kSjasm.size() && EqualsIgnoringCase(first.substr(0, kSjasm.size()), kSjasm)) {
    return AssemblerImportType::SjAsmPlus;
  }
  if (first.substr(0, 11) == "0001   0000") return AssemblerImportType::Tasm;
  return AssemblerImportType::Automatic;
}

void SymbolReader::ParseSjasmListing(const memview& text) {
  // The address column moves with the width of the line numbers: 6 or 7,
  // taken from the first line that has an address there. An address field is
  // four hex digits, a blank and the first code byte's two hex digits.
  const auto hasAddressAt = [](std::string_view line, std::size_t c) {
    return line[c + 7] == ' ' && ReadHex(line, c, 4) && ReadHex(line, c + 5, 2);
  };
  std::size_t column = 0;
  VisitLines(text, [&](std::string_view line) {
    if (line.size() < 24) return;
    if (column == 0) {
      if (hasAddressAt(line, 6)) {
        column = 6;
      } else if (hasAddressAt(line, 7)) {
        column = 7;
      } else {
        return;
      }
    }
    if (!hasAddressAt(line, column)) return;
    const std::uint16_t address = *ReadHex(line, column, 4);
    std::size_t start = column + 17;
    if (start < line.size() && line[start] == '>') ++start;
    const std::string source = ListingText(line, start);
    if (!source.empty()) AddListing(MakeSymbolKey(PlaceFromAddress(address)), source);
  });
}

void SymbolReader::ParseTASMListing(const memview& text) {
  // "0012   8000 3E 01        start: ld a,1": line number, address, code
  // bytes from column 12, the source from column 24.
  VisitLines(text, [this](std::string_view line) {
    if (line.size() < 13 || line[12] == ' ') return;
    const auto address = ReadHex(line, 7, 4);
    if (!address) return;
    const std::string source = ListingText(line, 24);
    if (!source.empty()) AddListing(MakeSymbolKey({*address, RAMPage::any, ROMPage::snapshot}), source);
  });
}
