// Keyboard assistance on the Spectrum: text becomes keystrokes on the 48K or
// the 128K editor, the editors' readiness is read from their system
// variables, and the commands that load a tape, run a program or pick a menu
// item are made here. The typing engine itself is the machine base's.
//
// The 48K editor takes a keyword as one key in the mode the cursor shows, so
// text is tokenised first and each token typed as its key. The 128K editor
// reads keywords spelt out and tokenises by itself, so there the text is
// typed as it lists, letter by letter.
#include "models/spectrum/SpeccyKeyboard.h"

#include <string_view>

#include "basic/BASICKeywordTable.h"
#include "basic/KeyNames.h"
#include "basic/KeywordTables.h"
#include "models/spectrum/Speccy.h"
#include "models/spectrum/SpeccySystemVariables.h"
#include "tape/CassetteDeck.h"
#include "tape/SpectrumTapeHeader.h"

namespace {

using namespace spectrum::sysvars;

// IY points at ERR_NR while the ROM runs BASIC; PR_CC is where the 128K
// editor's own code keeps it.
constexpr std::uint16_t kIYBasic = kERR_NR;
constexpr std::uint16_t kIYEditor128 = kPR_CC;

constexpr std::uint16_t kExtended = 0x8000;
constexpr std::uint16_t kCaps = 0x2700;
constexpr std::uint16_t kSymbol = 0x1800;

constexpr std::uint16_t Key(std::string_view name) { return spectrum::KeyFromName(name); }
constexpr std::uint16_t Key(char name) { return spectrum::KeyFromName(std::string_view(&name, 1)); }

// The keyword legends of the 48K keyboard: the keyword, the key, the shift
// (with kExtended when extended mode comes first).
struct KeywordKey {
  std::string_view keyword;
  char key;
  std::uint16_t shift;
};
// clang-format off
constexpr KeywordKey kKeywordKeys[] = {
    // Keyword mode, key alone.
    {"NEW", 'A', 0}, {"BORDER", 'B', 0}, {"CONTINUE", 'C', 0}, {"DIM", 'D', 0}, {"REM", 'E', 0},
    {"FOR", 'F', 0}, {"GO TO", 'G', 0}, {"GO SUB", 'H', 0}, {"INPUT", 'I', 0}, {"LOAD", 'J', 0},
    {"LIST", 'K', 0}, {"LET", 'L', 0}, {"PAUSE", 'M', 0}, {"NEXT", 'N', 0}, {"POKE", 'O', 0},
    {"PRINT", 'P', 0}, {"PLOT", 'Q', 0}, {"RUN", 'R', 0}, {"SAVE", 'S', 0}, {"RANDOMIZE", 'T', 0},
    {"IF", 'U', 0}, {"CLS", 'V', 0}, {"DRAW", 'W', 0}, {"CLEAR", 'X', 0}, {"RETURN", 'Y', 0},
    {"COPY", 'Z', 0},
    // Symbol Shift.
    {"AT", 'I', kSymbol}, {"NOT", 'S', kSymbol}, {"OR", 'U', kSymbol}, {"AND", 'Y', kSymbol},
    {"<=", 'Q', kSymbol}, {">=", 'E', kSymbol}, {"<>", 'W', kSymbol}, {"THEN", 'G', kSymbol},
    {"TO", 'F', kSymbol}, {"STEP", 'D', kSymbol}, {"STOP", 'A', kSymbol},
    // Extended mode, key alone.
    {"RND", 'T', kExtended}, {"INKEY$", 'N', kExtended}, {"PI", 'M', kExtended}, {"TAB", 'P', kExtended},
    {"CODE", 'I', kExtended}, {"VAL", 'J', kExtended}, {"LEN", 'K', kExtended}, {"SIN", 'Q', kExtended},
    {"COS", 'W', kExtended}, {"TAN", 'E', kExtended}, {"LN", 'Z', kExtended}, {"EXP", 'X', kExtended},
    {"INT", 'R', kExtended}, {"SQR", 'H', kExtended}, {"SGN", 'F', kExtended}, {"ABS", 'G', kExtended},
    {"PEEK", 'O', kExtended}, {"USR", 'L', kExtended}, {"STR$", 'Y', kExtended}, {"CHR$", 'U', kExtended},
    {"BIN", 'B', kExtended}, {"LPRINT", 'C', kExtended}, {"LLIST", 'V', kExtended}, {"READ", 'A', kExtended},
    {"DATA", 'D', kExtended}, {"RESTORE", 'S', kExtended},
    // Extended mode, Symbol Shift.
    {"FN", '2', kExtended | kSymbol}, {"POINT", '8', kExtended | kSymbol}, {"SCREEN$", 'K', kExtended | kSymbol},
    {"ATTR", 'L', kExtended | kSymbol}, {"VAL$", 'J', kExtended | kSymbol}, {"ASN", 'Q', kExtended | kSymbol},
    {"ACS", 'W', kExtended | kSymbol}, {"ATN", 'E', kExtended | kSymbol}, {"IN", 'I', kExtended | kSymbol},
    {"LINE", '3', kExtended | kSymbol}, {"DEF FN", '1', kExtended | kSymbol}, {"CAT", '9', kExtended | kSymbol},
    {"FORMAT", '0', kExtended | kSymbol}, {"MOVE", '6', kExtended | kSymbol}, {"ERASE", '7', kExtended | kSymbol},
    {"OPEN #", '4', kExtended | kSymbol}, {"CLOSE #", '5', kExtended | kSymbol}, {"MERGE", 'T', kExtended | kSymbol},
    {"VERIFY", 'R', kExtended | kSymbol}, {"BEEP", 'Z', kExtended | kSymbol}, {"CIRCLE", 'H', kExtended | kSymbol},
    {"INK", 'X', kExtended | kSymbol}, {"PAPER", 'C', kExtended | kSymbol}, {"FLASH", 'V', kExtended | kSymbol},
    {"BRIGHT", 'B', kExtended | kSymbol}, {"INVERSE", 'M', kExtended | kSymbol}, {"OVER", 'N', kExtended | kSymbol},
    {"OUT", 'O', kExtended | kSymbol},
};
// clang-format on

// Punctuation: the character, then its key, in pairs.
constexpr std::string_view kSymbolShiftKeys = "!1\"P#3$4%5&6'7(8)9*B+K,N-J.M/V:Z;O<R=L>T?C@2^H_0`X";
constexpr std::string_view kExtendedSymbolKeys = "[Y\\D]U{F|S}G~A";

std::array<std::uint16_t, 256> BuildKeystrokeTable() {
  std::array<std::uint16_t, 256> table;
  table.fill(spectrum::kNoKeystroke);
  table[' '] = Key("Space");
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = Key(c);
  for (char c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<unsigned char>(c)] = kCaps | Key(c);
    table[static_cast<unsigned char>(c - 'A' + 'a')] = Key(c);
  }
  for (std::size_t i = 0; i + 1 < kSymbolShiftKeys.size(); i += 2) {
    table[static_cast<unsigned char>(kSymbolShiftKeys[i])] = kSymbol | Key(kSymbolShiftKeys[i + 1]);
  }
  for (std::size_t i = 0; i + 1 < kExtendedSymbolKeys.size(); i += 2) {
    table[static_cast<unsigned char>(kExtendedSymbolKeys[i])] = kExtended | kSymbol | Key(kExtendedSymbolKeys[i + 1]);
  }
  table[127] = kExtended | kSymbol | Key('P');  // the copyright sign
  // Tokens by their text in the 48K table, so the codes live in one place.
  const BASICKeywordTable& words = *spectrum::GetKeywordTable48();
  for (unsigned code = 165; code <= 255; ++code) {
    const BASICKeywordEntry* entry = words.Find(static_cast<std::uint8_t>(code));
    if (entry == nullptr) continue;
    for (const KeywordKey& legend : kKeywordKeys) {
      if (legend.keyword == entry->text) table[code] = legend.shift | Key(legend.key);
    }
  }
  return table;
}

