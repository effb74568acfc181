// Contention of memory, internal and I/O cycles on the 48K, measured with
// timed instructions, and the floating bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "models/SpectrumTestSettings.h"

namespace {

using spectest::Snippet;
using spectest::SpectrumFixture;

class SpecZ80Test : public SpectrumFixture {};

// The ULA's delays from the first contended T-state of the first paper line:
// 6, 5, 4, 3, 2, 1, 0, 0 over each 8 T-states of the line's first 128, none
// in the rest of the line, none outside the 192 paper lines.
TEST_F(SpecZ80Test, ContentionTableStartsAt14335) {
  const auto machine = Make();
  const std::span<const std::uint8_t> table = machine->GetContentionTable();
  ASSERT_EQ(table.size(), 57344u);
  const struct {
    std::uint32_t tState;
    std::uint8_t delay;
  } cases[] = {
      {0, 0},
      {14334, 0},
      {14335, 6},
      {14336, 5},
      {14337, 4},
      {14338, 3},
      {14339, 2},
      {14340, 1},
      {14341, 0},
      {14342, 0},
      {14343, 6},
      {14335 + 120, 6},
      {14462, 0},
      {14463, 0},
      {14335 + 224, 6},
      {14335 + 225, 5},
      {14335 + 191 * 224, 6},
      {57343, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(table[c.tState], c.delay) << "T " << c.tState;
}

struct TimedCase {
  const char* name;
  std::vector<std::uint8_t> code;
  std::uint16_t at;
  std::uint16_t af;
  std::uint16_t hl;
  std::uint32_t start;
  std::uint32_t tStates;
};

// Instruction timings with the cycle patterns of the 48K (C: contended,
// N: not; the number is the cycle's length in T-states).
TEST_F(SpecZ80Test, InstructionsAtContendedAddressesAndPortsAreStretched) {
  const TimedCase cases[] = {
      {"NOP in contended RAM at the first contended T-state", {0x00}, 0x4000, 0, 0, 14335, 4 + 6},
      {"NOP in contended RAM one T-state later", {0x00}, 0x4000, 0, 0, 14336, 4 + 5},
      {"NOP in contended RAM where the delay is 0", {0x00}, 0x4000, 0, 0, 14341, 4},
      {"NOP in contended RAM before the paper", {0x00}, 0x4000, 0, 0, 14334, 4},
      {"NOP in contended RAM in the right border", {0x00}, 0x4000, 0, 0, 14335 + 128, 4},
      {"NOP in contended RAM on the next line", {0x00}, 0x4000, 0, 0, 14335 + 224, 4 + 6},
      {"NOP in uncontended RAM", {0x00}, 0x8000, 0, 0, 14335, 4},
      // pc:4, hl:3 with the read at 14335.
      {"LD A,(HL) reading contended RAM", {0x7E}, 0x8000, 0, 0x4000, 14331, 7 + 6},
      // pc:4, hl:3 (+6 at 14335), hl:1 (+5 at 14344), hl:3 (+0 at 14350).
      {"INC (HL) in contended RAM", {0x34}, 0x8000, 0, 0x4000, 14331, 11 + 6 + 5},
      // The port cycle begins at 14335, after pc:4, pc+1:3.
      {"IN A,(0xFE), high byte contended: C:1, C:3", {0xDB, 0xFE}, 0x8000, 0x4000, 0, 14328, 7 + 7 + 3},
      {"IN A,(0xFE), high byte not contended: N:1, C:3", {0xDB, 0xFE}, 0x8000, 0x0000, 0, 14328, 7 + 1 + 8},
      {"IN A,(0xFF), high byte contended: C:1 four times", {0xDB, 0xFF}, 0x8000, 0x4000, 0, 14328, 7 + 7 + 1 + 7 + 1},
      {"IN A,(0xFF), high byte not contended: N:4", {0xDB, 0xFF}, 0x8000, 0x0000, 0, 14328, 7 + 4},
  };
  for (const TimedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto machine = Make();
    Snippet snippet(*machine, c.at, c.code);
    machine->GetZ80().af = c.af;
    machine->GetZ80().hl = c.hl;
    EXPECT_EQ(snippet.StepAt(c.start), c.tStates);
  }
}

// With LateTimings the ULA starts one T-state later; the setting is read when
// the timings are set up.
TEST_F(SpecZ80Test, LateTimingsMoveContentionAndFetchesOneTStateOn) {
  const auto machine = Make(Model::spectrum_48k, true);
  EXPECT_EQ(machine->GetTiming().contentionStart, 14336u);
  EXPECT_EQ(machine->GetTiming().firstPixelTState, 14339u);
  const std::vector<std::uint8_t> nop{0x00};
  Snippet early(*machine, 0x4000, nop);
  EXPECT_EQ(early.StepAt(14335), 4u);
  Snippet onTime(*machine, 0x4000, nop);
  EXPECT_EQ(onTime.StepAt(14336), 10u);
  EXPECT_EQ(machine->GetULAFetch(14338), -1);
  machine->WriteByte(0x4000, 0x5A);
  EXPECT_EQ(machine->GetULAFetch(14339), 0x5A);
}

// In each 8 T-states of a paper line the ULA fetches bitmap, attribute,
// bitmap, attribute of two cells and then idles four T-states.
TEST_F(SpecZ80Test, ULAFetchesDisplayBytesFrom14338) {
  const auto machine = Make();
  const struct {
    std::uint16_t address;
    std::uint8_t value;
  } display[] = {{0x4000, 0x11}, {0x5800, 0x22}, {0x4001, 0x33}, {0x5801, 0x44},
                 {0x4002, 0x55}, {0x5802, 0x66}, {0x4100, 0x77}, {0x401F, 0x88}};
  for (const auto& byte : display) machine->WriteByte(byte.address, byte.value);
  const struct {
    std::uint32_t tState;
    int fetch;
  } cases[] = {
      {14337, -1},       {14338, 0x11},       {14339, 0x22},           {14340, 0x33}, {14341, 0x44},
      {14342, -1},       {14345, -1},         {14346, 0x55},           {14347, 0x66}, {14338 + 122, 0x88},
      {14338 + 128, -1}, {14338 + 224, 0x77}, {14338 + 192 * 224, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(machine->GetULAFetch(c.tState), c.fetch) << "T " << c.tState;
}

// An odd port nobody answers reads the byte the ULA fetches three T-states
// into the port cycle, 0xFF while it fetches nothing.
TEST_F(SpecZ80Test, UnansweredPortReadsTheFloatingBus) {
  const auto machine = Make();
  machine->WriteByte(0x4000, 0x11);
  machine->WriteByte(0x5800, 0x22);
  const std::vector<std::uint8_t> in{0xDB, 0xFF};  // IN A,(0xFF) with A = 0
  const struct {
    std::uint32_t start;
    std::uint8_t value;
  } cases[] = {{14327, 0xFF}, {14328, 0x11}, {14329, 0x22}, {14332, 0xFF}};
  for (const auto& c : cases) {
    Snippet snippet(*machine, 0x8000, in);
    machine->GetZ80().af = 0x0000;
    snippet.StepAt(c.start);
    EXPECT_EQ(machine->GetZ80().af >> 8, c.value) << "start " << c.start;
  }
}

// An OUT reaches the ULA one T-state into its port cycle.
TEST_F(SpecZ80Test, PortWriteTakesEffectOneTStateIntoTheCycle) {
  const auto machine = Make();
  const std::vector<std::uint8_t> out{0xD3, 0xFE};  // OUT (0xFE),A
  Snippet snippet(*machine, 0x8000, out);
  machine->GetZ80().af = 0x1200;  // red border; port 0x12FE, not contended
  EXPECT_EQ(snippet.StepAt(1000), 11u);
  const std::vector<BorderChange> expected{{0, 0}, {1008, 2}};
  EXPECT_EQ(machine->GetScreen().borderChanges, expected);
  EXPECT_EQ(machine->GetLastPortFE(), 0x12);
}

// Code that sets ERR_NR is remembered by the ROM it runs in; code in RAM has
// none.
TEST_F(SpecZ80Test, WritesToERRNRNoteTheWritersROM) {
  const auto machine = Make();
  const std::vector<std::uint8_t> store{0x32, 0x3A, 0x5C};  // LD (0x5C3A),A
  Snippet snippet(*machine, 0x8000, store);
  snippet.StepAt(0);
  EXPECT_EQ(machine->GetERRNRWriterROM(), ROMPage::any);
}

}  // namespace
