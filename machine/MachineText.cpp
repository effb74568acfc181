// Machine state turned into text for the listers and scripts: the value of a
// system variable, the BASIC program and variables in memory framed as a
// listing, and the screen's characters saved as a text file. The model finds
// the program, the variables and the characters; this file frames and formats.
#include <algorithm>
#include <array>

#include "foundation/FileUtils.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "basic/BASICListing.h"
#include "machine/Machine.h"
#include "basic/SinclairNumber.h"

namespace {

// A variable shows at most this many values.
constexpr std::uint32_t kMaxDumpValues = 8;

}  // namespace

Status Machine::DumpBASICArea(std::vector<BASICLine>&) { return Status::unsupported; }
Status Machine::DumpBASICVariables(std::vector<std::pair<std::string, std::string>>&) {
  return Status::unsupported;
}
Status Machine::GetBASICProgramsFromTape(const CassetteDeck&, BASICListing&) { return Status::unsupported; }
SysVarTables Machine::GetSysVarTables() const { return ::GetSysVarTables(GetModel(), GetAttachedMask()); }

std::string Machine::FormatMemoryDump(const SysVar& variable) const {
  const bool hex = Settings().DebuggerResolveInHex;
  // Little-endian value of `size` bytes at `address`, wrapping at 64 KiB.
  const auto read = [this](std::uint32_t address, std::uint32_t size) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
      value |= std::uint32_t{ReadByte(static_cast<std::uint16_t>(address + i))} << (8 * i);
    }
    return value;
  };
  const auto byteText = [hex](std::uint32_t value) { return hex ? utils::Hex8(value) : std::to_string(value); };
  const auto wordText = [hex](std::uint32_t value) { return hex ? utils::Hex16(value) : std::to_string(value); };
  const auto longText = [hex](std::uint32_t value) { return hex ? utils::Hex32Dollar(value) : std::to_string(value); };

  const std::uint32_t shown = std::min<std::uint32_t>(variable.count, kMaxDumpValues);
  const std::uint32_t unit = GetSysVarUnitSize(variable.kind);
  std::string text;
  const auto append = [&text](const std::string& value) {
    if (!text.empty()) text += ", ";
    text += value;
  };

  switch (variable.kind) {
    case SysVarType::address:
    case SysVarType::address_byte: {
      // The pointer, then the eight bytes it points at.
      const std::uint32_t target = read(variable.address, 2);
      text = wordText(target) + " -> ";
      for (std::uint32_t i = 0; i < kMaxDumpValues; ++i) {
        if (i != 0) text += ", ";
        text += byteText(read(target + i, 1));
      }
      break;
    }
    case SysVarType::number5:
      for (std::uint32_t i = 0; i < shown; ++i) {
        std::array<std::uint8_t, 5> number{};
        for (std::uint32_t b = 0; b < number.size(); ++b) {
          number[b] = ReadByte(static_cast<std::uint16_t>(variable.address + i * unit + b));
        }
        append(basic::FloatToText(memview(number.data(), number.size())));
      }
      break;
    default:
      for (std::uint32_t i = 0; i < shown; ++i) {
        const std::uint32_t value = read(variable.address + i * unit, unit);
        switch (variable.kind) {
          case SysVarType::word:
            append(wordText(value));
            break;
          case SysVarType::counter3:
          case SysVarType::counter4:
            append(longText(value));
            break;
          default:
            append(byteText(value));
            break;
        }
      }
      break;
  }
  if (variable.count > kMaxDumpValues) text += "...";
  return text;
}

Status Machine::ListBASICInMemory(BASICListing& listing, bool includeEmpty) {
  const std::string name = GetModelName();
  listing.header = "--- Start " + name + " BASIC In Memory ---";
  listing.footer = "--- End " + name + " BASIC In Memory ---";
  BASICListingBlock block;
  const Status program = DumpBASICArea(block.programLines);
  const Status variables = DumpBASICVariables(block.variableLines);
  if (includeEmpty || !block.programLines.empty() || !block.variableLines.empty()) {
    listing.blocks.push_back(std::move(block));
  }
  return program != Status::ok ? program : variables;
}

Status Machine::SaveScreenAsText(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  GetScreenAsText(lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Written whole or not at all: a failed write leaves no partial file.
  // A pipe, a device or a folder in the way is never replaced: not_a_file.
  const Status status = utils::WriteFileAtomically(path, text);
  return status == Status::ok || status == Status::not_a_file ? status : Status::error_saving_file;
}
