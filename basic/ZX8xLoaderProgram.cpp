#include "basic/ZX8xLoaderProgram.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "basic/BASICGenerator.h"
#include "basic/KeywordTables.h"
#include "foundation/ProductInfo.h"

namespace basic {

std::string GetLoaderProducerLine() {
  std::string text = "REM MADE BY " + std::string(ProductName) + " " + std::string(ProductVersion) + " " +
                     std::string(ProductCommit);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  return text;
}

}  // namespace basic

namespace zx80 {

namespace {

constexpr std::uint16_t kProgramStart = 0x4028;
constexpr std::uint8_t kLineEnd = 0x76;
constexpr std::uint8_t kProgramEnd = 0x80;
constexpr std::uint8_t kSpace = 0x00;

}  // namespace

std::uint16_t GenerateLoaderProgram(BASICGenerator& generator, std::span<const std::uint8_t> code, int style) {
  try {
    generator.AddLine(basic::GetLoaderProducerLine());
    const std::size_t p = generator.GetProgram().size();
    // The address is not known until the lines before the code are in: five
    // placeholders stand where its digits go (after the line number, the
    // keyword and "USR(", and for LET also "R=").
    const std::size_t digitsAt = p + (style == 0 || style == 1 ? 7 : 9);
    generator.AddLine(style == 0   ? "PRINT USR(XXXXX)"
                      : style == 1 ? "RANDOMISE USR(XXXXX)"
                                   : "LET R=USR(XXXXX)");
    generator.AddLine("STOP");
    const std::size_t l = generator.GetProgram().size();
    const auto address = static_cast<std::uint16_t>(kProgramStart + l + 5);
    if (!code.empty()) {
      generator.AddLine("REM " + std::string(code.size() + 2, '.'));
      std::string digits = std::to_string(address);
      digits.resize(5, ' ');
      std::vector<std::uint8_t> codes;
      GetBASICKeywordTable(Model::zx80)->Tokenise(digits, codes, Model::zx80);
      codes.resize(5, kSpace);
      std::vector<std::uint8_t>& program = generator.GetProgram();
      std::copy(codes.begin(), codes.end(), program.begin() + static_cast<std::ptrdiff_t>(digitsAt));
      // The line ends early for the ROM's lister and 0x80 ends the program,
      // so the code after it is neither listed nor run as BASIC.
      program[l + 3] = kLineEnd;
      program[l + 4] = kProgramEnd;
      std::copy(code.begin(), code.end(), program.begin() + static_cast<std::ptrdiff_t>(l + 5));
    }
    return address;
  } catch (const std::runtime_error&) {
    return 0;
  }
}

}  // namespace zx80

namespace zx81 {

namespace {

constexpr std::uint16_t kProgramStart = 0x407D;

}  // namespace

std::uint16_t GenerateLoaderProgram(BASICGenerator& generator, std::span<const std::uint8_t> code, int style) {
  try {
    generator.AddLine(basic::GetLoaderProducerLine());
    const std::size_t l = generator.GetProgram().size();
    // Line 20's number, length and REM token precede the code.
    const auto address = static_cast<std::uint16_t>(kProgramStart + l + 5);
    if (!code.empty()) {
      generator.AddLine("REM " + std::string(code.size(), '.'));
      const std::string call = "USR VAL \"" + std::to_string(address) + "\"";
      generator.AddLine(style == 0 ? "PRINT " + call : style == 1 ? "RAND " + call : "LET R=" + call);
      std::vector<std::uint8_t>& program = generator.GetProgram();
      std::copy(code.begin(), code.end(), program.begin() + static_cast<std::ptrdiff_t>(l + 5));
    }
    return address;
  } catch (const std::runtime_error&) {
    return 16509;
  }
}

}  // namespace zx81
