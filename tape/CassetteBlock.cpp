/*
 * Turns a tape block into the one-line text shown for it and gives access to its data bytes. Both
 * start from the kind code, which selects the payload record to read; Payload throws when kind and
 * record disagree. For a description the data bytes are first tried as a Spectrum header, whose
 * text becomes a prefix, and the text for the kind follows. The result is kept in the block, and
 * detail lines are gathered during the same single pass.
 */
#include "tape/CassetteBlock.h"

#include <fmt/format.h>

#include <boost/algorithm/string/trim.hpp>
#include <string_view>
#include <utility>

#include "foundation/TextFormat.h"
#include "basic/KeywordTables.h"
#include "tape/TZXBlockText.h"

namespace {

constexpr std::string_view kTrailingSpace = " \t\n\v\f\r";

std::string TrimRight(std::string text) {
  boost::algorithm::trim_right_if(text, [](char c) { return kTrailingSpace.find(c) != std::string_view::npos; });
  return text;
}

// The names the Spectrum ROM gives the four header types.
std::string TapeFileTypeName(std::uint8_t type) {
  switch (type) {
    case 0:
      return "Program";
    case 1:
      return "Number array";
    case 2:
      return "Character array";
    case 3:
      return "Code";
    default:
      return "<file type " + std::to_string(type) + ">";
  }
}

// The header prefix of a block that carries a Spectrum tape header: type,
// quoted name (trailing blanks removed, tokens spelt out), line or address,
// size, and a trailing space.
std::string SpectrumHeaderPrefix(const SpectrumTapeHeader& header) {
  // Trimming works on the stored bytes, before any token is expanded, so blanks that a keyword's
  // spelling brings along are kept.
  std::string name = TrimRight(std::string(header.name.begin(), header.name.end()));
  std::string text = TapeFileTypeName(header.headerType) + " \"";
  // Without a keyword table the name goes in as stored, token bytes included.
  if (const BASICKeywordTable* table = GetBASICKeywordTable(Model::spectrum_48k))
    text += table->Detokenise(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  else
    text += name;
  text += "\"";
  if (header.autostartLine) text += " (line " + std::to_string(*header.autostartLine) + ")";
  if (header.startAddress) text += " (addr " + std::to_string(*header.startAddress) + ")";
  text += " (size " + std::to_string(header.dataLength) + ") ";
  return text;
}

std::string JupiterPart(const CassetteBlock::JupiterTAPBlock& record) {
  if (record.blockType != 0) return "Data";
  std::string text = "Header. ";
  // Must come before the type test, which reads byte 0.
  if (record.bytes.empty()) return text + "<empty>";
  if (record.bytes[0] == 0) {
    text += "Dict";
  } else {
    // The address is little-endian in bytes 13 and 14: 0x00 and 0x40 give 16384. A header shorter
    // than 26 bytes shows address 0.
    const unsigned address = record.bytes.size() >= 26 ? record.bytes[13] | (record.bytes[14] << 8) : 0;
    text += "Bytes @ addr " + std::to_string(address);
  }
  std::string name = record.GetFileName();
  // Replacement runs before trimming, so a trailing tab or line feed becomes a visible '?' and
  // only real spaces are cut. The unsigned cast is needed because a plain char may be negative
  // from 0x80 up.
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) c = '?';
  }
  // A header of 1 to 10 bytes has no name, so the text then ends right after the colon and blank.
  return text + ": " + TrimRight(std::move(name));
}

std::string Level(std::uint8_t level) {
  return level != 0 ? "high" : "low";
}

