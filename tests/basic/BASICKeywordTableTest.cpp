/*
 * Checks the path from a machine's stored codes to text: a model picks a keyword table, the table
 * turns codes into text in the machine's own character bytes, and the text helpers turn those
 * bytes into UTF-8. Tables are compared by pointer, since repeated lookups must hand back the same
 * object. Keyword spacing hangs on one flag, after_space, carried from code to code, so the text
 * of a code can depend on the one before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "basic/BASICListing.h"
#include "basic/BASICKeywordTable.h"
#include "basic/BASICText.h"
#include "basic/KeywordTables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Detok(const BASICKeywordTable* table, const Bytes& bytes) { return table->DetokeniseString(bytes); }

const BASICKeywordTable* Spectrum48() { return spectrum::GetKeywordTable48(); }
// Goes through spectrum::GetKeywordTable because GetBASICKeywordTable gives the 48K table for the
// 128K too, and that one lists 164 as \U instead of PLAY.
const BASICKeywordTable* Spectrum128() { return spectrum::GetKeywordTable(Model::spectrum_128k); }
const BASICKeywordTable* ZX80() { return GetBASICKeywordTable(Model::zx80); }
const BASICKeywordTable* ZX81() { return GetBASICKeywordTable(Model::zx81); }
const BASICKeywordTable* Ace() { return GetBASICKeywordTable(Model::ace); }

TEST(BASICKeywordTable, TablesByModel) {
  for (Model m : {Model::spectrum_16k, Model::spectrum_48k, Model::spectrum_128k, Model::spectrum_plus2,
                  Model::spectrum_plus2A, Model::spectrum_plus3}) {
    EXPECT_EQ(GetBASICKeywordTable(m), Spectrum48()) << static_cast<int>(m);
  }
  EXPECT_EQ(GetBASICKeywordTable(Model::zx81), zx81::GetKeywordTable());
  EXPECT_EQ(GetBASICKeywordTable(Model::none), nullptr);
  // A value that names no model must give nullptr, as Model::none does, so a caller has to test
  // the result before using it.
  EXPECT_EQ(GetBASICKeywordTable(static_cast<Model>(200)), nullptr);
  // The Spectrum's own choice: 48K for the 16K and 48K, 128K for the rest.
  EXPECT_EQ(spectrum::GetKeywordTable(Model::spectrum_16k), Spectrum48());
  EXPECT_EQ(spectrum::GetKeywordTable(Model::spectrum_48k), Spectrum48());
  EXPECT_EQ(spectrum::GetKeywordTable(Model::spectrum_plus3), Spectrum128());
  EXPECT_NE(Spectrum128(), Spectrum48());
  const std::vector<const BASICKeywordTable*> distinct{Spectrum48(), Spectrum128(), ZX80(), ZX81(), Ace()};
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // The null check is needed beside the comparison: a single missing table would still differ
    // from the four valid pointers and pass.
    ASSERT_NE(distinct[i], nullptr);
    for (std::size_t j = i + 1; j < distinct.size(); ++j) EXPECT_NE(distinct[i], distinct[j]);
  }
}

TEST(BASICKeywordTable, FirstRequestsFromManyThreadsSeeOneTable) {
  // Run under the sanitizers: construction must be guarded, results identical.
  std::vector<const BASICKeywordTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is no longer resized, so the test needs
    // no lock. With i from 0 to 7 each thread asks for a different model value.
    threads.emplace_back([&seen, i] { seen[i] = GetBASICKeywordTable(static_cast<Model>(i % 9)); });
  }
  // The joins must come before the comparison below, as they make the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], GetBASICKeywordTable(static_cast<Model>(i % 9)));
}

struct DetokeniseCase {
  const char* name;
  // A function pointer, so the table is looked up when the loop runs and not while the array is
  // built.
  const BASICKeywordTable* (*table)();
  Bytes bytes;
  std::string text;
};

// A keyword's leading space is dropped when the text before it already ended in a keyword's
// trailing space. So 65, 245 gives "A PRINT ", while 245, 245 gives "PRINT PRINT " with single
// spaces. A plain space does not count: 32, 245 gives two spaces before PRINT. Codes without a
// usable entry become a backslash and three decimal digits, and reset the flag, so the second
// PRINT in 245, 14, 245 gets its leading space back.
TEST(BASICKeywordTable, DetokeniseSpacingAndEscapes) {
  // The ZX80 inverse text is written as two literals because a hex escape takes in all hex digits
  // after it, and the "a" would become part of \xA3.
  const DetokeniseCase cases[] = {
      // Run start counts as after a space: no leading space for PRINT.
      {"print string", Spectrum48, {245, 34, 65, 34}, "PRINT \"A\""},
      {"keyword after plain character", Spectrum48, {65, 245}, "A PRINT "},
      {"keyword after keyword", Spectrum48, {245, 245}, "PRINT PRINT "},
      {"VAL$ and VAL", Spectrum48, {174, 65, 176}, "VAL$ AVAL "},
      {"<= has no spaces", Spectrum48, {65, 199, 66}, "A<=B"},
      {"OPEN # at the start", Spectrum48, {211}, "OPEN #"},
      {"OPEN # after a character", Spectrum48, {65, 211, 66}, "A OPEN #B"},
      {"RND INKEY$ PI have no trailing space", Spectrum48, {165, 166, 167}, "RNDINKEY$PI"},
      {"FN has a trailing space", Spectrum48, {168, 97}, "FN a"},
      {"OR is the first keyword with a leading space", Spectrum48, {49, 197, 50, 196, 51}, "1 OR 2BIN 3"},
      {"a plain space before a keyword", Spectrum48, {32, 245}, "  PRINT "},
      {"escape clears after_space", Spectrum48, {245, 14, 245}, "PRINT \\014 PRINT "},
      {"no entries", Spectrum48, {0, 14, 128, 143}, "\\000\\014\\128\\143"},
      {"typed controls list as escapes", Spectrum48, {1, 10, 13}, "\\001\\010\\013"},
      {"pound, copyright, UDGs", Spectrum48, {96, 127, 144, 164}, "{UKP}{C}\\A\\U"},
      {"128K SPECTRUM and PLAY", Spectrum128, {65, 163, 164}, "A SPECTRUM PLAY "},
      {"128K keeps the rest", Spectrum128, {144, 162, 245}, "\\A\\S PRINT "},
      {"ZX81 RND", ZX81, {64, 38}, "RNDA"},
      {"ZX81 quote image", ZX81, {192}, "\"\""},
      {"ZX81 gap", ZX81, {195, 1, 128, 138}, "\\195\\001\\128\\138"},
      {"ZX81 inverse", ZX81, {166, 139, 156}, "a\"0"},
      {"ZX81 OR after a character", ZX81, {38, 217, 39}, "A OR B"},
      {"ZX81 STR$ and AT", ZX81, {213, 193, 28}, "STR$AT 0"},
      {"ZX81 characters", ZX81, {0, 11, 12, 13, 27, 37, 63}, std::string(" \"\xA3$.9Z")},
      {"ZX80 characters", ZX80, {0, 1, 12, 16, 17, 27, 28, 38}, std::string(" \"\xA3().0A")},
      {"ZX80 gaps", ZX80, {241, 242, 245, 255, 2, 64}, "\\241\\242\\245\\255\\002\\064"},
      {"ZX80 operators and keywords", ZX80, {38, 226, 39, 224, 28}, "A**B AND 0"},
      {"ZX80 brackets as tokens", ZX80, {218, 38, 217}, "(A)"},
      {"ZX80 inverse",
       ZX80,
       {140, 166},
       std::string("\xA3"
                   "a")},
      {"Ace", Ace, {65, 193, 96, 127, 255}, "AA`\x7F\x7F"},
      {"Ace gaps", Ace, {31, 128, 159, 0}, "\\031\\128\\159\\000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Detok(c.table(), c.bytes), c.text) << c.name;
}

TEST(BASICKeywordTable, GetTextCarriesTheSpaceFlag) {
  const BASICKeywordTable& t = *Spectrum48();
  bool after_space = false;  // as at the start of a listed line
  // A caller that starts with false gets the leading space, unlike DetokeniseString, which starts
  // a run as if after a space.
  EXPECT_EQ(t.GetText(245, after_space), " PRINT ");
  EXPECT_TRUE(after_space);
  EXPECT_EQ(t.GetText(199, after_space), "<=");
  EXPECT_FALSE(after_space);
  EXPECT_EQ(t.GetText(65, after_space), "A");
  EXPECT_FALSE(after_space);
  // Set by hand so that the false below proves the escape cleared it.
  after_space = true;
  EXPECT_EQ(t.GetText(13, after_space), "\\013");
  EXPECT_FALSE(after_space);
  EXPECT_EQ(t.Detokenise(nullptr, 0), "");
}

TEST(BASICKeywordTable, EntryFlags) {
  // Inverse characters and the ZX80 bracket characters list but are never typed.
  EXPECT_TRUE(ZX81()->Find(166)->not_tokenised);
  EXPECT_FALSE(ZX81()->Find(38)->not_tokenised);
  EXPECT_TRUE(ZX80()->Find(16)->not_tokenised);
  EXPECT_TRUE(ZX80()->Find(17)->not_tokenised);
  // Both 17 and 217 list as ")", and the flag decides which one typing produces: 217.
  EXPECT_FALSE(ZX80()->Find(217)->not_tokenised);
  EXPECT_TRUE(Ace()->Find(200)->not_tokenised);
  // Code 13 has an entry but is not printable, so it lists as \013. Code 128 below has no entry at
  // all, and Find returns nullptr, which callers must check.
  EXPECT_FALSE(Spectrum48()->Find(13)->printable);
  EXPECT_EQ(Spectrum48()->Find(128), nullptr);
  EXPECT_EQ(ZX81()->Find(195), nullptr);
}

TEST(BASICText, EscapeControlCodes) {
  // Codes 32 and 127 stay as they are, while 0, 9 and 200 turn into three-digit decimal escapes.
  const Bytes bytes{65, 9, 200, 127, 32, 0};
  EXPECT_EQ(utils::EscapeControlCodes(memview(bytes)), "A\\009\\200\x7F \\000");
  EXPECT_EQ(utils::EscapeControlCodes(memview()), "");
}

TEST(BASICText, CharacterSetTextToUtf8) {
  // The literal is split after \xA3 because "5" is a hex digit and would extend the escape.
  EXPECT_EQ(basic::CharacterSetTextToUtf8("\xA3"
                                          "5 {UKP}"),
            "\xC2\xA3"
            "5 {UKP}");
  EXPECT_EQ(basic::CharacterSetTextToUtf8(Detok(ZX81(), {12, 33})),
            "\xC2\xA3"
            "5");
  // Each byte from 0x80 up becomes the two-byte UTF-8 form of the code point with the same number:
  // 0xFF gives 0xC0 | 3 and 0x80 | 0x3F, that is C3 BF.
  EXPECT_EQ(basic::CharacterSetTextToUtf8(std::string("\xA9\xFF\x80", 3)), "\xC2\xA9\xC3\xBF\xC2\x80");
  // The explicit length keeps the zero byte, which would otherwise end the string at "a".
  EXPECT_EQ(basic::CharacterSetTextToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(BASICText, ListingToUtf8ConvertsTheListersTextsOnly) {
  BASICListing listing;
  // Converting this text a second time would turn C3 A9 into C3 83 C2 A9, so source has to pass
  // through unchanged.
  listing.SetTapeFrame("ZX81", "caf\xC3\xA9.p");  // the source is UTF-8 already
  BASICListingBlock block;
  block.fileName = "\xA3" "5";
  block.rawFileName = {0xA3, 0x35};
  block.programHeader = "--- FILE '\xA3" "5' ---";
  block.variablesHeader = "--- VARS '\xA3" "5' ---";
  block.programLines.push_back({10, "  10 PRINT \"\xA3\""});
  block.variableLines.emplace_back("A$", "\"\xA3\"");
  listing.blocks.push_back(block);

  const BASICListing converted = basic::ListingToUtf8(listing);
  EXPECT_EQ(converted.source, "caf\xC3\xA9.p");
  EXPECT_EQ(converted.header, listing.header);
  const BASICListingBlock& out = converted.blocks.at(0);
  EXPECT_EQ(out.fileName, "\xC2\xA3" "5");
  // The raw name holds the machine's bytes and not text, so it must stay two bytes long.
  EXPECT_EQ(out.rawFileName, block.rawFileName);
  EXPECT_EQ(out.programHeader, "--- FILE '\xC2\xA3" "5' ---");
  EXPECT_EQ(out.variablesHeader, "--- VARS '\xC2\xA3" "5' ---");
  EXPECT_EQ(out.programLines.at(0).text, "  10 PRINT \"\xC2\xA3\"");
  EXPECT_EQ(out.programLines.at(0).line_number, 10u);
  EXPECT_EQ(out.variableLines.at(0), (std::pair<std::string, std::string>{"A$", "\"\xC2\xA3\""}));
  // The listing itself keeps the machine's bytes.
  EXPECT_EQ(listing.blocks.at(0).fileName, "\xA3" "5");
}

TEST(BASICText, MemviewAdvance) {
  const Bytes bytes{1, 2};
  memview view(bytes);
  // Advance moves the view itself by one byte and returns the moved view, as the size check after
  // it confirms.
  EXPECT_EQ(view.Advance().data(), bytes.data() + 1);
  EXPECT_EQ(view.size(), 1u);
  view.Advance();
  EXPECT_TRUE(view.empty());
  view.Advance();  // an empty view is not changed
  EXPECT_EQ(view.size(), 0u);
  memview none;
  // A default view has a null pointer, which must stay null and not become null plus one.
  EXPECT_EQ(none.Advance().data(), nullptr);
}

}  // namespace
