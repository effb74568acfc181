/*
 * Translates between BASIC text and one-byte codes through a table of 256 optional entries, the
 * only state the methods share. One direction looks up each code and joins the texts, passing a
 * flag along so that neighbouring keywords do not double their spaces. The other scans the text
 * from left to right, tries the entries at each position and absorbs spaces that the first
 * direction can add again. Running both in turn brings typed text into listing form.
 */
#include "basic/BASICKeywordTable.h"

#include "basic/BASICText.h"
#include "platform/Text.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsLetter(c) || IsDigit(c); }

// Relies on the enumeration order: every model up to spectrum_plus3 counts as a Spectrum.
bool IsSpectrum(Model model) { return model <= Model::spectrum_plus3; }
bool IsZX80OrZX81(Model model) { return model == Model::zx80 || model == Model::zx81; }

}  // namespace

// The pointer leads into the table itself, so a later Set for the same code changes what it refers
// to.
const BASICKeywordEntry* BASICKeywordTable::Find(std::uint8_t code) const {
  const auto& slot = entries_[code];
  return slot ? &*slot : nullptr;
}

void BASICKeywordTable::Set(std::uint8_t code, BASICKeywordEntry entry) { entries_[code] = std::move(entry); }

std::string BASICKeywordTable::GetText(std::uint8_t code, bool& after_space) const {
  std::string result;
  const BASICKeywordEntry* entry = Find(code);
  if (entry == nullptr || !entry->printable) {
    after_space = false;
    basic::AppendEscape(result, code);
    return result;
  }
  // Only keywords (several characters, starting with a letter) get the leading
  // space, and never after a text that already ended in one.
  if (entry->text.size() >= 2 && IsLetter(entry->text[0]) && !after_space && entry->space_before) result += ' ';
  result += entry->text;
  if (entry->space_after) result += ' ';
  after_space = entry->space_after;
  return result;
}

std::string BASICKeywordTable::Detokenise(const std::uint8_t* bytes, std::size_t length) const {
  std::string text;
  // Starting as if after a space keeps a leading blank off the first keyword.
  bool after_space = true;
  for (std::size_t i = 0; i < length; ++i) text += GetText(bytes[i], after_space);
  return text;
}

std::string BASICKeywordTable::DetokeniseString(std::span<const std::uint8_t> bytes) const {
  return Detokenise(bytes.data(), bytes.size());
}

