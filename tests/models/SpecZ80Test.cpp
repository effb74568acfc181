// Contention of memory, internal and I/O cycles on the 48K, measured with
// timed instructions, and the floating bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/SpectrumTestSettings.h"

namespace {

using spectest::Snippet;
using spectest::SpectrumFixture;

class SpecZ80Test : public SpectrumFixture {};

// Early and late 48K ULAs fetch and contend at the same T-states; only the
// interrupt differs (LateTimingULARaisesINTEarlyAfterAnOpcodeFetch).
constexpr bool kBothTimings[] = {false, true};

const char* TimingName(bool late) { return late ? "late timings" : "early timings"; }

// The ULA's delays from the first contended T-state of the first paper line:
// 6, 5, 4, 3, 2, 1, 0, 0 over each 8 T-states of the line's first 128, none
// in the rest of the line, none outside the 192 paper lines.
TEST_F(SpecZ80Test, ContentionTableStartsAt14335) {
  for (const bool late : kBothTimings) {
  SCOPED_TRACE(TimingName(late));
  const auto machine = Make(Model::spectrum_48k, late);
  EXPECT_EQ(machine->GetTiming().contentionStart, 14335u);
  EXPECT_EQ(machine->GetTiming().firstPixelTState, 14338u);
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
  for (const bool late : kBothTimings) {
    for (const TimedCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + TimingName(late));
      const auto machine = Make(Model::spectrum_48k, late);
      Snippet snippet(*machine, c.at, c.code);
      machine->GetZ80().af = c.af;
      machine->GetZ80().hl = c.hl;
      EXPECT_EQ(snippet.StepAt(c.start), c.tStates);
    }
  }
}

// A late-timing 48K ULA raises INT one T-state before the frame end when the
// CPU refreshed memory in the T-state before: a step that ends there with an
// opcode fetch (a 4 T-state instruction, a prefixed one of 8, a halted cycle)
// is followed at once by the interrupt. Any other step ending there, and
// every step on an early ULA, meets the interrupt only at the next boundary.
TEST_F(SpecZ80Test, LateTimingULARaisesINTEarlyAfterAnOpcodeFetch) {
  constexpr std::uint32_t kFrame = 69888;
  constexpr std::uint16_t kCode = 0x8000;
  const struct {
    const char* name;
    std::vector<std::uint8_t> code;  // the step that ends at kFrame - 1, then NOPs
    std::uint32_t tStates;
    bool halted;
    bool early;  // with late timings
  } cases[] = {
      {"NOP", {0x00}, 4, false, true},
      {"BIT 0,A (CB prefix)", {0xCB, 0x47}, 8, false, true},
      {"LD A,IXL (DD prefix)", {0xDD, 0x7D}, 8, false, true},
      {"NEG (ED prefix)", {0xED, 0x44}, 8, false, true},
      {"halted cycle", {0x76}, 4, true, true},
      {"INC BC: internal cycles after the fetch", {0x03}, 6, false, false},
      {"LD A,(0x9000): a memory read last", {0x3A, 0x00, 0x90}, 13, false, false},
      {"LD A,I: ED fetch and one internal cycle", {0xED, 0x57}, 9, false, false},
  };
  for (const bool late : kBothTimings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + TimingName(late));
      const auto machine = Make(Model::spectrum_48k, late);
      std::vector<std::uint8_t> code = c.code;
      code.resize(code.size() + 4, 0x00);
      Snippet snippet(*machine, kCode, code);
      glimz80::Z80& cpu = machine->GetZ80();
      cpu.iff1 = cpu.iff2 = 1;
      cpu.im = 1;
      cpu.sp = 0xA000;
      cpu.halted = c.halted ? 1 : 0;
      machine->SetFrameTStates(kFrame - 1 - c.tStates);
      ASSERT_EQ(machine->RunFrame(), Machine::FrameStop::frameEnd);
      if (cpu.pc != 0x0038) cpu.Execute(1);  // the interrupt at the next boundary
      ASSERT_EQ(cpu.pc, 0x0038);
      // IM 1 takes 13 T-states from the boundary at which INT was seen.
      const bool tookEarly = c.early && late;
      const std::uint32_t boundary = tookEarly ? kFrame - 1 : kFrame + 3;
      EXPECT_EQ(cpu.tStates + kFrame - 13, boundary);
      // The return address: the NOP after the step, or the one after that.
      const std::uint16_t next = static_cast<std::uint16_t>(kCode + (c.halted ? 1 : c.code.size()));
      EXPECT_EQ(machine->PeekWord(cpu.sp), tookEarly || c.halted ? next : next + 1);
      // The frame end does not assert INT a second time: the interrupt counts
      // as taken until the next frame's request.
      EXPECT_TRUE(machine->WasInterruptTaken());
    }
  }
}

// In each 8 T-states of a paper line the ULA fetches bitmap, attribute,
// bitmap, attribute of two cells and then idles four T-states.
TEST_F(SpecZ80Test, ULAFetchesDisplayBytesFrom14338) {
  for (const bool late : kBothTimings) {
  SCOPED_TRACE(TimingName(late));
  const auto machine = Make(Model::spectrum_48k, late);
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
}

// An odd port nobody answers reads the byte the ULA fetches three T-states
// into the port cycle, 0xFF while it fetches nothing.
TEST_F(SpecZ80Test, UnansweredPortReadsTheFloatingBus) {
  for (const bool late : kBothTimings) {
  SCOPED_TRACE(TimingName(late));
  const auto machine = Make(Model::spectrum_48k, late);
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
