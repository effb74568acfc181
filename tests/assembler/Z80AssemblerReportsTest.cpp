// The assembler's reports: UNREFS (the names nothing referenced) and the
// dump of everything a run left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "foundation/ProductInfo.h"

namespace {

// Drops the style from the run's messages and keeps their order. A message that isn't info fails
// the test but is still copied, so the later comparison shows it in its place.
std::vector<std::string> Texts(const asmtest::Run& run) {
  std::vector<std::string> texts;
  for (const auto& [style, text] : run.messages) {
    EXPECT_EQ(style, MessageStyle::info) << text;
    texts.push_back(text);
  }
  return texts;
}

// The report's lines for sections with at most one unreferenced item each.
std::vector<std::string> Report(const std::vector<std::pair<std::string, std::string>>& sections) {
  std::vector<std::string> lines;
  for (const auto& [total, item] : sections) {
    // Each total ends in a space so that the verdict can follow directly: "2 labels. " with an
    // empty item gives "Total 2 labels. All were referenced."
    const char* verdict = item.empty() ? "All were referenced." : "Of those, the following were unreferenced:";
    lines.push_back("Total " + total + verdict);
    if (!item.empty()) lines.push_back(item);
    // A blank line closes every section, so a section takes two lines when nothing is named and
    // three when an item is.
    lines.emplace_back();
  }
  return lines;
}

// Each case compares the whole message list, so an extra, missing or reordered line fails as well
// as a wrong one.
TEST(Z80AssemblerReports, UnrefsNamesWhatNothingReferenced) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> messages;
  };
  // Identifier totals include the two predefined names that the state dump test lists, so a source
  // without DEFINE expects 2 and one with a single DEFINE expects 3. In the label case, JP takes
  // three bytes from $8000, which puts unused at $8003. It is defined after UNREFS and still
  // reported.
  const Case cases[] = {
      {"nothing without UNREFS", "unused: NOP\n  DEFINE alone, 1\n", {}},
      {"UNREFS OFF", "  UNREFS\n  UNREFS OFF\nunused: NOP\n", {}},
      {"one label of two unreferenced",
       "  ORG $8000\nused: JP used\n  UNREFS\nunused: NOP\n",
       Report({{"2 labels. ", "\t\tunused ($8003) @ test.asm(4)"},
               {"2 identifiers. ", ""},
               {"0 structs. ", ""},
               {"0 macros. ", ""}})},
      {"identifiers show their plain value, a text without quotes",
       "  UNREFS\n  DEFINE greeting, \"hi\"\n",
       Report({{"0 labels. ", ""},
               {"3 identifiers. ", "\t\tgreeting (hi) @ test.asm(2)"},
               {"0 structs. ", ""},
               {"0 macros. ", ""}})},
      {"a negative number",
       "  UNREFS\n  DEFINE low, -3\n",
       Report({{"0 labels. ", ""},
               {"3 identifiers. ", "\t\tlow (-3) @ test.asm(2)"},
               {"0 structs. ", ""},
               {"0 macros. ", ""}})},
      {"STRUCTs and MACROs never used",
       "  UNREFS\n  STRUCT pt\nx DB 1\n  ENDS\n  MACRO m\n  NOP\n  ENDM\n",
       Report({{"0 labels. ", ""},
               {"2 identifiers. ", ""},
               {"1 structs. ", "\t\tpt @ test.asm(2)"},
               {"1 macros. ", "\t\tm @ test.asm(5)"}})},
      {"STRUCTs and MACROs used",
       "  UNREFS\n  STRUCT pt\nx DB 1\n  ENDS\n  MACRO m\n  NOP\n  ENDM\n  m\n  pt\n",
       Report({{"0 labels. ", ""}, {"2 identifiers. ", ""}, {"1 structs. ", ""}, {"1 macros. ", ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case keeps labels, macros and messages from leaking into the next one.
    asmtest::Run run;
    // A source that doesn't assemble ends the whole test here, so the cases after it are not
    // tried.
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    EXPECT_EQ(Texts(run), c.messages);
  }
}

TEST(Z80AssemblerReports, ImportedSystemVariablesCountButAreNeverNamed) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  TARGET 48k\n  IMPORT SYSVARS\n  UNREFS\n  ORG $8000\nmine: NOP\n"), Status::ok)
      << run.FirstMessage();
  // "Imported <n> system variable symbols from ...", then the report.
  const std::vector<std::string> texts = Texts(run);
  // Messages ahead of the import line are skipped. Calling rfind with position 0 makes this a test
  // for the prefix.
  const auto imported = std::find_if(texts.begin(), texts.end(),
                                     [](const std::string& text) { return text.rfind("Imported ", 0) == 0; });
  ASSERT_NE(imported, texts.end());
  // "Imported " is nine characters long, and stoul stops at the first character after the digits.
  const unsigned long count = std::stoul(imported->substr(9));
  // Guards against an import that brought in next to nothing, which would leave the checks below
  // proving little.
  ASSERT_GT(count, 10u);
  const std::vector<std::string> report(std::next(imported), texts.end());
  ASSERT_GE(report.size(), 3u);
  // The one added to the imported count is the label mine.
  EXPECT_EQ(report[0], "Total " + std::to_string(count + 1) + " labels. Of those, the following were unreferenced:");
  EXPECT_EQ(report[1], "\t\tmine ($8000) @ test.asm(5)");
  // The blank line straight after mine shows that the section ends there, with no imported name
  // listed.
  EXPECT_EQ(report[2], "");
}

TEST(Z80AssemblerReports, StateDumpDescribesTheRun) {
  asmtest::Run run;
  // The bytes run on from $8000: twice 7 emits two, JP at $8002 three, the two NOPs fill $8005 and
  // $8006, here takes two at $8007, and later is the single byte at $8009. The dump gives that
  // last address as the extent end, so the end is inclusive.
  const std::string source =
      "  ORG $8000\n"
      "  DEFINE greeting, \"hi\"\n"
      "  STRUCT pt\n"
      "x DB 1\n"
      "y NOP\n"
      "  ENDS\n"
      "  MACRO twice, v\n"
      ".l: DB v, v\n"
      "  ENDM\n"
      "start: twice 7\n"
      ".loop: JP later\n"
      "  REPT 2\n"
      "  NOP\n"
      "  ENDR\n"
      "here pt\n"
      "later: NOP\n";
  ASSERT_EQ(run.Text(source), Status::ok) << run.FirstMessage();
  const auto heading = [](const std::string& title) {
    return std::vector<std::string>{"", title, std::string(title.size(), '='), ""};
  };
  std::vector<std::string> expected;
  const auto add = [&expected](const std::vector<std::string>& lines) {
    expected.insert(expected.end(), lines.begin(), lines.end());
  };
  add(heading("Assembler State Start"));
  add(heading("1 Source Files"));
  add({"  #1 Path: \"test.asm\". Size: " + std::to_string(source.size())});
  add(heading("1 Assembled RAM Pages"));
  add({"  Page $FF. Start: $00000000, Extent start: $00008000, Extent end: $00008009"});
  add(heading("3 Identifiers"));
  // Both predefined names carry a reference count of 1, which is why UNREFS doesn't list them.
  add({"  __GLIMMERBOX__ = \"" + std::string(ProductVersion) + "\". Mutable: false. Ref. count: 1",
       "  __MANIFEST__ = \"" + std::string(ProductCommit) + "\". Mutable: false. Ref. count: 1",
       "  greeting = \"hi\". Mutable: false. Ref. count: 0"});
  add(heading("3 Labels"));
  // Labels are expected in name order, not source order. The two references to start come from its
  // two local labels; the macro's .l is renamed after the macro and the address of its expansion.
  add({"  Name here=$8007. Ref. count: 0. Local Variables: 0. Struct type: pt",
       "  Name later=$8009. Ref. count: 1. Local Variables: 0",
       "  Name start=$8000. Ref. count: 2. Local Variables: 2",
       "    .l_twice_8000=$8000",
       "    .loop=$8002"});
  add(heading("1 STRUCTs"));
  add({"  STRUCT pt. @ test.asm(3). Size 2 bytes. Ref. count 1. Members 2",
       "    Member x. Offset +0. Size 1 bytes. Is instruction? false",
       "    Member y. Offset +1. Size 1 bytes. Is instruction? true"});
  add(heading("1 MACROs"));
  add({"  MACRO twice. @ test.asm(7). Number of parameters 1. Ref. count 1",
       "    Parameters: v",
       "    Definition (2 lines)",
       "      .l: DB v, v",
       "        ENDM",
       "    1 Local Labels",
       "    .l"});
  add(heading("1 REPTs"));
  // The block is named after the main label in force and the address where it begins. Its body is
  // listed once, ENDR included, however often it repeats.
  add({"  Reference Name start_8005. Declared in \"test.asm\"(12)",
       "    Repeated Block (2 lines)",
       "      NOP (line 13)",
       "      ENDR (line 14)"});
  // Offsets are kept instead of iterators, because later calls to add may reallocate the vector.
  const std::size_t forwardAt = expected.size();
  add(heading("1 Forward References"));
  add({"  #1 Path \"test.asm\"(11). Scope: start. Address = $8002. Line: .loop: JP later"});
  const std::size_t forwardEnd = expected.size();
  add(heading("1 Assembled RAM Pages"));
  add({"Page $FF", "         Empty: false", "  Extent start: $00008000", "    Extent end: $00008009",
       "     RAM start: $00000000"});
  add(heading("Miscellaneous"));
  add({"Target: <none>"});
  add(heading("Assembler State End"));

  // Leaves only the dump's own lines for Texts to collect.
  run.messages.clear();
  run.assembler.DumpState(true);
  EXPECT_EQ(Texts(run), expected);
  ASSERT_GT(run.messages.size(), 2u);
  // Checked against a literal because heading() works out its underline from the title.
  EXPECT_EQ(run.messages[2].second, "=====================");  // 21, as long as the title

  // Without detail the forward references are left out.
  run.messages.clear();
  // Dumping the same run again also shows that the first dump left the reported state unchanged.
  run.assembler.DumpState(false);
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(forwardAt),
                 expected.begin() + static_cast<std::ptrdiff_t>(forwardEnd));
  EXPECT_EQ(Texts(run), expected);
}

TEST(Z80AssemblerReports, StateDumpShowsBanksAndEmptyPages) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  TARGET 128k\n  BANK 1\n  NOP\n"), Status::ok) << run.FirstMessage();
  run.messages.clear();
  run.assembler.DumpState(false);
  const std::vector<std::string> texts = Texts(run);
  // The lines must appear next to each other and in this order; a match scattered through the dump
  // doesn't count.
  const auto contains = [&texts](const std::vector<std::string>& lines) {
    return std::search(texts.begin(), texts.end(), lines.begin(), lines.end()) != texts.end();
  };
  // NOP is one byte, so page $01 starts and ends at $C000. Page $FF is listed although nothing was
  // assembled into it, and its zero extents alone don't show that it is empty.
  EXPECT_TRUE(contains({"2 Assembled RAM Pages", "=====================", "",
                        "  Page $01. Start: $0000C000, Extent start: $0000C000, Extent end: $0000C000",
                        "  Page $FF. Start: $00000000, Extent start: $00000000, Extent end: $00000000", ""}));
  // The blank line right after "Empty: true" shows that an empty page prints no extent or RAM
  // start lines.
  EXPECT_TRUE(contains({"Page $01", "         Empty: false", "  Extent start: $0000C000",
                        "    Extent end: $0000C000", "     RAM start: $0000C000", "Page $FF",
                        "         Empty: true", ""}));
  EXPECT_TRUE(contains({"Target: ZX Spectrum 128"}));
}

}  // namespace
