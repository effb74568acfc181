// The TZX information blocks (text description, message, archive info,
// hardware type, custom info) and the name tables they are shown with. The
// archive-info names also serve the tape writer and the assembler's tape
// information directive.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "foundation/Lines.h"
#include "foundation/ByteCursor.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteTapeTZX.h"

namespace {

struct ArchiveInfoName {
  std::uint8_t id;
  std::string_view name;
};
constexpr std::array kArchiveInfoNames{
    ArchiveInfoName{0x00, "Title"},   ArchiveInfoName{0x01, "Publisher"},  ArchiveInfoName{0x02, "Author"},
    ArchiveInfoName{0x03, "Year"},    ArchiveInfoName{0x04, "Language"},   ArchiveInfoName{0x05, "Type"},
    ArchiveInfoName{0x06, "Price"},   ArchiveInfoName{0x07, "Protection"}, ArchiveInfoName{0x08, "Origin"},
    ArchiveInfoName{0xFF, "Comment"},
};

// Indexed by hardware type.
constexpr std::array<std::string_view, 17> kHardwareTypeNames{
    "Computers",         "External storage",    "ROM/RAM type add-ons", "Sound devices",     "Joysticks", "Mice",
    "Other controllers", "Serial ports",        "Parallel ports",       "Printers",          "Modems",    "Digitizers",
    "Network adapters",  "Keyboards & keypads", "AD/DA converters",     "EPROM programmers", "Graphics",
};

// Hardware type 0, indexed by id.
constexpr std::array<std::string_view, 46> kComputerNames{
    "ZX Spectrum 16k",
    "ZX Spectrum 48k, Plus",
    "ZX Spectrum 48k ISSUE 1",
    "ZX Spectrum 128k +(Sinclair)",
    "ZX Spectrum 128k +2 (grey case)",
    "ZX Spectrum 128k +2A, +3",
    "Timex Sinclair TC-2048",
    "Timex Sinclair TS-2068",
    "Pentagon 128",
    "Sam Coupe",
    "Didaktik M",
    "Didaktik Gama",
    "ZX-80",
    "ZX-81",
    "ZX Spectrum 128k, Spanish version",
    "ZX Spectrum, Arabic version",
    "Microdigital TK 90-X",
    "Microdigital TK 95",
    "Byte",
    "Elwro 800-3",
    "ZS Scorpion 256",
    "Amstrad CPC 464",
    "Amstrad CPC 664",
    "Amstrad CPC 6128",
    "Amstrad CPC 464+",
    "Amstrad CPC 6128+",
    "Jupiter ACE",
    "Enterprise",
    "Commodore 64",
    "Commodore 128",
    "Inves Spectrum+",
    "Profi",
    "GrandRomMax",
    "Kay 1024",
    "Ice Felix HC 91",
    "Ice Felix HC 2000",
    "Amaterske RADIO Mistrum",
    "Quorum 128",
    "MicroART ATM",
    "MicroART ATM Turbo 2",
    "Chrome",
    "ZX Badaloc",
    "TS-1500",
    "Lambda",
    "TK-65",
    "ZX-97",
};

// Hardware type 4, indexed by id.
constexpr std::array<std::string_view, 5> kJoystickNames{
    "Kempston", "Cursor, Protek, AGF", "Sinclair 2 Left (12345)", "Sinclair 1 Right (67890)", "Fuller",
};

constexpr std::array<std::string_view, 4> kHardwareInformationTexts{
    "runs on this machine",
    "uses this hardware",
    "doesn't use this hardware",
    "does not run with this hardware",
};

constexpr std::uint8_t kComputers = 0;
constexpr std::uint8_t kJoysticks = 4;

}  // namespace

std::string CassetteTapeTZX::ArchiveInfoTypeName(std::uint8_t id) {
  for (const ArchiveInfoName& entry : kArchiveInfoNames)
    if (entry.id == id) return std::string(entry.name);
  return "<Unknown info type #" + std::to_string(id) + ">";
}

std::vector<std::string> CassetteTapeTZX::GetArchiveInfoNames() {
  std::vector<std::string> names;
  for (const ArchiveInfoName& entry : kArchiveInfoNames) names.emplace_back(entry.name);
  return names;
}

std::string CassetteTapeTZX::HardwareTypeName(std::uint8_t type) {
  std::string text = std::to_string(type);
  if (type < kHardwareTypeNames.size()) text += " (" + std::string(kHardwareTypeNames[type]) + ")";
  return text;
}

std::string CassetteTapeTZX::HardwareIdName(const CassetteBlock::TZXHardwareEntry& entry) {
  std::string text = std::to_string(entry.id);
  std::string_view name;
  if (entry.type == kComputers && entry.id < kComputerNames.size()) name = kComputerNames[entry.id];
  if (entry.type == kJoysticks && entry.id < kJoystickNames.size()) name = kJoystickNames[entry.id];
  if (!name.empty()) text += " (" + std::string(name) + ")";
  return text;
}

std::string CassetteTapeTZX::HardwareEntryText(const CassetteBlock::TZXHardwareEntry& entry) {
  std::string text = "type " + HardwareTypeName(entry.type) + ", id " + HardwareIdName(entry) + " ";
  if (entry.information < kHardwareInformationTexts.size())
    text += kHardwareInformationTexts[entry.information];
  else
    text += "<has unrecognised hardware information value of " + std::to_string(entry.information) + ">";
  return text;
}

