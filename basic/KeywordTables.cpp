#include "basic/KeywordTables.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

BASICKeywordEntry Plain(std::string text) { return {std::move(text), false, false, false, true}; }

// Inverse-video characters list like their normal form but are never typed.
BASICKeywordEntry Inverse(std::string text) { return {std::move(text), false, false, true, true}; }

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(char c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }

std::string LowerLetter(std::string text) {
  if (text.size() == 1 && IsUpper(text[0])) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The character sets of the ZX80 and ZX81 from their first printable code:
// punctuation, digits, letters up to code 63, each also in inverse video at
// code + 128 (letters in lower case). The pound sign is the single byte 0xA3.
void AddCharacterSet(BASICKeywordTable& table, unsigned first, std::string_view punctuation) {
  for (unsigned code = first; code <= 63; ++code) {
    unsigned index = code - first;
    std::string text;
    if (index < punctuation.size()) {
      text = punctuation[index];
    } else if ((index -= static_cast<unsigned>(punctuation.size())) < 10) {
      text = static_cast<char>('0' + index);
    } else {
      text = static_cast<char>('A' + index - 10);
    }
    table.Set(static_cast<std::uint8_t>(code), Plain(text));
    table.Set(static_cast<std::uint8_t>(code + 128), Inverse(LowerLetter(text)));
  }
}

// Keyword tokens from `first` on; a null in the list is a code without entry.
template <std::size_t N, typename Flags>
void AddKeywords(BASICKeywordTable& table, unsigned first, const std::array<const char*, N>& keywords, Flags flags) {
  for (unsigned code = first; code < first + N; ++code) {
    const char* keyword = keywords[code - first];
    if (keyword == nullptr) continue;
    BASICKeywordEntry entry = Plain(keyword);
    flags(code, entry);
    table.Set(static_cast<std::uint8_t>(code), std::move(entry));
  }
}

constexpr std::array<const char*, 91> kSpectrumKeywords{
    "RND",   "INKEY$", "PI",     "FN",     "POINT",     "SCREEN$", "ATTR",    "AT",       "TAB",   "VAL$",
    "CODE",  "VAL",    "LEN",    "SIN",    "COS",       "TAN",     "ASN",     "ACS",      "ATN",   "LN",
    "EXP",   "INT",    "SQR",    "SGN",    "ABS",       "PEEK",    "IN",      "USR",      "STR$",  "CHR$",
    "NOT",   "BIN",    "OR",     "AND",    "<=",        ">=",      "<>",      "LINE",     "THEN",  "TO",
    "STEP",  "DEF FN", "CAT",    "FORMAT", "MOVE",      "ERASE",   "OPEN #",  "CLOSE #",  "MERGE", "VERIFY",
    "BEEP",  "CIRCLE", "INK",    "PAPER",  "FLASH",     "BRIGHT",  "INVERSE", "OVER",     "OUT",   "LPRINT",
    "LLIST", "STOP",   "READ",   "DATA",   "RESTORE",   "NEW",     "BORDER",  "CONTINUE", "DIM",   "REM",
    "FOR",   "GO TO",  "GO SUB", "INPUT",  "LOAD",      "LIST",    "LET",     "PAUSE",    "NEXT",  "POKE",
    "PRINT", "PLOT",   "RUN",    "SAVE",   "RANDOMIZE", "IF",      "CLS",     "DRAW",     "CLEAR", "RETURN",
    "COPY"};

// 212 to 254; null where the code has no entry.
constexpr std::array<const char*, 43> kZX80Keywords{
    "\"",    "THEN", "TO",    ";",    ",",        ")",         "(",      "NOT",   "-",      "+",    "*",
    "/",     "AND",  "OR",    "**",   "=",        ">",         "<",      "LIST",  "RETURN", "CLS",  "DIM",
    "SAVE",  "FOR",  "GO TO", "POKE", "INPUT",    "RANDOMISE", "LET",    nullptr, nullptr,  "NEXT", "PRINT",
    nullptr, "NEW",  "RUN",   "STOP", "CONTINUE", "IF",        "GO SUB", "LOAD",  "CLEAR",  "REM"};

// 192 to 255; null where the code has no entry.
constexpr std::array<const char*, 64> kZX81Keywords{
    "\"\"",   "AT",    "TAB",  nullptr, "CODE", "VAL",  "LEN",   "SIN",    "COS",    "TAN",   "ASN",    "ACS",   "ATN",
    "LN",     "EXP",   "INT",  "SQR",   "SGN",  "ABS",  "PEEK",  "USR",    "STR$",   "CHR$",  "NOT",    "**",    "OR",
    "AND",    "<=",    ">=",   "<>",    "THEN", "TO",   "STEP",  "LPRINT", "LLIST",  "STOP",  "SLOW",   "FAST",  "NEW",
    "SCROLL", "CONT",  "DIM",  "REM",   "FOR",  "GOTO", "GOSUB", "INPUT",  "LOAD",   "LIST",  "LET",    "PAUSE", "NEXT",
    "POKE",   "PRINT", "PLOT", "RUN",   "SAVE", "RAND", "IF",    "CLS",    "UNPLOT", "CLEAR", "RETURN", "COPY"};

// A keyword list one entry short would leave a null at its end.
constexpr bool EndsWith(const char* text, std::string_view last) { return text != nullptr && text == last; }
static_assert(EndsWith(kSpectrumKeywords.back(), "COPY") && EndsWith(kSpectrumKeywords[197 - 165], "OR"));
static_assert(EndsWith(kZX80Keywords.back(), "REM") && EndsWith(kZX80Keywords[226 - 212], "**"));
static_assert(EndsWith(kZX81Keywords.back(), "COPY") && EndsWith(kZX81Keywords[217 - 192], "OR"));

}  // namespace

