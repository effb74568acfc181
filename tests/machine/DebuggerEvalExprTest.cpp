// The debugger's evaluator on a machine: registers, flags, machine values,
// labels, its operators and the expansion of "@" names in script texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DebuggerTestSupport.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"

namespace {

using debugtest::DebugHost;
using debugtest::DebugMachine;
using Result = utils::Evaluator::Result;

class FixedTapeDeck final : public TapeDeckLink {
 public:
  EdgeState& GetEdgeState() override { return state; }
  void OnTapeEdge() override {}
  void Resume() override {}
  EdgeState state;
};

// Every test starts from the same register values, since gtest builds a new fixture for each. No
// byte repeats across the main, alternate and index pairs, so an evaluator that picks the wrong
// half or the wrong set returns a visibly different number.
class DebuggerEvalExprTest : public debugtest::DebuggerTest {
 protected:
  void SetUp() override {
    glimz80::Z80& cpu = machine.GetZ80();
    cpu.pc = 0x8123;
    cpu.sp = 0xFF00;
    cpu.af = 0x12D5;
    cpu.bc = 0x3456;
    cpu.de = 0x789A;
    cpu.hl = 0x4000;
    cpu.afAlt = 0xA1B2;
    cpu.bcAlt = 0xC3D4;
    cpu.deAlt = 0xE5F6;
    cpu.hlAlt = 0x0718;
    cpu.ix = 0x293A;
    cpu.iy = 0x4B5C;
    cpu.i = 0x3F;
    cpu.r = 0x85;  // counted bits 0x05; bit 7 as stored in r7
    cpu.r7 = 0x00;
    cpu.im = 2;
    cpu.wz = 0x6D7E;
    // The low byte of the mode 2 vector address: with i at 0x3F, "intvec" reads 0x3FFF.
    cpu.dataBus = 0xFF;
    cpu.affectedflags = 1;
    cpu.iff1 = 1;
    cpu.iff2 = 0;
    cpu.halted = 1;
    cpu.postei = 1;
    // "wait" reads as the opposite of this field, so 0 here is expected as 1.
    cpu.waitLine = 0;
    // The beam position follows from this count at 224 T-states a line: 55 lines take 12320,
    // leaving 25, hence "@beamy" 55 and "@beamx" 25.
    cpu.tStates = 12345;
  }