// The texts of the PZX and WAV kinds; none for another kind.
std::optional<std::string> PZXOrWAVText(const CassetteBlock& block, std::vector<std::string>& details) {
  switch (block.kind) {
    case CassetteBlock::kPZXHeader: {
      const auto& record = block.Payload<CassetteBlock::PZXPZXTBlock>();
      for (const auto& [key, value] : record.info) details.push_back(key + ": " + value);
      return "[PZXT " + record.title + "]";
    }
    case CassetteBlock::kPZXBrowse:
      return "[BRWS " + block.Payload<CassetteBlock::PZXBRWSBlock>().text + "]";
    case CassetteBlock::kPZXPulses:
      return fmt::format("[PULS {} entries]", block.Payload<CassetteBlock::PZXPULSBlock>().entries.size());
    case CassetteBlock::kPZXData: {
      const auto& record = block.Payload<CassetteBlock::PZXDATABlock>();
      // The stream need not fill its last byte: 19 bits read "2 bytes + 3 bits".
      std::string text = fmt::format("[DATA {} bytes", record.bitCount / 8);
      if (record.bitCount % 8 != 0) text += fmt::format(" + {} bits", record.bitCount % 8);
      if (record.tail != 0) text += fmt::format(". Tail: {}ts", record.tail);
      return text + ". First pulse: " + Level(record.initialLevel) + "]";
    }
    case CassetteBlock::kPZXPause: {
      const auto& record = block.Payload<CassetteBlock::PZXPAUSBlock>();
      return fmt::format("[PAUS {}ts. First pulse: {}]", record.duration, Level(record.initialLevel));
    }
    case CassetteBlock::kPZXStop:
      // Only the exact value 1 is the 48K case; any other flags value reads as a plain stop.
      return block.Payload<CassetteBlock::PZXSTOPBlock>().flags == 1 ? "[STOP only if 48K]" : "[STOP]";
    case CassetteBlock::kWAV: {
      const auto& record = block.Payload<CassetteBlock::WAVBlock>();
      return fmt::format("[WAV {} {} samples @ {} Hz]", record.formatName, record.samples.size(), record.sampleRate);
    }
    case CassetteBlock::kZX80:
      return "[ZX80 Tape]";
    case CassetteBlock::kZX81: {
      const std::string& name = block.Payload<CassetteBlock::ZX81Block>().name;
      return name.empty() ? "[ZX81 Tape]" : "[ZX81 Tape Filename: " + name + "]";
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string CassetteBlock::JupiterTAPBlock::GetFileName() const {
  // The copy ends at offset 11, so at least 11 bytes must be present.
  if (blockType != 0 || bytes.size() <= 10) return {};
  return std::string(bytes.begin() + 1, bytes.begin() + 11);
}

// Leaves the description empty, which is what makes the first GetDescription call build it. The
// kind is not compared with the payload here; a mismatch shows up when Payload is called.
CassetteBlock::CassetteBlock(std::uint32_t kind, std::uint64_t offset, std::uint64_t length, std::int32_t index,
                             BlockRecord payload)
    : kind(kind), index(index), offset(offset), length(length), payload(std::move(payload)) {}

// The pointer refers into this block's own payload, so it must not outlive the block or a change
// of payload. Sample recordings also give null, although they hold bytes.
const std::vector<std::uint8_t>* CassetteBlock::GetData() const {
  switch (kind) {
    case kTZXStandardSpeedData:
      return &Payload<TZXStandardSpeedDataBlock>().data;
    case kTZXTurboSpeedData:
      return &Payload<TZXTurboSpeedDataBlock>().data;
    case kTZXPureData:
      return &Payload<TZXPureDataBlock>().data;
    case kTZXGeneralisedData:
      return &Payload<TZXGeneralisedDataBlock>().dataStream;
    case kTAP:
      return &Payload<TAPBlock>().bytes;
    case kJupiterTAP:
      return &Payload<JupiterTAPBlock>().bytes;
    case kPZXData:
      return &Payload<PZXDATABlock>().data;
    case kZX80:
      return &Payload<ZX80Block>().bytes;
    case kZX81:
      return &Payload<ZX81Block>().bytes;
    default:
      return nullptr;
  }
}

bool CassetteBlock::GetSpectrumHeader(SpectrumTapeHeader& header) const {
  // Cleared first so that a header object used again keeps no line or address from an earlier
  // block when decoding fails. Its type and length are left untouched in that case.
  header.autostartLine.reset();
  header.startAddress.reset();
  const std::vector<std::uint8_t>* bytes = GetData();
  std::optional<SpectrumTapeHeader> decoded;
  if (bytes != nullptr) decoded = SpectrumTapeHeader::Decode(*bytes);
  if (!decoded) {
    // Padded to ten characters, the length of a Spectrum tape name, so nothing of an earlier name
    // remains.
    constexpr std::string_view kData = "<data>    ";
    std::copy(kData.begin(), kData.end(), header.name.begin());
    return false;
  }
  header = *decoded;
  return true;
}

std::string CassetteBlock::GetDescription() {
  // Besides saving work, this keeps the detail lines from being appended twice. Later changes to
  // the payload do not reach a text already built.
  if (!description.empty()) return description;

  std::string text;
  SpectrumTapeHeader header;
  // Tried for each kind, so a TZX data block holding a header also gets the prefix before its own
  // text.
  const bool hasHeader = GetSpectrumHeader(header);
  if (hasHeader) text = SpectrumHeaderPrefix(header);

  switch (kind) {
    case kTAP:
      // A header block needs no more than its prefix. The count is the block's length member, not
      // the payload size.
      if (!hasHeader) text = fmt::format("[{} bytes of data]", length);
      break;
    case kJupiterTAP:
      text += fmt::format("[Jupiter ACE Tape {}]", JupiterPart(Payload<JupiterTAPBlock>()));
      break;
    // Each helper returns no value for a kind it does not handle, which passes the block on to the
    // next; the kind number is the last resort.
    default:
      // Kinds whose readers are not part of the program yet fall here too.
      if (std::optional<std::string> tzx = TZXBlockText(*this, detailLines))
        text += *tzx;
      else if (std::optional<std::string> other = PZXOrWAVText(*this, detailLines))
        text += *other;
      else
        text += fmt::format("[Uknown block type {}]", utils::Hex32Dollar(kind));
      break;
  }
  description = text;
  return text;
}
