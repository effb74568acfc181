// The debugger's breakpoints on a running 48K: each kind stops the frame
// loop at the instruction that caused it, with the hit text the user sees;
// the hit modes pick the right passes of a loop; the list holds 500.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/SpectrumTestSettings.h"
#include "foundation/SettingsGuard.h"
#include "tests/machine/DebuggerTestSupport.h"

namespace {

using Breakpoint = Machine::Breakpoint;
using Type = MachineBreakpointType;
using HitMode = MachineBreakpointHitMode;

// The program under test, at 0x8000; interrupts in mode 2 through the vector
// at 0x81FF to a handler at 0x8100.
//   8000 DI / LD SP,0x9000 / LD A,0x81 / LD I,A / IM 2 / LD HL,0x8010 / LD B,0
//   800F EI
//   8010 loop: LD A,(0xA000)   ; memory read
//   8013       LD (0xA001),A   ; memory write
//   8016       LD A,7
//   8018       OUT (0xFE),A    ; port 0x07FE written
//   801A       IN A,(0xFE)     ; port 0x07FE read
//   801C       INC B           ; B counts the passes
//   801D       HALT
//   801E       JR loop
//   8100 handler: EI / JP (HL)
// One pass a frame: the CPU halts until the frame's interrupt, whose handler
// re-enables interrupts and jumps back so soon that INT (32 T-states long) is
// still asserted: every frame has one interrupt taken and one re-triggered,
// then the pass. The stack grows by four bytes a frame.
constexpr std::uint16_t kStart = 0x8000;
constexpr std::uint16_t kEI = 0x800F;
constexpr std::uint16_t kLoop = 0x8010;
constexpr std::uint16_t kStore = 0x8013;
constexpr std::uint16_t kLoadSeven = 0x8016;
constexpr std::uint16_t kOut = 0x8018;
constexpr std::uint16_t kIn = 0x801A;
constexpr std::uint16_t kIncB = 0x801C;
constexpr std::uint16_t kHalt = 0x801D;
constexpr std::uint16_t kHandler = 0x8100;

const std::vector<std::uint8_t> kProgram{
    0xF3, 0x31, 0x00, 0x90, 0x3E, 0x81, 0xED, 0x47, 0xED, 0x5E, 0x21, 0x10, 0x80, 0x06, 0x00, 0xFB,
    0x3A, 0x00, 0xA0, 0x32, 0x01, 0xA0, 0x3E, 0x07, 0xD3, 0xFE, 0xDB, 0xFE, 0x04, 0x76, 0x18, 0xF0};
const std::vector<std::uint8_t> kHandlerCode{0xFB, 0xE9};

// Where the CPU stood when a breakpoint stopped it.
struct Stop {
  std::uint16_t pc;      // the next instruction
  std::uint16_t lastPC;  // the instruction that caused the stop
  std::uint8_t b;        // passes begun
  bool operator==(const Stop&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stop& stop) {
  return out << std::hex << "{pc " << stop.pc << ", last " << stop.lastPC << ", b " << +stop.b << "}";
}

class SpecZ80BreakpointsTest : public ::testing::Test {
 protected:
  SpecZ80BreakpointsTest() {
    spectest::UseSharedROMs();
    Start();
  }

  // A new 48K with the program loaded, about to run it.
  void Start() {
    machine = spectest::MakeSpeccy48(host);
    host.machine = machine.get();
    host.messages.clear();
    host.notifications.clear();
    machine->WriteMemoryBlock(memview(kProgram), kStart);
    machine->WriteMemoryBlock(memview(kHandlerCode), kHandler);
    machine->WriteMemoryBlock(memview(std::vector<std::uint8_t>{0x00, 0x81}), 0x81FF);
    machine->GetZ80().pc = kStart;
  }
  ~SpecZ80BreakpointsTest() override { host.machine = nullptr; }

  // Runs `frames` whole frames and notes every stop on the way.
  std::vector<Stop> Run(int frames) {
    std::vector<Stop> stops;
    const glimz80::Z80& cpu = machine->GetZ80();
    while (frames > 0 && stops.size() < 20) {
      switch (machine->RunFrame()) {
        case Machine::FrameStop::breakpoint:
          stops.push_back({cpu.pc, cpu.lastPC, static_cast<std::uint8_t>(cpu.bc >> 8)});
          break;
        case Machine::FrameStop::frameEnd:
          --frames;
          break;
        default:
          ADD_FAILURE() << "nothing scheduled";
          return stops;
      }
    }
    return stops;
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& message : host.messages) texts.push_back(message.text);
    return texts;
  }