// Bytes 10 and 13 move the 128K menu's highlight from its first item (Tape
// Loader after a reset) to 128 BASIC and select it; the bytes 1 type cursor
// right as a pause while the ROM leaves the menu.
constexpr std::string_view k128BasicFromMenu = "\n\r\x01\x01";

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A table entry as the keystrokes that type it.
std::uint16_t FromTable(std::vector<std::uint16_t>& keys, std::uint16_t entry) {
  if (entry & kExtended) {
    keys.push_back(spectrum::kKeyExtendedMode);
    entry &= ~kExtended;
  }
  return entry <= 0xFF ? entry | 0xFF00 : entry;
}

// Appends one keystroke.
void Append(std::vector<std::uint16_t>& keys, std::uint16_t value) {
  // The graphics-mode key that closed the previous graphic and the one that
  // opened this graphic cancel, so a run of graphics is one block.
  const std::size_t n = keys.size();
  if (value == spectrum::kKeyGraphicsMode && n >= 5 && keys[n - 3] == spectrum::kKeyGraphicsMode &&
      keys[n - 2] == spectrum::kKeyGraphicsMode) {
    keys[n - 3] = keys[n - 1];
    keys.resize(n - 2);
  }
  keys.push_back(value);
}

}  // namespace

namespace spectrum {

const std::array<std::uint16_t, 256>& KeystrokeTable() {
  static const std::array<std::uint16_t, 256> table = BuildKeystrokeTable();
  return table;
}

Status TextToKeystrokes(std::span<const std::uint8_t> text, std::vector<std::uint16_t>& keys, bool appendEnter) {
  const std::array<std::uint16_t, 256>& table = KeystrokeTable();
  keys.clear();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = text[i];
    std::uint16_t value = 0;
    if (c == '\\') {
      const bool escape = n - i > 3 && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3]);
      const int code = escape ? (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0') : -1;
      if (code == 1 || code == 10 || code == 13) {
        value = code == 1 ? kKeyCursorRight : code == 10 ? kKeyCursorDown : kKeyEnter;
        i += 4;
      } else if (i + 1 < n && text[i + 1] == '\\') {
        value = FromTable(keys, table['\\']);
        i += 2;
      } else if (i + 1 < n && text[i + 1] >= 'a' && text[i + 1] <= 'u') {
        keys.push_back(kKeyGraphicsMode);
        keys.push_back(static_cast<std::uint16_t>(0xFF00 | (table[text[i + 1]] & 0xFF)));
        value = kKeyGraphicsMode;
        i += 2;
      } else {
        // A lone backslash, or an escape of a code the editor cannot type:
        // the backslash is typed and what follows it is typed as it stands.
        value = FromTable(keys, table['\\']);
        i += 1;
      }
    } else if (table[c] != kNoKeystroke) {
      value = FromTable(keys, table[c]);
      i += 1;
    } else if (c == 13) {
      value = kKeyEnter;
      i += 1;
    } else {
      return Status::bad_param;
    }
    Append(keys, value);
  }
  if (appendEnter) keys.push_back(kKeyEnter);
  return Status::ok;
}

}  // namespace spectrum

