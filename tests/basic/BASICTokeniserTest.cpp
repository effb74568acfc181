// Typed text to the codes of each family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic/BASICKeywordTable.h"
#include "basic/KeywordTables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TokeniseCase {
  std::string text;
  Model model;
  Bytes codes;
};

Bytes Tokenise(const std::string& text, Model model) {
  // Relies on the enumerator order, with the Spectrum models up to spectrum_plus3. They need their
  // own lookup because GetBASICKeywordTable would return the 48K table for a 128K model and leave
  // PLAY as letters.
  const BASICKeywordTable* table =
      model <= Model::spectrum_plus3 ? spectrum::GetKeywordTable(model) : GetBASICKeywordTable(model);
  Bytes out{0xEE};  // must be cleared
  EXPECT_EQ(table->Tokenise(text, out, model), Status::ok) << text;
  return out;
}

void ExpectCases(const std::vector<TokeniseCase>& cases) {
  // The quotes in the message make leading and trailing spaces of a failing text visible.
  for (const auto& c : cases) EXPECT_EQ(Tokenise(c.text, c.model), c.codes) << '"' << c.text << '"';
}

constexpr Model k48 = Model::spectrum_48k;

// A keyword matches only as a whole word, so PRINTER and the "to" in "total" stay letters. Spaces
// that the listing would add by itself are absorbed, one on each side: "10 PRINT" gives 49, 48,
// 245 without a 32. GOTO stays letters because the keyword's text is "GO TO".
TEST(BASICTokeniser, SpectrumKeywordsAndSpaces) {
  ExpectCases({
      {"", k48, {}},
      {"print a", k48, {245, 97}},
      {"PRINT A", k48, {245, 65}},
      {"10 PRINT", k48, {49, 48, 245}},
      {"A  OR  B", k48, {65, 32, 197, 32, 66}},  // one space each side is absorbed
      {"LET total=1", k48, {241, 116, 111, 116, 97, 108, 61, 49}},
      {"GOTO 10", k48, {71, 79, 84, 79, 32, 49, 48}},
      {"GO TO 10", k48, {236, 49, 48}},
      {"PRINT INK 2", k48, {245, 217, 50}},
      {"INKEY$", k48, {166}},
      {"VAL$ a$", k48, {174, 97, 36}},  // the lower code wins over VAL
      {"VAL a", k48, {176, 97}},
      {"PRINTER", k48, {80, 82, 73, 78, 84, 69, 82}},
      {"INPUT", k48, {238}},
      {"a<=b<>c>=d", k48, {97, 199, 98, 201, 99, 200, 100}},
      {"OPEN #4", k48, {211, 52}},
      {"DEF FN f(x)=x", k48, {206, 102, 40, 120, 41, 61, 120}},
  });
}

// A quote switches keywords off and the next one switches them on again. A backquote flips the
// same mode and leaves no code behind, so in "`PRINT`" inside a string the first one turns
// keywords on, PRINT becomes 245, and the second turns them off.
TEST(BASICTokeniser, SpectrumAbbreviationsStringsAndREM) {
  ExpectCases({
      {"PR.1", k48, {245, 49}},
      {"X.5", k48, {88, 53}},
      {"GO.20", k48, {236, 50, 48}},
      {"PRINT \"PRINT\"", k48, {245, 34, 80, 82, 73, 78, 84, 34}},
      {"PRINT \"a\";INK 1", k48, {245, 34, 97, 34, 59, 217, 49}},  // keyword mode restored after the string
      {"`PRINT` PRINT", k48, {80, 82, 73, 78, 84, 245}},
      {"PRINT \"`PRINT`\"", k48, {245, 34, 245, 34}},  // backquotes work inside strings too
      {"REM PRINT", k48, {234, 80, 82, 73, 78, 84}},
      {"REM x: PRINT", k48, {234, 120, 58, 245}},
      {"PRINT 1: REM a: PRINT \"x\"", k48, {245, 49, 58, 234, 97, 58, 245, 34, 120, 34}},
      {"PRINT REM", k48, {245, 234}},  // REM only stops keywords at a statement start
      {"PRINT REM PRINT", k48, {245, 234, 245}},
      {"10 REM X", Model::spectrum_16k, {49, 48, 234, 88}},
  });
}