Status BASICKeywordTable::Tokenise(const std::string& text, std::vector<std::uint8_t>& out, Model model) const {
  out.clear();

  // Searches go through the entries in ascending code order; entries that are
  // never produced from text take no part.
  std::vector<std::pair<std::uint8_t, const BASICKeywordEntry*>> candidates;
  candidates.reserve(256);
  for (unsigned code = 0; code < 256; ++code) {
    const BASICKeywordEntry* entry = Find(static_cast<std::uint8_t>(code));
    if (entry != nullptr && !entry->not_tokenised && !entry->text.empty()) {
      candidates.emplace_back(static_cast<std::uint8_t>(code), entry);
    }
  }
  std::optional<std::uint8_t> space_code;
  std::optional<std::uint8_t> question_code;
  for (const auto& [code, entry] : candidates) {
    if (!space_code && entry->text == " ") space_code = code;
    if (!question_code && entry->text == "?") question_code = code;
  }
  // The keyword handling below dereferences space_code, so a table without a space entry is
  // refused; out has been cleared by then.
  if (!space_code) return Status::bad_param;

  const std::string folded = platform::ToUpperAscii(text);
  const std::size_t length = text.size();
  bool keyword_mode = true;
  bool saved_keyword_mode = false;
  bool in_string = false;
  bool statement_start = true;
  char previous = '\0';  // the last single character emitted; '0' after a keyword

  std::size_t p = 0;
  while (p < length) {
    const char ch = folded[p];
    // A backtick emits nothing and flips keyword matching, so words between two of them are
    // normally stored letter by letter.
    if (ch == '`') {
      keyword_mode = !keyword_mode;
      ++p;
      continue;
    }
    // On the Spectrum a colon outside a string turns matching back on, even after REM or a single
    // backtick.
    if (ch == ':' && !in_string && IsSpectrum(model)) keyword_mode = true;
    const char single = IsZX80OrZX81(model) ? ch : text[p];

    const std::pair<std::uint8_t, const BASICKeywordEntry*>* fallback = nullptr;
    const std::pair<std::uint8_t, const BASICKeywordEntry*>* match = nullptr;
    std::size_t next = p;
    for (const auto& candidate : candidates) {
      const std::string& t = candidate.second->text;
      if (fallback == nullptr && t.size() == 1 && t[0] == single) fallback = &candidate;
      if (!keyword_mode) continue;
      // No keyword starts in the middle of a name.
      if (!in_string && IsLetter(previous) && IsLetter(t[0])) continue;
      if (t[0] != ch) continue;
      for (std::size_t i = 1;; ++i) {
        const std::size_t at = p + i;
        // The Ace has no keywords to abbreviate: its dots are Forth (U., D.).
        if (at < length && folded[at] == '.' && IsLetter(ch) && model != Model::ace) {
          match = &candidate;  // abbreviation: the typed letters and a dot
          next = at + 1;
          break;
        }
        if (i == t.size()) {
          if (t.size() < 2) break;  // single characters are not keywords
          std::size_t end = at;
          if (ch == '"' && t == "\"\"") {
            // The quote image needs a third quote, which it swallows too.
            if (end >= length || text[end] != '"') break;
            ++end;
          }
          // A keyword must not end inside a longer word: TO fits the start of TOTAL, but the T
          // after it rejects the match.
          if (end < length && IsLetterOrDigit(text[end]) && IsLetterOrDigit(t.back())) break;
          match = &candidate;
          next = end;
          break;
        }
        if (at >= length || folded[at] != t[i]) break;
      }
      // The first hit in code order wins, not the longest.
      if (match != nullptr) break;
    }
    if (match == nullptr && fallback != nullptr) {
      match = fallback;
      next = p + 1;
    }
    // A character without an entry becomes a question mark, or is dropped if the table has none.
    if (match == nullptr) {
      if (question_code) out.push_back(*question_code);
      ++p;
      continue;
    }

    const auto [code, entry] = *match;
    const std::string& t = entry->text;
    p = next;
    if (t == "\"") {
      if (!in_string) {
        // The mode is saved because it may already be off, as after REM, and the closing quote
        // must not turn it on.
        saved_keyword_mode = keyword_mode;
        keyword_mode = false;
      } else {
        keyword_mode = saved_keyword_mode;
      }
      in_string = !in_string;
    } else if (!in_string && t.size() >= 2 && IsLetter(t[0])) {
      // The listing puts its own spaces around keywords: absorb the typed ones.
      if (p < length && text[p] == ' ') ++p;
      // One space goes on each side: "A THEN B" leaves just the codes of A, THEN and B.
      if (!out.empty() && out.back() == *space_code) out.pop_back();
    }
    if (statement_start && !in_string && t == "REM") keyword_mode = false;
    out.push_back(code);
    previous = t.size() == 1 ? t[0] : '0';
    // Spaces and digits leave the flag as it is, so in "10 REM TO" the REM still counts as the
    // start of a statement and TO stays two letters.
    if (t == ":") {
      statement_start = true;
    } else if (t[0] != ' ' && !IsDigit(t[0])) {
      statement_start = false;
    }
  }
  return Status::ok;
}

Status BASICKeywordTable::TokeniseAndExpand(const std::string& text, std::string& out, Model model) const {
  std::vector<std::uint8_t> codes;
  const Status status = Tokenise(text, codes, model);
  // On failure out keeps its old content.
  if (status == Status::ok) out = DetokeniseString(codes);
  return status;
}