bool Speccy::Uses128Editor() const {
  return Is128Class() && !RunsFreeBASIC() && (GetLastPort7FFD() & 0x20) == 0;
}

std::uint8_t Speccy::ReadPage7(std::uint16_t address) {
  PageDescriptor where{address, RAMPage::page_7, ROMPage::any};
  return ReadPagedByte(where);
}

Status Speccy::TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) {
  std::vector<std::uint8_t> tokens;
  if (RunsFreeBASIC()) {
    // The free BASIC's editor has no keyword keys: it reads a keyword from
    // its letters when the line is entered, so the text is typed as it stands
    // (a keyword key's code would stand in the line as a stray token).
    request.text = text;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return spectrum::TextToKeystrokes(std::span(bytes, text.size()), request.keys, request.withEnter);
  }
  if (!Uses128Editor()) {
    const BASICKeywordTable& table = *spectrum::GetKeywordTable48();
    const Status status = table.Tokenise(text, tokens, GetModel());
    if (status != Status::ok) return status;
    const Status typed = spectrum::TextToKeystrokes(tokens, request.keys, request.withEnter);
    request.text = table.DetokeniseString(tokens);
    return typed;
  }
  // The 128K editor is typed the listed text; codes without text come back
  // as escapes (10 as "\010"), which the conversion types as their keys.
  const BASICKeywordTable& table = *spectrum::GetKeywordTable(Model::spectrum_128k);
  const Status status = table.Tokenise(text, tokens, GetEffectiveModel());
  if (status != Status::ok) return status;
  request.text = table.DetokeniseString(tokens);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.text.data());
  return spectrum::TextToKeystrokes(std::span(bytes, request.text.size()), request.keys, request.withEnter);
}