// Control codes with an entry pass through although they list as escapes. The text \A yields 144
// when a space follows, but in \AB the next letter blocks the match and the three characters are
// coded singly.
TEST(BASICTokeniser, SpectrumControlAndUnknownCharacters) {
  ExpectCases({
      {"\r\n\x01", k48, {13, 10, 1}},
      {std::string("A\x02\xA3"), k48, {65, 63, 63}},  // no entry: the code of "?"
      {"\\A{UKP}{C}", k48, {144, 96, 127}},
      {"\\A x", k48, {144, 32, 120}},
      {"\\AB", k48, {92, 65, 66}},  // the graphic's text runs into a letter
  });
  // The 128K table adds SPECTRUM and PLAY; the 48K one keeps them as letters.
  ExpectCases({
      {"PLAY \"a\"", Model::spectrum_128k, {164, 34, 97, 34}},
      {"PLAY", k48, {80, 76, 65, 89}},
  });
}

// Lower case folds to the normal letters, so "a" gives 38 and not the inverse 166. "#" has no
// entry and falls back to 15, this machine's "?".
TEST(BASICTokeniser, ZX81) {
  constexpr Model m = Model::zx81;
  ExpectCases({
      {"print a", m, {245, 38}},
      {"10 PRINT 1", m, {29, 28, 245, 29}},
      {"A**2", m, {38, 216, 30}},
      {"1+2", m, {29, 21, 30}},
      {"GOTO 10", m, {236, 29, 28}},
      {"PRINT \"A\"", m, {245, 11, 38, 11}},
      {"PRINT \"\"\"", m, {245, 192}},  // the quote image swallows a third quote
      {"RND", m, {64}},
      {"A#", m, {38, 15}},
      {std::string("\xA3"), m, {12}},
      {"REM PRINT", m, {234, 53, 55, 46, 51, 57}},
      {"REM A: PRINT", m, {234, 38, 14, 0, 53, 55, 46, 51, 57}},  // no ':' rule off the Spectrum
  });
}

// Brackets become the tokens 218 and 217, since the character codes 16 and 17 are marked as not
// typed. Codes differ from the ZX81's: PRINT is 244 here and the quote is 1, not 11.
TEST(BASICTokeniser, ZX80) {
  constexpr Model m = Model::zx80;
  ExpectCases({
      {"(A)", m, {218, 38, 217}},
      {"A+B", m, {38, 19, 39}},
      {"A-B*C/D=E", m, {38, 18, 39, 20, 40, 21, 41, 22, 42}},
      {"#", m, {15}},
      {"print a", m, {244, 38}},
      {"RANDOMISE", m, {239}},
      {"\"X\"", m, {1, 61, 1}},
  });
}

TEST(BASICTokeniser, JupiterAce) {
  constexpr Model m = Model::ace;
  Bytes all;
  std::string text;
  // Builds one text of the characters 32 to 126, each expected to come out as its own ASCII code.
  for (int c = 32; c < 127; ++c) {
    if (c == '`') continue;  // the backquote switches modes
    text += static_cast<char>(c);
    all.push_back(static_cast<std::uint8_t>(c));
  }
  // Forth words keep their dots: nothing on the Ace is abbreviated.
  ExpectCases({{text, m, all},
               {"U.", m, {85, 46}},
               {"1 D. .\" HI\"", m, {49, 32, 68, 46, 32, 46, 34, 32, 72, 73, 34}},
               {"1.5 2", m, {49, 46, 53, 32, 50}},
               {"\x01", m, {63}}});
}

TEST(BASICTokeniser, TableWithoutSpaceEntryIsRejected) {
  BASICKeywordTable table;
  // The text "A" has an entry, so the rejection below comes from the table and not from the input.
  table.Set(65, {"A", false, false, false, true});
  Bytes out{1, 2};
  EXPECT_EQ(table.Tokenise("A", out, k48), Status::bad_param);
  EXPECT_TRUE(out.empty());
  std::string expanded = "kept";
  // Tokenise empties its output on failure, whereas TokeniseAndExpand must leave the caller's
  // string as it was.
  EXPECT_EQ(table.TokeniseAndExpand("A", expanded, k48), Status::bad_param);
  EXPECT_EQ(expanded, "kept");
}

TEST(BASICTokeniser, TokeniseAndExpandShowsTheListing) {
  std::string out;
  // One of the two spaces before val$ is absorbed and the other stays as code 32. VAL$ lists
  // without a leading space, so one space shows after the semicolon.
  EXPECT_EQ(spectrum::GetKeywordTable48()->TokeniseAndExpand("pr.\"x\";  val$ a$\r", out, k48), Status::ok);
  EXPECT_EQ(out, "PRINT \"x\"; VAL$ a$\\013");
  // Reuses out, so the earlier result must be replaced and not appended to.
  EXPECT_EQ(GetBASICKeywordTable(Model::zx81)->TokeniseAndExpand("print a**2", out, Model::zx81), Status::ok);
  EXPECT_EQ(out, "PRINT A**2");
}

}  // namespace
