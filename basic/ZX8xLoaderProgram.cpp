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

void BuildProgramImage(std::span<const std::uint8_t> program, std::vector<std::uint8_t>& image) {
  const std::uint32_t n = static_cast<std::uint32_t>(program.size());
  const std::uint16_t vars = static_cast<std::uint16_t>(kProgramStart + n);
  const std::uint16_t eLine = static_cast<std::uint16_t>(vars + 1);
  const std::uint16_t dFile = static_cast<std::uint16_t>(eLine + 2);
  image.clear();
  const auto word = [&image](std::uint16_t value) {
    image.push_back(static_cast<std::uint8_t>(value));
    image.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  image.push_back(0xFF);  // ERR_NR
  image.push_back(0x88);  // FLAGS
  word(0xFFFE);           // PPC
  word(static_cast<std::uint16_t>(dFile - 1));  // P_PTR
  word(10);               // E_PPC
  word(vars);             // VARS
  word(eLine);            // E_LINE
  word(dFile);            // D_FILE
  word(static_cast<std::uint16_t>(dFile + 1));  // DF_EA
  word(static_cast<std::uint16_t>(dFile + 1));  // DF_END
  image.push_back(2);     // DF_SZ
  word(0);                // S_TOP
  word(0);                // X_PTR
  word(0);                // OLDPPC
  image.push_back(0);     // FLAGX
  word(0x07B0);           // T_ADDR
  word(0);                // SEED
  word(0);                // FRAMES
  word(0);                // DEST
  word(0);                // RESULT
  image.push_back(0x21);  // S_POSN_X
  image.push_back(0x17);  // S_POSN_Y
  word(static_cast<std::uint16_t>(dFile - 1));  // CH_ADD
  image.insert(image.end(), program.begin(), program.end());
  image.push_back(kProgramEnd);  // the end of the variables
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

void BuildProgramImage(std::span<const std::uint8_t> program, std::vector<std::uint8_t>& image) {
  const std::uint32_t n = static_cast<std::uint32_t>(program.size());
  constexpr std::uint16_t kDisplaySize = 793;  // 0x76, then 24 rows of 32 spaces and 0x76
  const std::uint16_t dFile = static_cast<std::uint16_t>(kProgramStart + n);
  const std::uint16_t vars = static_cast<std::uint16_t>(dFile + kDisplaySize);
  const std::uint16_t eLine = static_cast<std::uint16_t>(vars + 1);
  image.clear();
  const auto word = [&image](std::uint16_t value) {
    image.push_back(static_cast<std::uint8_t>(value));
    image.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  image.push_back(0);   // VERSN
  word(10);             // E_PPC
  word(dFile);          // D_FILE
  word(vars);           // DF_CC
  word(vars);           // VARS
  word(0);              // DEST
  word(eLine);          // E_LINE
  word(static_cast<std::uint16_t>(eLine + 2));  // CH_ADD
  word(0);              // X_PTR
  word(static_cast<std::uint16_t>(eLine + 2));  // STKBOT
  word(static_cast<std::uint16_t>(eLine + 2));  // STKEND
  image.push_back(0xFF);  // BERG
  word(0);              // MEM
  image.push_back(0);   // not used
  image.push_back(2);   // DF_SZ
  word(0);              // S_TOP
  word(0xFFFF);         // LAST_K
  image.push_back(0);   // DEBOUNCE
  image.push_back(55);  // MARGIN
  image.insert(image.end(), 16, 0);  // NXTLIN to PR_CC
  image.push_back(33);  // S_POSN_X
  image.push_back(0);   // S_POSN_Y
  image.push_back(0);   // CDFLAG
  image.insert(image.end(), 33, 0);  // PRBUFF
  image.insert(image.end(), 30, 0);  // MEMBOT
  word(0);              // not used
  image.insert(image.end(), program.begin(), program.end());
  image.push_back(0x76);
  for (int row = 0; row < 24; ++row) {
    image.insert(image.end(), 32, 0);
    image.push_back(0x76);
  }
  image.push_back(0x80);  // the end of the variables
}

}  // namespace zx81