  // A failed evaluation gives nullopt, which differs from a result of 0. EXPECT_FALSE(Eval(...))
  // therefore checks that the text was rejected, not that its value is zero.
  std::optional<std::int64_t> Eval(const std::string& text) {
    std::int64_t value = 0;
    if (!host.evaluator.Evaluate(text, value)) return std::nullopt;
    return value;
  }
  // Takes a copy because the evaluator rewrites the string in place.
  std::string Expand(std::string text) {
    host.evaluator.ExpandExpressions(text);
    return text;
  }
  // ASSERT_TRUE needs a void function and leaves only this helper: after a failed load the calling
  // test still runs on, without its labels.
  void LoadSymbols(const std::string& text) {
    ASSERT_TRUE(host.symbols.LoadSymbols(AssemblerImportType::Automatic, Write("program.sym", text)));
  }

};

TEST_F(DebuggerEvalExprTest, RegistersByTheirLowerCaseNames) {
  const struct {
    const char* name;
    std::int64_t value;
  } cases[] = {
      {"pc", 0x8123}, {"sp", 0xFF00},   {"af", 0x12D5},  {"a", 0x12},     {"f", 0xD5},      {"bc", 0x3456},
      {"b", 0x34},    {"c", 0x56},      {"de", 0x789A},  {"d", 0x78},     {"e", 0x9A},      {"hl", 0x4000},
      {"h", 0x40},    {"l", 0x00},      {"af'", 0xA1B2}, {"a'", 0xA1},    {"f'", 0xB2},     {"bc'", 0xC3D4},
      {"b'", 0xC3},   {"c'", 0xD4},     {"de'", 0xE5F6}, {"d'", 0xE5},    {"e'", 0xF6},     {"hl'", 0x0718},
      {"h'", 0x07},   {"l'", 0x18},     {"ix", 0x293A},  {"ixh", 0x29},   {"ixl", 0x3A},    {"iy", 0x4B5C},
      {"iyh", 0x4B},  {"iyl", 0x5C},    {"i", 0x3F},     {"r", 0x05},     {"im", 2},        {"wz", 0x6D7E},
      {"intvec", 0x3FFF}, {"affectedflags", 1}, {"iff1", 1}, {"iff2", 0}, {"halted", 1},    {"postei", 1},
      {"wait", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.name), c.value) << c.name;
  // Arithmetic is signed and wider than a register: this comes to -14407 and is not wrapped to 16
  // bits.
  EXPECT_EQ(Eval("hl' - hl + a'"), 0x0718 - 0x4000 + 0xA1);

  // Upper case names no register: they are looked up as labels.
  EXPECT_FALSE(Eval("PC"));
  EXPECT_EQ(host.evaluator.GetLastResult(), Result::unknown_symbol);
  // In mode 1 the vector is fixed at 0x0038, whatever i and the data bus hold.
  machine.GetZ80().im = 1;
  EXPECT_EQ(Eval("intvec"), 0x0038);
}

// Names come in pairs, a flag and its opposite, in bit order from S down to C. 0xD5 and 0x2A are
// complements, so each name is seen giving both 1 and 0.
TEST_F(DebuggerEvalExprTest, FlagTests) {
  const char* const names[] = {"@m", "@p", "@z",  "@nz", "@5", "@n5", "@h", "@nh",
                               "@3", "@n3", "@pe", "@po", "@n", "@nn", "@c", "@nc"};
  const struct {
    std::uint8_t f;
    std::vector<std::int64_t> values;
  } cases[] = {
      // S Z - H - P/V - C
      {0xD5, {1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}},
      // bits 5, 3 and N
      {0x2A, {0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    machine.GetZ80().af = static_cast<std::uint16_t>(0x1200 | c.f);
    for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(Eval(names[i]), c.values[i]) << names[i];
  }
  // "c" is the register, "@c" the flag.
  EXPECT_EQ(Eval("c"), 0x56);
}

TEST_F(DebuggerEvalExprTest, MachineValues) {
  machine.CheckBreakpoints(1, 0x1234, 0x56);  // nothing listed, but the access is kept
  machine.Page(3);
  const struct {
    const char* name;
    std::int64_t value;
  } cases[] = {
      {"@rw", 0x56},       {"@addr", 0x1234},   {"@ts", 12345},       {"@totalts", 12345},
      {"@beamx", 25},      {"@beamy", 55},      {"@ram_page", 3},     {"@border", -1},
      {"@tapeblock", 0},   {"@tapeplaying", 0}, {"@tapepaused", 0},   {"@tapestopped", 1},
      {"@zxprinter_state", 0}, {"@zxprinter_styluspos", 0}, {"@zxprinter_rollsize", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.name), c.value) << c.name;

  // The block is reported one higher than the host's number, so 6 reads as 7.
  host.border = 4;
  host.tapeBlock = 6;
  EXPECT_EQ(Eval("@border"), 4);
  EXPECT_EQ(Eval("@tapeblock"), 7);

  FixedTapeDeck deck;
  machine.SetTapeDeck(&deck);
  // Pausing shows only while the tape plays: a paused data phase gives playing 1 and paused 1, but
  // stopped_by_block with the same flag gives paused 0. Recording counts as neither playing nor
  // stopped.
  const struct {
    TapePhase phase;
    bool paused;
    std::int64_t playing, pausedValue, stopped;
  } tapes[] = {
      {TapePhase::pilot, false, 1, 0, 0},          {TapePhase::data, true, 1, 1, 0},
      {TapePhase::stopped_by_block, true, 0, 0, 1}, {TapePhase::stopped, false, 0, 0, 1},
      {TapePhase::recording, true, 0, 0, 0},
  };
  for (const auto& t : tapes) {
    SCOPED_TRACE(static_cast<int>(t.phase));
    deck.state.phase = t.phase;
    deck.state.paused = t.paused;
    EXPECT_EQ(Eval("@tapeplaying"), t.playing);
    EXPECT_EQ(Eval("@tapepaused"), t.pausedValue);
    EXPECT_EQ(Eval("@tapestopped"), t.stopped);
  }

  // In state 2 the stylus position reads one less than the stored 10.
  host.printer = DebuggerHost::PrinterState{2, 10, 3, {}};
  EXPECT_EQ(Eval("@zxprinter_state"), 2);
  EXPECT_EQ(Eval("@zxprinter_styluspos"), 9);
  EXPECT_EQ(Eval("@zxprinter_rollsize"), 3);
  // With the same stored 10, state 1 gives 65535, which is -1 in 16 bits.
  host.printer = DebuggerHost::PrinterState{1, 10, 3, {}};
  EXPECT_EQ(Eval("@zxprinter_styluspos"), 65535);

  // "@" alone and unknown names resolve to nothing, not to labels.
  for (const char* text : {"@", "@nosuchvalue", "@TS", "@pc"}) {
    EXPECT_FALSE(Eval(text)) << text;
    EXPECT_EQ(host.evaluator.GetLastResult(), Result::unknown_symbol) << text;
  }
}

TEST_F(DebuggerEvalExprTest, WordOperatorsAndMemoryReads) {
  machine.ROMBytes(0)[0] = 0x12;  // 0x0000 is ROM
  // Puts 0x34 at 0xFFFF, so the word read there takes its high byte from 0x0000 after the address
  // wraps: 0x1234.
  machine.Load(0xFFFE, {0x00, 0x34});
  machine.Load(0x8000, {0xCD, 0xAB});
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"HIGH 0x1234", 0x12},     {"LOW 0x1234", 0x34},      {"WORD 0x12345", 0x2345},
      {"high 0x1234", 0x12},     {"Low(0x1234) + 1", 0x35}, {"*0xFFFF", 0x1234},
      {"*0x8000", 0xABCD},       {"*(0x7FFF + 1) - 1", 0xABCC}, {"2 * 3", 6},
      {"2 * *0x8000", 0x1579A},  {"HIGH *0x8000", 0xAB},    {"1 AND 3", 1},
      {"5 xor 1", 4},            {"4 OR 1", 5},             {"NOT 0", -1},
      {"HIGH -1", 0xFF},
  };
  // The memory read binds tighter than the arithmetic around it: *(0x7FFF + 1) - 1 reads 0xABCD at
  // 0x8000, low byte first, then subtracts 1. Doubling that word gives 0x1579A, so results may
  // pass 16 bits. "4 OR 1" being 5 and "NOT 0" being -1 show bitwise operators.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.value) << c.text;
  // Without a space the whole text is one name and is looked up as such; HIGH alone is still the
  // operator, lacking its operand.
  EXPECT_FALSE(Eval("HIGH0x1234"));
  EXPECT_EQ(host.evaluator.GetLastResult(), Result::unknown_symbol);
  EXPECT_FALSE(Eval("HIGH"));
  EXPECT_EQ(host.evaluator.GetLastResult(), Result::syntax_error);
}

TEST_F(DebuggerEvalExprTest, LabelsComeAfterRegistersAndBeforeSystemVariables) {
  settings.DebuggerExposeSysVars = true;
  // A page before the colon makes the address an offset in that page: 02:0123 is 0x8123, as page 2
  // sits at 0x8000. With no page, the address is taken as written.
  LoadSymbols("02:0123 LOOP\n:4000 SCREEN\n00:0010 a\n:9000 PC\n:8000 ERR_NR\n");
  EXPECT_EQ(Eval("LOOP"), 0x8123);
  EXPECT_EQ(host.evaluator.GetLookupResult(), (PageDescriptor{0x8123, RAMPage::page_2, ROMPage::any}));
  EXPECT_EQ(Eval("SCREEN + 1"), 0x4001);
  EXPECT_EQ(Eval("PC"), 0x9000);
  EXPECT_EQ(Eval("a"), 0x12) << "the register shadows the label";
  EXPECT_EQ(Eval("ERR_NR"), 0x8000) << "the program's label shadows the system variable";
  EXPECT_EQ(Eval("FRAMES"), 0x5C78);
  // The setting is consulted at evaluation, so the change takes effect without reloading the
  // symbols.
  settings.DebuggerExposeSysVars = false;
  EXPECT_FALSE(Eval("FRAMES"));

  // Without a machine the host knows no labels; registers read 0.
  DebugHost lonely;
  std::int64_t value = 0;
  EXPECT_FALSE(lonely.evaluator.Evaluate("LOOP", value));
  EXPECT_TRUE(lonely.evaluator.Evaluate("pc + 1", value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(lonely.evaluator.Evaluate("@ts", value));
}

// Here "@" marks any name to replace, registers and labels included, though Eval rejects "@pc".
// Each name becomes its decimal value and the text between stays: "@pc+@hl" is not added up. With
// F at 0x34, bit 5 is set and Z clear, so "@n5, @nz" gives "0, 1". Quoted strings and long
// brackets are left alone; a long bracket ends only at a closer with as many equals signs. A name
// is matched whole, so "@tsx" is not "@ts" plus "x".
TEST_F(DebuggerEvalExprTest, ExpandExpressions) {
  LoadSymbols(":9000 START\n");
  machine.GetZ80().af = 0x1234;
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"print(@ts)", "print(12345)"},
      {"x=@pc+@hl", "x=33059+16384"},
      {"@ts@ts", "1234512345"},
      {"print(@border)", "print(-1)"},
      {"goto(@START)", "goto(36864)"},
      {"print(@n5, @nz)", "print(0, 1)"},
      {"print('@ts', \"@ts\")", "print('@ts', \"@ts\")"},
      {"print('a\"@ts', @ts)", "print('a\"@ts', 12345)"},
      {"print(\"it's @ts\") @ts", "print(\"it's @ts\") 12345"},
      {"s='a\\' @ts '", "s='a\\' 12345 '"},  // no escapes: the backslash protects nothing
      {"x=[[@ts]] @ts", "x=[[@ts]] 12345"},
      {"x=[==[@ts]=]@ts]]@ts]==]@ts", "x=[==[@ts]=]@ts]]@ts]==]12345"},
      {"x=[=x @ts", "x=[=x 12345"},
      {"t[@ts]", "t[12345]"},
      {"@c @zxprinter_state @nosuchname", "@c @zxprinter_state @nosuchname"},
      {"@ @", "@ @"},
      {"x = @", "x = @"},
      {"@af'@pc'", "4660'@pc'"},  // the quote after af opens a string
      {"@tsx", "@tsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

}  // namespace