bool Speccy::IsSystemReadyForKeyboardAssist() {
  const std::uint16_t iy = GetZ80().iy;
  // A key that the ROM has registered but not yet read (FLAGS bit 5) is
  // still in hand: the 128K editor throws away a key pressed while it
  // redraws the screen after a report, so the next one must wait for that.
  const bool ready = (iy == kIYBasic || iy == kIYEditor128) && ReadByte(kKSTATE0) == 0xFF &&
                     ReadByte(kKSTATE4) == 0xFF && (ReadByte(kFLAGS) & 0x20) == 0;
  if (!ready || !Uses128Editor()) return ready;
  return (ReadPage7(kEditorFlags128) & 0x80) != 0;
}

bool Speccy::ReportAwaitsKey() {
  // Ready for keys, with no menu up.
  if (!Uses128Editor() || !IsSystemReadyForKeyboardAssist()) return false;
  if ((ReadPage7(kEditorFlags128) & 0x02) != 0) return false;
  // In a loader only its report waits for a key in the editor.
  const std::uint8_t mode = ReadPage7(kEditorMode128);
  if (mode != 0 && mode != 4) return true;
  // In BASIC the report waits in the editor's own ROM, which scans the keys
  // itself there (a running program waits in the BASIC ROM), with the busy
  // word still set from the command.
  const ROMPage rom = GetBlockROM(0);
  if (rom != ROMPage::zx_128k_0 && rom != ROMPage::zx_plus2_0 && rom != ROMPage::zx_plus3_0) return false;
  return ReadPage7(kEditorBusy128) != 0 || ReadPage7(kEditorBusy128 + 1) != 0;
}

std::uint32_t Speccy::GetKeyboardAssistWaitFrames() {
  // The Currah speech unit slows the ROM's keyboard handling down.
  const bool speech = (GetAttachedMask() & (1u << static_cast<std::uint32_t>(PeripheralType::uspeech))) != 0;
  if (Uses128Editor()) return speech ? 192 : 96;
  const std::uint32_t base = speech ? 96 : 48;
  // The 48K editor redraws the whole edit line for every key: a long line
  // needs a longer gap.
  const std::uint16_t start = PeekWord(kE_LINE);
  const std::uint16_t end = PeekWord(kSTKEND);
  if (end <= start + 1) return base;
  const auto length = static_cast<std::uint16_t>(end - start - 2);
  if (length >= 768) return base;
  std::vector<std::uint8_t> line(length);
  for (std::uint16_t i = 0; i < length; ++i) line[i] = ReadByte(static_cast<std::uint16_t>(start + i));
  const std::size_t characters = spectrum::GetKeywordTable48()->DetokeniseString(line).size();
  return characters < 64 ? base : base * static_cast<std::uint32_t>(characters / 64);
}

Status Speccy::TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) {
  return GetKeywordTable()->Tokenise(text, out, GetModel());
}

Status Speccy::ExpandBASICCommand(const std::string& text, std::string& out) {
  return GetKeywordTable()->TokeniseAndExpand(text, out, GetModel());
}

Status Speccy::KeyboardAssistSelectSystemMenu(std::uint32_t item) {
  if (!Uses128Editor()) return Status::unsupported;
  // A busy ROM is taken to be about to show the menu at its first item.
  const bool ready = IsSystemReadyForKeyboardAssist();
  if (ready && (ReadPage7(kEditorFlags128) & 0x02) == 0) return Status::cancelled;
  return KeyboardAssist(MenuSelectionText(item, ready), false);
}

std::string Speccy::MenuSelectionText(std::uint32_t item, bool menuShown) {
  const std::uint32_t items = GetModel() == Model::spectrum_128k ? 5 : 4;
  const std::uint32_t wanted = item % items;
  const std::uint32_t moves = menuShown ? (items + wanted - ReadPage7(kMenuPosition128)) % items : wanted;
  std::string text(moves, '\n');
  return text + "\r\x01\x01\x01";
}

bool Speccy::TapeIsCodeLoader(const CassetteDeck& deck) {
  // The first standard header decides; the last block cannot be a header
  // with its data after it.
  const std::span<const CassetteBlock> blocks = deck.GetBlocks();
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    const std::vector<std::uint8_t>* data = blocks[i].GetData();
    if (data == nullptr || data->size() != SpectrumTapeHeader::kRecordSize) continue;
    const std::optional<SpectrumTapeHeader> header = SpectrumTapeHeader::Decode(*data);
    return header && header->headerType == SpectrumTapeHeader::code;
  }
  return false;
}

