// Line syntax: the tokeniser, the directive table, name look-up, the source
// reader under damaged input, and pasmo as the reference for the syntax both
// assemblers share.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "support/TestData.h"

using glimz80::Z80Assembler;

namespace {

// Every token of a line as "column:text", separated by "|".
std::string Tokens(std::string_view text, std::string_view delimiters) {
  std::string out;
  std::size_t position = 0;
  std::size_t start = 0;
  std::string_view token;
  while (glimz80::NextLineToken(token, text, position, start, delimiters)) {
    if (!out.empty()) out += "|";
    out += std::to_string(start) + ":" + std::string(token);
  }
  return out;
}

TEST(Z80AssemblerSyntax, LinesSplitIntoTokens) {
  struct Case {
    const char* line;
    const char* delimiters;
    const char* tokens;
  };
  const Case cases[] = {
      {"label: ld a,b ; note", "\t ,:;", "0:label|7:ld|10:a|12:b|14:; note"},
      {"  EX AF,AF' ; c", "\t ,:;", "2:EX|5:AF|8:AF'|12:; c"},
      {"  DB ';',\"a;b\"", ",;", "2:DB ';'|9:\"a;b\""},
      {"  DB 1,,2  ", ",;", "2:DB 1|8:2"},
      {"x 4 + 4", ",;", "0:x 4 + 4"},
      {"x 4 + 4", "\t ,:;", "0:x|2:4|4:+|6:4"},
      {"lab:nop", "\t ,:;", "0:lab|4:nop"},
      {"  'open", "\t ,:;", "2:'open"},
      {";only", "\t ,:;", "0:;only"},
      {"   \t ", "\t ,:;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Tokens(c.line, c.delimiters), c.tokens);
  }
}

TEST(Z80AssemblerSyntax, DirectiveTableNamesAndLookup) {
  glimz80::Z80Assembler assembler([](MessageStyle, const std::string&) {});
  using D = Z80Assembler::Directive;
  // Where names share an id, the one registered last names it.
  const std::pair<D, const char*> cases[] = {
      {D::ORG, "ORG"},          {D::INCLUDE, "INCLUDE"},   {D::TARGET, "TARGET"},
      {D::DEFL, "="},           {D::SAVESYMBOLS, "LABELSLIST"}, {D::SAVESNAP, "SAVESNA"},
      {D::none, "<BadDirectiveEnum>"}, {static_cast<D>(50), "<BadDirectiveEnum>"}};
  for (const auto& [directive, name] : cases)
    EXPECT_EQ(assembler.GetDirectiveName(directive), name) << static_cast<int>(directive);
  const std::vector<std::string>& names = assembler.GetDirectiveNames();
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const char* name : {"ORG", "INCLUDE", "=", "DEVICE", "TARGET", "SAVESYMBOLS", "LABELSLIST", "SAVESNAP", "SAVESNA"})
    EXPECT_EQ(unique.count(name), 1u) << name;
  EXPECT_EQ(&assembler.GetDirectiveNames(), &names);

  EXPECT_EQ(glimz80::FindNameIgnoringCase({"ON", "OFF"}, "on"), std::optional<std::size_t>(0));
  EXPECT_EQ(glimz80::FindNameIgnoringCase({"ON", "OFF"}, "Off"), std::optional<std::size_t>(1));
  EXPECT_EQ(glimz80::FindNameIgnoringCase({"ON", "OFF"}, "o"), std::nullopt);
  EXPECT_EQ(glimz80::FindNameIgnoringCase({"ON", "OFF"}, "ONE"), std::nullopt);
}

TEST(Z80AssemblerSyntax, LabelsKeepTheirPlaceAndCountReferences) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  ORG 300\nstart: JP later\n.in: NOP\nlater: NOP\nunused: NOP\na.b: DW start\n"), Status::ok);
  const auto& labels = run.assembler.GetLabels();
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels.at("start").location.address, 300);
  EXPECT_EQ(labels.at("later").location.address, 304);
  EXPECT_EQ(labels.at("later").definition.line, 4u);
  ASSERT_EQ(labels.at("start").localLabels.size(), 1u);
  EXPECT_EQ(labels.at("start").localLabels[0].location.address, 303);
  // Defining a local label counts a reference to its main label.
  EXPECT_GE(labels.at("start").referenceCount, 2u);
  EXPECT_EQ(labels.at("unused").referenceCount, 0u);
  EXPECT_EQ(labels.count("a.b"), 1u);  // defined whole, though a.b in an expression means "b of a"

  std::int64_t value = 0;
  EXPECT_TRUE(run.assembler.LookupValue("start.in", value));
  EXPECT_EQ(value, 303);
  EXPECT_FALSE(run.assembler.LookupValue("start.out", value));
  EXPECT_FALSE(run.assembler.LookupValue("a.b", value));
  EXPECT_FALSE(run.assembler.LookupValue("__GLIMMERBOX__", value));
  EXPECT_FALSE(run.assembler.LookupValue("__GLIMMERBOX__.x", value));
}

// Every prefix and a spread of single-bit flips of small sources assemble or
// fail with a report; none may crash, hang or throw.
TEST(Z80AssemblerSyntax, DamagedSourcesAssembleOrFailCleanly) {
  const std::string fixtures[] = {
      "  ORG 32768\nstart: LD A,(IX+5)\n  JR .next\n.next: DJNZ start\n  DB \"text;\", 'x', HIGH start\n"
      "  DW $, later, start.next\nlater: EX AF,AF' ; swap\n  DS 3, 255\n  CALL NZ,start\n",
      "a:\n.l1: LD HL,(later+2)\n  JP (HL)\nlater: DW a.l1 * 2 AND 255 OR NOT 0\n  INCLUDE\n",
  };
  for (const std::string& fixture : fixtures) asmtest::ExpectDamagedCopiesFailCleanly(fixture, 38);
}

// pasmo --bin writes the bytes from the lowest address assembled to the
// highest: the same as the flat page's extent.
TEST(Z80AssemblerSyntax, SharedSyntaxAssemblesAsPasmoDoes) {
  GLIM_REQUIRE_TOOL("pasmo");
  const std::string source =
      "  ORG 32768\n"
      "start: LD A,(IX+5)\n"
      "  LD HL,table+2\n"
      "  JR skip\n"
      "  DJNZ start\n"
      "skip: CALL NZ,routine\n"
      "  LD BC,(table)\n"
      "  JP routine\n"
      "table: DW start, skip, routine, $\n"
      "  DB 1+2*3, (1+2)*3, 100/7, 100%7, 1 SHL 4, 255 SHR 3, 12 AND 10, 12 OR 3, 12 XOR 5\n"
      "  DB HIGH 4660, LOW 4660, -1, 'A', \"text\", 0FFh, 0x7F, 10b\n"
      "  DW -2, 65535, table-start, routine-$\n"
      "  DS 5, 0AAh\n"
      "routine: LD DE,start\n"
      "  ADD HL,DE\n"
      "  EX AF,AF' ; swap\n"
      "  RET\n";
  // Spellings that differ between the two: pasmo's SHL/SHR are << and >> here.
  std::string ours = source;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"SHL", "<<"}, {"SHR", ">>"}}) {
    for (std::size_t at; (at = ours.find(from)) != std::string::npos;) ours.replace(at, from.size(), to);
  }
  asmtest::ExpectSameBytesAsPasmo(ours, source);
  asmtest::Run run;
  ASSERT_EQ(run.Text(ours), Status::ok);
  EXPECT_EQ(run.Page()->lowest, 32768u);
}

}  // namespace
