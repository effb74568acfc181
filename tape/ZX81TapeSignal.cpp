#include "tape/ZX81TapeSignal.h"

#include <array>
#include <string_view>

#include "basic/KeywordTables.h"

namespace {

// Codes 0-63 are the ZX81's plain characters; 15 is "?".
constexpr std::uint8_t kCharacterCount = 64;
constexpr std::uint8_t kQuestionMark = 15;
constexpr std::uint8_t kLastCharacter = 0x80;

}  // namespace

namespace zx81tape {

std::vector<std::uint8_t> EncodeName(const std::string& name) {
  static const std::array<std::string, kCharacterCount> texts = [] {
    std::array<std::string, kCharacterCount> made;
    const BASICKeywordTable& table = *zx81::GetKeywordTable();
    for (std::uint8_t code = 0; code < kCharacterCount; ++code) {
      const std::uint8_t one[] = {code};
      made[code] = table.DetokeniseString(one);
    }
    return made;
  }();
  std::vector<std::uint8_t> codes;
  std::size_t at = 0;
  while (at < name.size()) {
    // The longest text that matches here (the pound sign is two bytes of UTF-8).
    std::uint8_t best = kQuestionMark;
    std::size_t bestLength = 0;
    for (std::uint8_t code = 0; code < kCharacterCount; ++code) {
      const std::string& text = texts[code];
      if (text.size() > bestLength && std::string_view(name).substr(at, text.size()) == text) {
        best = code;
        bestLength = text.size();
      }
    }
    codes.push_back(best);
    at += bestLength != 0 ? bestLength : 1;
  }
  if (!codes.empty()) codes.back() |= kLastCharacter;
  return codes;
}

std::vector<std::uint8_t> SignalName(const std::string& blockName,
                                     const std::optional<std::vector<std::uint8_t>>& asked) {
  if (!blockName.empty()) return EncodeName(blockName);
  if (asked && !asked->empty()) return *asked;
  return {kLastCharacter};
}

}  // namespace zx81tape