  testsupport::SettingsGuard settings;
  scripttest::LogCapture log;
  debugtest::DebugHost host;
  std::unique_ptr<Speccy48> machine;
};

// Each kind of breakpoint: where the first stop leaves the CPU, and the text.
TEST_F(SpecZ80BreakpointsTest, EachKindStopsAtTheInstructionThatCausedIt) {
  enum class Setup { none, nmi, interrupts_off };
  const struct Case {
    const char* name;
    Type type;
    std::uint16_t address;
    std::uint16_t mask;
    std::uint8_t ramPage;  // 255 any
    const char* condition;
    const char* comment;
    Setup setup;
    std::optional<Stop> stop;
    const char* text;
  } cases[] = {
      {"memory read", Type::mem_read, 0xA000, 0xFFFF, 255, "", "", Setup::none, Stop{kStore, kLoop, 0},
       "Breakpoint #1"},
      {"memory write", Type::mem_write, 0xA001, 0xFFFF, 255, "", "store", Setup::none,
       Stop{kLoadSeven, kStore, 0}, "Breakpoint #1 [store] hit"},
      // The mask makes 0xA000-0xA00F one range: the read comes first.
      {"memory read/write, masked", Type::mem_readwrite, 0xA000, 0xFFF0, 255, "", "", Setup::none,
       Stop{kStore, kLoop, 0}, "Breakpoint #1"},
      {"memory read in RAM page 2", Type::mem_read, 0xA000, 0xFFFF, 2, "", "", Setup::none, Stop{kStore, kLoop, 0},
       "Breakpoint #1"},
      {"memory read in RAM page 5 (not there)", Type::mem_read, 0xA000, 0xFFFF, 5, "", "", Setup::none,
       std::nullopt, ""},
      // Opcode fetches are no memory reads; an operand is.
      {"memory read of an opcode", Type::mem_read, kLoadSeven, 0xFFFF, 255, "", "", Setup::none, std::nullopt, ""},
      {"memory read of an operand", Type::mem_read, kLoadSeven + 1, 0xFFFF, 255, "", "", Setup::none,
       Stop{kOut, kLoadSeven, 0}, "Breakpoint #1"},
      // The halted CPU refreshes the byte after HALT; the JR there is fetched.
      {"memory read after HALT", Type::mem_read, kHalt + 1, 0xFFFF, 255, "", "", Setup::none, std::nullopt, ""},
      {"port write", Type::port_write, 0x07FE, 0xFFFF, 255, "", "", Setup::none, Stop{kIn, kOut, 0},
       "Breakpoint #1"},
      {"port read, any ULA port", Type::port_read, 0x00FE, 0x00FF, 255, "", "", Setup::none, Stop{kIncB, kIn, 0},
       "Breakpoint #1"},
      {"port read/write", Type::port_readwrite, 0x07FE, 0xFFFF, 255, "", "", Setup::none, Stop{kIn, kOut, 0},
       "Breakpoint #1"},
      // Before the instruction runs: A still holds the byte from 0xA000.
      {"instruction", Type::op_read, kLoadSeven, 0xFFFF, 255, "", "ld a", Setup::none,
       Stop{kLoadSeven, kLoadSeven, 0}, "Breakpoint #1 [ld a] hit"},
      {"instruction with a condition", Type::op_read, kLoop, 0xFFFF, 255, "b == 2", "", Setup::none,
       Stop{kLoop, kLoop, 2}, "Breakpoint #1. b == 2 (b=2)"},
      // A condition alone is tested before every instruction.
      {"condition", Type::condition, 0, 0xFFFF, 255, "b == 2", "", Setup::none, Stop{kHalt, kHalt, 2},
       "Breakpoint #1. b == 2 (b=2)"},
      {"interrupt taken", Type::int_taken, 0, 0xFFFF, 255, "", "", Setup::none, Stop{kHandler, kHalt, 1},
       "Breakpoint #1"},
      {"interrupt re-triggered", Type::int_retriggered, 0, 0xFFFF, 255, "", "", Setup::none,
       Stop{kHandler, kLoop, 1}, "Breakpoint #1"},
      {"NMI taken", Type::nmi_taken, 0, 0xFFFF, 255, "", "", Setup::nmi, Stop{0x0066, kStart, 0xFF},
       "Breakpoint #1"},
      {"HALT with interrupts off", Type::di_halt, 0, 0xFFFF, 255, "", "", Setup::interrupts_off,
       Stop{kHalt, kHalt, 1}, "Breakpoint #1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    glimz80::Z80& cpu = machine->GetZ80();
    if (c.setup == Setup::nmi) cpu.nmiPending = 1;
    if (c.setup == Setup::interrupts_off) machine->WriteByte(kEI, 0xF3);

    Breakpoint breakpoint = debugtest::MakeBreakpoint(c.type, c.address);
    breakpoint.address_mask = c.mask;
    breakpoint.address.ramPage = static_cast<RAMPage>(c.ramPage);
    breakpoint.condition = c.condition;
    breakpoint.comment = c.comment;
    ASSERT_EQ(machine->AddBreakpoint(breakpoint), 1u);

    const std::vector<Stop> stops = Run(3);
    if (!c.stop) {
      EXPECT_TRUE(stops.empty());
      EXPECT_EQ(machine->GetBreakpoints()[0].hit_count, 0u);
      continue;
    }
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.front(), *c.stop);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.front().text, c.text);
    EXPECT_EQ(machine->GetLastBreakpointHit().id, 1u);
    // Every stop was a hit of its own.
    EXPECT_EQ(machine->GetBreakpoints()[0].hit_count, stops.size());
  }
}

