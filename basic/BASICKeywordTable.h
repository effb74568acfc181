#pragma once
// The BASIC vocabulary of one machine family: the text that stands for each
// single-byte code (characters, graphics, keyword tokens) in a listing, and in
// the other direction which typed text becomes which code. The family tables
// themselves are in basic/KeywordTables.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Enums.h"
#include "base/Status.h"

// The value stored for one code.
struct BASICKeywordEntry {
  std::string text;            // one character, a keyword, or a markup such as "{UKP}"
  bool space_before = false;   // a listing puts a space in front (see GetText)
  bool space_after = false;    // a listing puts a space after the text
  bool not_tokenised = false;  // never produced from typed text (inverse video and the like)
  bool printable = false;      // false: the code lists as an escape, as if it had no entry
};

class BASICKeywordTable {
 public:
  // The entry of a code, or null when the code has none.
  const BASICKeywordEntry* Find(std::uint8_t code) const;
  // Used by the table builders; at most one entry per code.
  void Set(std::uint8_t code, BASICKeywordEntry entry);

  // Text of one code in a listing. `after_space` carries over between calls:
  // true when the previous text ended in its own space, so a keyword with a
  // leading space does not double it. Codes without a printable entry give an
  // escape (a backslash and three digits) and clear the flag.
  std::string GetText(std::uint8_t code, bool& after_space) const;
  // The text of a run of codes, `after_space` starting true.
  std::string Detokenise(const std::uint8_t* bytes, std::size_t length) const;
  std::string DetokeniseString(std::span<const std::uint8_t> bytes) const;

  // Converts one typed line into codes: keywords (also abbreviated with a dot)
  // become tokens, characters their codes, unknown characters the code of "?"
  // when the family has one. A backquote switches keyword recognition over;
  // strings and the rest of a REM stay literal. The model selects the
  // family's rules (Spectrum ':' after REM, ZX80/ZX81 upper case). Returns
  // bad_param with an empty vector when the table has no space entry.
  Status Tokenise(const std::string& text, std::vector<std::uint8_t>& out, Model model) const;
  // Tokenise, then the text the machine will list for those codes. On failure
  // `out` is left as it was.
  Status TokeniseAndExpand(const std::string& text, std::string& out, Model model) const;

 private:
  std::array<std::optional<BASICKeywordEntry>, 256> entries_;
};