std::optional<std::string> Speccy::GetTapeLoadCommand(const CassetteDeck& deck) const {
  const bool code = TapeIsCodeLoader(deck);
  // The free BASIC takes keywords spelt out, and on every model it is the
  // BASIC that starts: no menu to pass.
  if (RunsFreeBASIC()) return code ? "LOAD \"\" CODE" : "LOAD \"\"";
  if (Is128Class()) {
    // Enter alone picks the highlighted Tape Loader, which loads a program.
    return code ? std::string(k128BasicFromMenu) + "LOAD \"\"CODE" : std::string();
  }
  if (!code) return "LOAD\"\"";
  // Flash loading on the 16K: the pause lets the ROM settle after the line is entered.
  if (GetModel() == Model::spectrum_16k && deck.GetImage().IsFlashLoad()) return "PAUSE 1:LOAD\"\"CODE";
  return "LOAD\"\"CODE";
}

std::optional<std::string> Speccy::GetRunCommand() const {
  if (Is128Class() && !RunsFreeBASIC()) return std::string(k128BasicFromMenu) + "RUN";
  return "RUN";
}

std::uint16_t Speccy::NextAssistKey() {
  // A report of the 128K editor takes a key of its own to clear it, as a
  // person's first key after a report does nothing else: cursor right, which
  // leaves an empty line as it is. It is held until the ROM has read it, once
  // before a request starts; the typing goes on when the report is gone. A
  // report that comes up while a request is being typed (a menu pick's pause
  // keys) is left to that request.
  const bool unstarted = IsKeyboardAssistRequestUnstarted();
  if (!reportCleared_ && unstarted && ReportAwaitsKey()) {
    clearingReport_ = true;
    return spectrum::kKeyCursorRight;
  }
  if (clearingReport_) {
    clearingReport_ = false;
    reportCleared_ = true;
  }
  // Text meets the menu (a loader's report leads back to it): 128K BASIC is
  // picked first. A request that starts with a menu key is meant for the menu.
  if (unstarted && Uses128Editor() && IsSystemReadyForKeyboardAssist() &&
      (ReadPage7(kEditorFlags128) & 0x02) != 0 && !GetKeyboardAssistQueue().empty()) {
    const std::vector<std::uint16_t>& keys = GetKeyboardAssistQueue().front().keys;
    if (!keys.empty() && keys.front() != spectrum::kKeyCursorDown && keys.front() != spectrum::kKeyEnter) {
      // BASIC comes up with the cursor in the program's current line, if
      // there is a program; Enter leaves that line as it is and moves on to
      // an empty one.
      KeyboardAssistFirst(MenuSelectionText(1, true) + "\r");
    }
  }
  const std::uint16_t key = GetKeyboardAssistKey();
  // The request has started: the one after it may meet a report of its own.
  if (key != kNoKey) reportCleared_ = false;
  return key;
}

std::uint8_t Speccy::ApplyKeyboardAssist(std::uint16_t port, std::uint8_t value) {
  std::uint16_t keystroke = kNoKey;
  if (GetKeyboardAssistState() != KeyboardAssistState::idle) {
    keystroke = NextAssistKey();
  } else {
    if (heldKey_ == kNoKey && !clearingReport_ && !reportCleared_) return value;
    clearingReport_ = reportCleared_ = false;
    if (heldKey_ == kNoKey) return value;
  }
  // The typing lets a key go as soon as the ROM's keyboard scan has taken
  // it; a finger stays on it a little longer, and a program that reads the
  // keyboard itself after the scan (PAUSE 0 then INKEY$) sees it only then.
  // The key stays down for four more scans of the eight half-rows, which the
  // ROM counts as the same key held (it repeats a key only after 0.7 s).
  if (keystroke != kNoKey) {
    heldKey_ = keystroke;
    readsSinceHeld_ = 0;
  } else if (heldKey_ != kNoKey) {
    if (++readsSinceHeld_ < kReadsHeldAfterTaken) {
      keystroke = heldKey_;
    } else {
      heldKey_ = kNoKey;
    }
  }
  if (keystroke == kNoKey) return value;
  for (const std::uint32_t key : {std::uint32_t{keystroke} >> 8, std::uint32_t{keystroke} & 0xFF}) {
    if (key >= 40) continue;  // 0xFF: no key in this byte
    // The key's half-row answers when its address line (A8 + half-row) is low.
    const std::uint32_t halfRow = 7 - key % 8;
    const std::uint32_t bit = 4 - key / 8;
    if ((port & (0x100u << halfRow)) == 0) value = static_cast<std::uint8_t>(value & ~(1u << bit));
  }
  return value;
}