// 0x30: text length N (1), N text bytes.
Status CassetteTapeTZX::ParseTZXTextDescription(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Insufficient bytes remaining in file for a Text Description block";
  ByteCursor in(body);
  std::uint8_t length = 0;
  CassetteBlock::TZXDescriptionBlock record;
  if (!in.ReadU8(length) || !in.ReadString(length, record.text)) return Refuse(kShort);
  consumed = 1 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXTextDescription, consumed, std::move(record));
}

// 0x31: display time in seconds (1), text length N (1), N text bytes whose
// lines are separated by CR.
Status CassetteTapeTZX::ParseTZXMessage(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Insufficient bytes for Message block";
  ByteCursor in(body);
  CassetteBlock::TZXMessageBlock record;
  std::uint8_t length = 0;
  std::string text;
  if (!in.ReadU8(record.displayTime) || !in.ReadU8(length) || !in.ReadString(length, text)) return Refuse(kShort);
  // Each CR ends a line; what follows the last one is a line too, even when empty.
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type cr = text.find('\r', start);
    record.lines.push_back(text.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
  consumed = 2 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXMessage, consumed, std::move(record));
}

// 0x32: length W of the rest (2), entry count S (1), then entries of an id
// (1), a text length n (1) and n text bytes. The entries are read within the
// block's own length; fewer than S of them only warn. Some writers give a
// length short of the last string: a string that runs past the length but
// not past the file is kept with a warning, the block then ends where that
// string ends, and it is the last string read (tape players list and play
// such files).
Status CassetteTapeTZX::ParseTZXArchiveInfo(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Archive info block is not large enough to be valid";
  ByteCursor image(body);
  std::uint16_t length = 0;
  ByteCursor in;
  std::uint8_t expected = 0;
  // A length too short for the count byte is refused too: the count would
  // otherwise come from the next block.
  if (body.size() < 3 || !image.ReadU16LE(length) || !image.Take(length, in) || !in.ReadU8(expected))
    return Refuse(kShort);
  if (expected > 0) Report(0, "Archive Information:");

  CassetteBlock::TZXArchiveInfoBlock record;
  std::uint64_t blockEnd = 2 + std::uint64_t{length};
  bool overran = false;
  unsigned i = 0;
  for (; i < expected && !overran && in.Has(3); ++i) {
    CassetteBlock::TZXArchiveInfoEntry entry;
    std::uint8_t textLength = 0;
    in.ReadU8(entry.id);
    in.ReadU8(textLength);
    if (!in.ReadString(textLength, entry.text)) {
      // The text starts 2 bytes (the length word) further into the body
      // than into the block's own cursor.
      const std::uint64_t textStart = 2 + std::uint64_t{in.Offset()};
      ByteCursor whole(body);
      if (!whole.Skip(textStart) || !whole.ReadString(textLength, entry.text)) {
        LogOnly(2, "Archive string #" + std::to_string(i) + " exceeds the reported archive block size");
        return Status::malformed;
      }
      LogOnly(1, "Archive string #" + std::to_string(i) + " exceeds the reported archive block size");
      blockEnd = textStart + textLength;
      overran = true;
    }
    const std::string label = "  " + ArchiveInfoTypeName(entry.id) + ": ";
    utils::ForEachLine(memview(entry.text), [&](std::string_view& line, std::size_t) {
      Report(0, label + std::string(line));
      return true;
    });
    record.entries.push_back(std::move(entry));
  }
  if (i < expected)
    LogOnly(1, "Only " + std::to_string(i) + " of the expected " + std::to_string(expected) +
                   " strings were processed, suggesting a possible malformed .tzx file");
  consumed = blockEnd;
  return Add(CassetteBlock::kTZXArchiveInfo, consumed, std::move(record));
}

// 0x33: entry count N (1), N entries of type, id and information value (1 each).
Status CassetteTapeTZX::ParseTZXHardwareType(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  std::uint8_t count = 0;
  if (!in.ReadU8(count) || !in.Has(3 * std::uint64_t{count}))
    return Refuse("Insufficient bytes remaining in file for Hardware block");
  CassetteBlock::TZXHardwareTypeBlock record;
  record.entries.resize(count);
  for (CassetteBlock::TZXHardwareEntry& entry : record.entries) {
    in.ReadU8(entry.type);
    in.ReadU8(entry.id);
    in.ReadU8(entry.information);
    Report(0, "Hardware " + HardwareEntryText(entry));
  }
  consumed = 1 + 3 * std::uint64_t{count};
  return Add(CassetteBlock::kTZXHardwareType, consumed, std::move(record));
}

// 0x35: identification (16, padded), data length L (4), L data bytes.
Status CassetteTapeTZX::ParseTZXCustomInfo(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  CassetteBlock::TZXCustomInfoBlock record;
  std::uint32_t length = 0;
  if (!in.ReadString(16, record.identification) || !in.ReadU32LE(length))
    return Refuse("Insufficient bytes for Custom Info");
  record.identification.resize(std::min(record.identification.find('\0'), record.identification.size()));
  if (length > body.size()) return Refuse("Invalid Custom Info length: " + std::to_string(length));
  if (!in.ReadBytes(length, record.data))
    return Refuse("Insufficient bytes for Custom Info: " + std::to_string(length));
  Report(0, "Custom Info present: " + record.identification);
  consumed = 20 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXCustomInfo, consumed, std::move(record));
}
