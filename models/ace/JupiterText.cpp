// What the Jupiter Ace offers as text and as memory: the screen's lines, the
// names of the Forth dictionary's words, the command that loads a tape and
// the memory image of an .ace snapshot.
//
// A dictionary word's header lies in front of its code; the word's address in
// the chain is that of its name-length byte:
//   name        n bytes (bit 7 of each is not part of the character)
//   length      2 bytes, only in words at 0x3C00 and above (RAM words)
//   link        2 bytes, the previous word's address; 0 ends the chain
//   name length 1 byte, n in bits 0-5
// The newest word of the context vocabulary is the word at the address that
// the system variable CONTEXT holds.
#include <algorithm>
#include <vector>

#include "basic/BASICProgramLister.h"
#include "foundation/GlimmyLog.h"
#include "foundation/TextFormat.h"
#include "models/ace/Jupiter.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[JPTR] ";
constexpr std::size_t kListingWidth = 80;

// The words packed into lines of at most 80 characters of names, each
// name after one space; numbered from `number`, which is left at the next
// free number. At least one line, empty when there are no words.
void PackWords(const std::vector<std::string>& words, std::uint32_t& number, std::vector<BASICLine>& lines) {
  std::string text;
  for (const std::string& word : words) {
    if (word.size() + text.size() > kListingWidth) {
      lines.push_back({number++, std::move(text)});
      text.clear();
    }
    text += ' ';
    text += word;
  }
  lines.push_back({number++, std::move(text)});
}

}  // namespace

namespace jupiter {

Status ForEachDictionaryWord(const Machine& machine, const std::function<bool(const std::string&, bool)>& callback) {
  std::vector<bool> visited(0x10000, false);
  std::uint16_t word = machine.PeekWord(machine.PeekWord(Jupiter::kCONTEXT));
  while (word != 0) {
    if (visited[word]) {
      GlimmyLog::Instance().Log(1, std::string(kTag) + "Abandoning search for Forth words, as have visited " +
                                       utils::Hex16(word) + " twice.");
      return Status::bad_param;
    }
    visited[word] = true;
    const std::uint8_t length = machine.ReadByte(word) & 0x3F;
    if (length != 0) {
      const bool inROM = word < Jupiter::kSysVarBase;
      auto address = static_cast<std::uint16_t>(word - length - (inROM ? 2 : 4));
      std::string name;
      for (std::uint8_t i = 0; i < length; ++i) name += static_cast<char>(machine.ReadByte(address++) & 0x7F);
      if (!callback(name, inROM)) return Status::ok;
    }
    word = machine.PeekWord(static_cast<std::uint16_t>(word - 2));
  }
  return Status::ok;
}

}  // namespace jupiter

Status Jupiter::DumpBASICArea(std::vector<BASICLine>& lines) {
  std::vector<std::string> romWords;
  std::vector<std::string> ramWords;
  jupiter::ForEachDictionaryWord(*this, [&](const std::string& name, bool inROM) {
    if (inROM) {
      romWords.push_back(name);
    } else {
      std::string shown = name;
      std::replace_if(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, '?');
      ramWords.push_back(std::move(shown));
    }
    return true;
  });
  std::uint32_t number = 1;
  lines.push_back({number++, std::to_string(romWords.size()) + " Words in ROM"});
  PackWords(romWords, number, lines);
  lines.push_back({number++, std::to_string(ramWords.size()) + " Words in RAM"});
  PackWords(ramWords, number, lines);
  return Status::ok;
}

void Jupiter::GetScreenAsText(std::vector<std::string>& lines) {
  lines.clear();
  const std::span<const std::uint8_t> ram = GetRAM();
  for (std::size_t row = 0; row < 24; ++row) {
    std::string text;
    for (std::size_t column = 0; column < 32; ++column) {
      const std::uint8_t code = ram[kVideoRAM + row * 32 + column] & 0x7F;
      text += code < 32 ? ' ' : code == 0x60 ? '$' : code == 0x7F ? 'C' : static_cast<char>(code);
    }
    lines.push_back(std::move(text));
  }
}

std::optional<std::string> Jupiter::GetTapeLoadCommand(const CassetteDeck& deck) const {
  std::string text = "load";
  for (const CassetteBlock& block : deck.GetBlocks()) {
    if (block.kind != CassetteBlock::kJupiterTAP) continue;
    const auto& record = block.Payload<CassetteBlock::JupiterTAPBlock>();
    if (record.blockType != 0 || record.bytes.size() <= 10) continue;
    std::string name = record.GetFileName();
    std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, '?');
    name.erase(name.find_last_not_of(' ') + 1);
    text += ' ' + name;
    // File type 0 is a dictionary; anything else is loaded as bytes.
    if (record.bytes[0] != 0) text = "0 0 b" + text;
    break;
  }
  return text;
}

void Jupiter::GetMemoryImage(std::vector<std::uint8_t>& image) const {
  image.assign(std::size_t{ramTop_} + 1, 0);
  const std::vector<std::uint8_t>& ram = GetRAM();
  const auto copy = [&](std::size_t from, std::size_t to, std::size_t count) {
    std::copy_n(ram.begin() + static_cast<std::ptrdiff_t>(from), count, image.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (const std::size_t at : {0x2000, 0x2400}) copy(kVideoRAM, at, 0x400);
  for (const std::size_t at : {0x2800, 0x2C00}) copy(kCharacterRAM, at, 0x400);
  for (const std::size_t at : {0x3000, 0x3400, 0x3800, 0x3C00}) copy(kUserRAM, at, 0x400);
  if (ramTop_ > 0x3FFF) copy(kExpansionRAM, 0x4000, ramTop_ - 0x3FFFu);
}