// One instruction breakpoint at the loop over six frames (passes 0 to 5):
// the passes at which each hit rule stops the CPU, and the hits counted.
TEST_F(SpecZ80BreakpointsTest, HitModesStopAtTheRightPasses) {
  const struct Case {
    const char* name;
    HitMode mode;
    std::uint32_t parameter;
    bool oneShot;
    std::vector<std::uint8_t> passes;  // B at each stop
    std::uint32_t hits;
    std::size_t messages;
  } cases[] = {
      {"always", HitMode::always, 1, false, {0, 1, 2, 3, 4, 5}, 6, 6},
      {"equal to 3", HitMode::equal_to, 3, false, {2}, 6, 1},
      {"3 or more", HitMode::equal_or_greater, 3, false, {2, 3, 4, 5}, 6, 4},
      {"multiple of 2", HitMode::multiple_of, 2, false, {1, 3, 5}, 6, 3},
      {"multiple of 0", HitMode::multiple_of, 0, false, {0, 1, 2, 3, 4, 5}, 6, 6},
      {"never: counts and tells, never stops", HitMode::never, 1, false, {}, 6, 6},
      {"one-shot", HitMode::always, 1, true, {0}, 1, 1},
      {"one-shot on the 2nd", HitMode::equal_to, 2, true, {1}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Breakpoint breakpoint = debugtest::MakeBreakpoint(Type::op_read, kLoop);
    breakpoint.hit_count_mode = ToBits(c.mode);
    breakpoint.break_when_count = c.parameter;
    breakpoint.one_shot = c.oneShot;
    ASSERT_EQ(machine->AddBreakpoint(breakpoint), 1u);

    std::vector<std::uint8_t> passes;
    for (const Stop& stop : Run(6)) {
      EXPECT_EQ(stop.pc, kLoop);
      passes.push_back(stop.b);
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(host.messages.size(), c.messages);
    if (c.oneShot) {
      EXPECT_TRUE(machine->GetBreakpoints().empty());
      EXPECT_EQ(machine->GetBreakpointKindMask(), 0u);
      ASSERT_FALSE(host.messages.empty());
      EXPECT_EQ(host.messages.front().text, "Breakpoint #1 (one-shot)");
    } else {
      ASSERT_EQ(machine->GetBreakpoints().size(), 1u);
      EXPECT_EQ(machine->GetBreakpoints()[0].hit_count, c.hits);
    }
  }
}

// The list takes 500 breakpoints; the 500th is checked like the first, and a
// 501st is refused.
TEST_F(SpecZ80BreakpointsTest, FiveHundredBreakpointsAndNoMore) {
  for (std::uint16_t i = 0; i < 499; ++i) {
    ASSERT_EQ(machine->AddBreakpoint(debugtest::MakeBreakpoint(Type::op_read, static_cast<std::uint16_t>(0xC000 + i))),
              i + 1u);
  }
  ASSERT_EQ(machine->AddBreakpoint(debugtest::MakeBreakpoint(Type::mem_write, 0xA001)), 500u);
  EXPECT_EQ(machine->AddBreakpoint(debugtest::MakeBreakpoint(Type::mem_write, 0xA001)), 0u);
  const std::vector<Stop> stops = Run(1);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], (Stop{kLoadSeven, kStore, 0}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Breakpoint #500"});

  // Without breakpoints the same frames run through.
  machine->DeleteAllBreakpoints();
  EXPECT_TRUE(Run(3).empty());
}

}  // namespace