namespace spectrum {
namespace {

void BuildKeywordTables(BASICKeywordTable& table48, BASICKeywordTable& table128) {
  // 1, 10 and 13 are typed (the tokeniser produces them) but list as escapes.
  for (std::uint8_t code : {1, 10, 13}) table48.Set(code, {std::string(1, static_cast<char>(code))});
  for (unsigned code = 32; code <= 126; ++code) {
    table48.Set(static_cast<std::uint8_t>(code), Plain(code == 96 ? "{UKP}" : std::string(1, static_cast<char>(code))));
  }
  table48.Set(127, Plain("{C}"));
  // 128-143 are the block graphics: no text, they list as escapes.
  for (unsigned code = 144; code <= 164; ++code) {
    table48.Set(static_cast<std::uint8_t>(code), Plain(std::string{'\\', static_cast<char>('A' + code - 144)}));
  }
  // Keywords: the operators and commands from OR on get a leading space; a
  // trailing one follows a final capital or "$", except after RND, INKEY$, PI.
  AddKeywords(table48, 165, kSpectrumKeywords, [](unsigned code, BASICKeywordEntry& entry) {
    const char last = entry.text.back();
    entry.space_before = code >= 197;
    entry.space_after = (IsUpper(last) || last == '$') && code > 167;
  });

  table128 = table48;
  table128.Set(163, {"SPECTRUM", true, true, false, true});
  table128.Set(164, {"PLAY", true, true, false, true});
}

struct SpectrumTables {
  BASICKeywordTable table48;
  BASICKeywordTable table128;
  SpectrumTables() { BuildKeywordTables(table48, table128); }
};

// Both Spectrum tables are built together, once.
const SpectrumTables& Tables() {
  static const SpectrumTables tables;
  return tables;
}

}  // namespace

const BASICKeywordTable* GetKeywordTable48() { return &Tables().table48; }

const BASICKeywordTable* GetKeywordTable(Model model) {
  const SpectrumTables& tables = Tables();
  return model == Model::spectrum_16k || model == Model::spectrum_48k ? &tables.table48 : &tables.table128;
}

}  // namespace spectrum

namespace zx80 {
namespace {

void BuildKeywordTable(BASICKeywordTable& table) {
  table.Set(0, Plain(" "));
  table.Set(1, Plain("\""));
  AddCharacterSet(table, 12, "\xA3$:?()-+*/=><;,.");
  // The bracket characters are typed as the bracket tokens 217 and 218.
  for (std::uint8_t bracket : {16, 17}) table.Set(bracket, {table.Find(bracket)->text, false, false, true, true});
  AddKeywords(table, 212, kZX80Keywords, [](unsigned, BASICKeywordEntry& entry) {
    entry.space_before = entry.space_after = IsLetter(entry.text[0]);
  });
}

}  // namespace
}  // namespace zx80

namespace zx81 {
namespace {

void BuildKeywordTable(BASICKeywordTable& table) {
  table.Set(0, Plain(" "));
  AddCharacterSet(table, 11, "\"\xA3$:?()><=+-*/;,.");
  table.Set(64, Plain("RND"));
  table.Set(65, Plain("INKEY$"));
  table.Set(66, Plain("PI"));
  AddKeywords(table, 192, kZX81Keywords, [](unsigned code, BASICKeywordEntry& entry) {
    entry.space_before = code >= 217;
    entry.space_after = code != 192 && IsLetter(entry.text.back());
  });
}

}  // namespace

}  // namespace zx81

namespace jupiter {
namespace {

void BuildKeywordTable(BASICKeywordTable& table) {
  for (unsigned code = 32; code <= 127; ++code) {
    const std::string text(1, static_cast<char>(code));
    table.Set(static_cast<std::uint8_t>(code), Plain(text));
    table.Set(static_cast<std::uint8_t>(code + 128), Inverse(text));
  }
}

}  // namespace
}  // namespace jupiter

namespace {

// One table per builder, built on the first request (the static's guarded
// initialisation makes concurrent first requests wait for it).
template <void (*Build)(BASICKeywordTable&)>
const BASICKeywordTable* BuiltOnce() {
  static const BASICKeywordTable table = [] {
    BASICKeywordTable t;
    Build(t);
    return t;
  }();
  return &table;
}

}  // namespace

namespace zx81 {
const BASICKeywordTable* GetKeywordTable() { return BuiltOnce<BuildKeywordTable>(); }
}  // namespace zx81

const BASICKeywordTable* GetBASICKeywordTable(Model model) {
  switch (model) {
    case Model::zx80:
      return BuiltOnce<zx80::BuildKeywordTable>();
    case Model::zx81:
      return zx81::GetKeywordTable();
    case Model::ace:
      return BuiltOnce<jupiter::BuildKeywordTable>();
    default:
      return model <= Model::spectrum_plus3 ? spectrum::GetKeywordTable48() : nullptr;
  }
}
