// Typing into the ZX80's and ZX81's editors: text becomes the keys that type
// its codes (keywords are single keys in these editors), and the ROM is asked
// whether it is ready for a key or for the next spooled line.
#include <array>
#include <string_view>

#include "basic/BASICKeywordTable.h"
#include "basic/KeyNames.h"
#include "models/zx81/ZX81.h"
#include "models/zx81/ZX81SystemVariables.h"

namespace {

using namespace zx81::sysvars;

// Entries of the keystroke tables: a key alone (0x00kk), SHIFT with the key
// (0x28kk) or, on the ZX81, FUNCTION and then the key (0x80kk).
constexpr std::uint16_t kCannotType = 0xFFFF;
constexpr std::uint16_t kShifted = 0x2800;
constexpr std::uint16_t kFunction = 0x8000;
// Keystrokes: two keys held together, 0xFF for none.
constexpr std::uint16_t kNewlineKeystroke = 0xFF1E;
constexpr std::uint16_t kSpaceKeystroke = 0xFF23;
constexpr std::uint16_t kFunctionKeystroke = 0x001E;  // SHIFT + NEWLINE

// The key a character of a table row names: letters, digits, "." and space;
// "?" marks a code that cannot be typed.
constexpr std::uint16_t KeyOf(char c) {
  if (c == '?') return kCannotType;
  if (c == ' ') return zx80::KeyFromName("Space");
  const char name[2] = {c, 0};
  return zx80::KeyFromName(std::string_view(name, 1));
}

struct Row {
  std::uint8_t first;       // the code of the row's first key
  std::string_view keys;    // one key per code from `first` on
  std::uint16_t modifier;   // 0, kShifted or kFunction
};

using Table = std::array<std::uint16_t, 256>;

// Fills the table from its rows; inverse codes from `firstInverse` to 191 are
// typed as their plain codes.
Table MakeTable(std::initializer_list<Row> rows, std::uint8_t firstInverse) {
  Table table;
  table.fill(kCannotType);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      const std::uint16_t key = KeyOf(row.keys[i]);
      table[row.first + i] = key == kCannotType ? kCannotType : static_cast<std::uint16_t>(row.modifier | key);
    }
  }
  for (std::size_t code = firstInverse; code <= 191; ++code) table[code] = table[code - 128];
  return table;
}

const Table& ZX80Keystrokes() {
  static const Table table = MakeTable(
      {
          {0, " ", 0},
          {27, ".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0},
          {230, "ABCDEFGHIJK", 0},  // LIST ... LET
          {243, "NO", 0},           // NEXT, PRINT
          {246, "QRSTUVWXY", 0},    // NEW ... REM
          {1, "Y", kShifted},
          {12, " UZCIOJKPVLMNX.", kShifted},
          {212, "Y34X.OI1JKPV2BHLMN", kShifted},  // quote ... <
      },
      140);
  // 255 is SHIFT alone.
  static const Table withShift = [] {
    Table t = table;
    t[255] = zx80::KeyFromName("Symbol Shift");
    return t;
  }();
  return withShift;
}

const Table& ZX81Keystrokes() {
  static const Table table = MakeTable(
      {
          {0, " ", 0},
          {27, ".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0},
          {230, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0},  // NEW ... COPY
          {11, "P UZCIOMNLKJBVX.", kShifted},
          {192, "Q", kShifted},                    // the quote image
          {216, "HW2RYT34ESGADF", kShifted},       // ** ... FAST
          {64, "TBM", kFunction},                  // RND, INKEY$, PI
          {193, "CP?IJKQWEASDZXRHFGOLYUN", kFunction},  // AT ... NOT
      },
      139);
  return table;
}

}  // namespace

Status ZX81::TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) {
  const bool zx80 = IsZX80System();
  std::vector<std::uint8_t> codes;
  const Status tokenised = TokeniseIntoBASIC(text, codes);
  if (tokenised != Status::ok) return tokenised;
  // A ZX80 showing a report clears it with the first key, which is lost.
  if (zx80 && IsAtCommandPrompt() && (ReadByte(kFLAGS) & 0x80) != 0) codes.insert(codes.begin(), 0);

  const Table& table = zx80 ? ZX80Keystrokes() : ZX81Keystrokes();
  Status status = Status::ok;
  request.keys.clear();
  for (const std::uint8_t code : codes) {
    if (code == 0) {
      request.keys.push_back(kSpaceKeystroke);
      continue;
    }
    std::uint16_t entry = table[code];
    if (entry == kCannotType) {
      status = Status::bad_param;
      break;
    }
    if (entry & kFunction) {
      request.keys.push_back(kFunctionKeystroke);
      entry &= static_cast<std::uint16_t>(~kFunction);
    }
    request.keys.push_back((entry & 0xFF00) == kShifted ? static_cast<std::uint16_t>(entry & 0xFF)
                                                        : static_cast<std::uint16_t>(0xFF00 | entry));
  }
  if (status == Status::ok && request.withEnter) request.keys.push_back(kNewlineKeystroke);
  request.text = GetKeywordTable().Detokenise(codes.data(), codes.size());
  return status;
}

bool ZX81::IsSystemReadyForKeyboardAssist() {
  if (IsZX80System()) return ZX80FramesMovedOn();
  return IsAtCommandPrompt() && ReadByte(kDEBOUNCE) == 0;
}

std::uint32_t ZX81::GetKeyboardAssistWaitFrames() {
  constexpr std::uint32_t kShortWait = 36;
  if (IsZX80System()) return 18;
  // The ZX81 redraws the edit line after every key: the longer the line,
  // the longer the ROM takes before it reads the next one.
  const std::uint16_t eLine = PeekWord(kE_LINE);
  const std::uint16_t stkEnd = PeekWord(kSTKEND);
  if (stkEnd <= eLine + 1) return kShortWait;
  const auto m = static_cast<std::uint16_t>(stkEnd - eLine - 2);
  if (m >= 768) return kShortWait;
  std::vector<std::uint8_t> line(m);
  for (std::uint16_t i = 0; i < m; ++i) line[i] = ReadByte(static_cast<std::uint16_t>(eLine + i));
  const std::size_t length = GetKeywordTable().Detokenise(line.data(), line.size()).size();
  if (length < 26) return kShortWait;
  return static_cast<std::uint32_t>(kShortWait * ((length - 26) / 10) + 72);
}

int ZX81::IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) {
  if (IsZX80System()) {
    if (PeekWord(zx80::sysvars::kX_PTR) != 0) return 2;
    return ReadByte(PeekWord(zx80::sysvars::kE_LINE)) == 0xB0 ? 0 : 1;
  }
  const auto code = static_cast<std::uint8_t>(ReadByte(kERR_NR) + 1);
  if (code == 0) {
    if (ReadByte(kFLAGS) & 0x04) return 1;
    return ReadByte(PeekWord(kE_LINE)) == 0x7F ? 0 : 1;
  }
  // Report 5 (no more room on the screen) waits for the ROM's scroll prompt.
  if (code == 5) return 1;
  errorCode = code;
  return 2;
}
