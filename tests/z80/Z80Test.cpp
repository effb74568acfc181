// The execution loop, interrupt and NMI acceptance, HALT, the EI delay, the R
// register and its countdown, the bus-state fields the hooks see, and the
// instruction effects that the outside single-instruction tests leave out
// (those run in Z80FuseTest.cpp).
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoggingZ80.h"

namespace {

using glimtest::EventLoggingZ80;
using State = glimz80::Z80::ExecutionState;

// A CPU with `code` at `origin`, PC there and everything else at its
// construction values.
std::unique_ptr<EventLoggingZ80> MakeCpu(const std::vector<std::uint8_t>& code, std::uint16_t origin = 0x8000) {
  auto cpu = std::make_unique<EventLoggingZ80>();
  for (std::size_t n = 0; n < code.size(); ++n) cpu->memory[(origin + n) & 0xFFFF] = code[n];
  cpu->pc = origin;
  cpu->sp = 0xC000;
  return cpu;
}

std::uint16_t Word(const EventLoggingZ80& cpu, std::uint16_t address) {
  return static_cast<std::uint16_t>(cpu.memory[address] | (cpu.memory[(address + 1) & 0xFFFF] << 8));
}

TEST(Z80, ZeroBudgetRunsNothing) {
  auto cpu = MakeCpu({0x00});
  EXPECT_EQ(cpu->Execute(0), 0u);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->pc, 0x8000);
  EXPECT_TRUE(cpu->events.empty());
}

TEST(Z80, BudgetOfOneRunsOneWholeInstruction) {
  auto cpu = MakeCpu({0x01, 0x34, 0x12, 0x00});  // LD BC,0x1234; NOP
  EXPECT_EQ(cpu->Execute(1), 10u);
  EXPECT_EQ(cpu->bc, 0x1234);
  EXPECT_EQ(cpu->pc, 0x8003);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->instructionCount, 1u);
}

TEST(Z80, PendingNMIIsTakenAloneIn11TStates) {
  auto cpu = MakeCpu({0x00});
  cpu->iff1 = 1;
  cpu->iff2 = 1;
  cpu->nmiPending = 1;
  EXPECT_EQ(cpu->Execute(1), 11u);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->pc, 0x0066);
  EXPECT_EQ(cpu->wz, 0x0066);
  EXPECT_EQ(cpu->nmiPending, 0);
  EXPECT_EQ(cpu->iff1, 0);
  EXPECT_EQ(cpu->iff2, 1);  // kept for RETN
  EXPECT_EQ(cpu->sp, 0xBFFE);
  EXPECT_EQ(Word(*cpu, 0xBFFE), 0x8000);
  EXPECT_EQ(cpu->r, 1);
  EXPECT_EQ(cpu->instructionCount, 0u);
  const std::vector<std::string> calls = {"nmi_ack:8000", "nmi:0066"};
  EXPECT_EQ(cpu->calls, calls);  // no OnInstructionStart: nothing ran
}

TEST(Z80, WaitLineHeldOnlyAdvancesTime) {
  auto cpu = MakeCpu({0x00});
  cpu->waitLine = 0;
  cpu->tStates = 50;
  cpu->state = State::ddfd_loop;
  cpu->exitRequested = 1;
  EXPECT_EQ(cpu->Execute(100), 100u);
  EXPECT_EQ(cpu->tStates, 150u);
  EXPECT_EQ(cpu->state, State::ddfd_loop);
  EXPECT_EQ(cpu->exitRequested, 1);
  EXPECT_TRUE(cpu->events.empty());
  EXPECT_EQ(cpu->pc, 0x8000);
}

TEST(Z80, CounterRestartsWhenTheBudgetWouldOverflowIt) {
  auto cpu = MakeCpu(std::vector<std::uint8_t>(64, 0x00));
  cpu->tStates = 0xFFFFFFFFu - 15;  // 16 below 2^32
  const std::uint32_t ran = cpu->Execute(32);
  EXPECT_GE(ran, 32u);
  EXPECT_EQ(cpu->tStates, ran);
  EXPECT_EQ(cpu->startTStates, 0u);
  EXPECT_EQ(cpu->state, State::exhausted);
}

TEST(Z80, InstructionCarryingTheCounterPast32BitsEndsTheCall) {
  // The budget fits, but the last instruction (23 T-states) ends beyond 2^32:
  // the call must stop there instead of running on from a wrapped counter.
  auto cpu = MakeCpu({0xDD, 0x34, 0x00, 0xDD, 0x34, 0x00});  // INC (IX+0) twice
  cpu->ix = 0x9000;
  cpu->startLimit = 100;  // a failure stops here rather than running for ages
  cpu->tStates = 0xFFFFFFFFu - 9;
  EXPECT_EQ(cpu->Execute(5), 23u);
  EXPECT_EQ(cpu->tStates, 13u);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->memory[0x9000], 1);
}

TEST(Z80, MemoryFullOfPrefixesStopsAsDdfdLoop) {
  auto cpu = MakeCpu({});
  cpu->memory.fill(0xDD);
  cpu->logging = false;
  EXPECT_EQ(cpu->Execute(10), 4u * 65536u);
  EXPECT_EQ(cpu->state, State::ddfd_loop);
  EXPECT_EQ(cpu->indexMode, 1u);
  EXPECT_EQ(cpu->instructionCount, 65536u);
  // The chain stays pending: the next call continues it without an
  // instruction boundary.
  cpu->logging = true;
  cpu->memory[cpu->pc] = 0x21;  // LD IX,nn after the last DD
  EXPECT_EQ(cpu->Execute(1), 10u);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->indexMode, 0u);
  EXPECT_EQ(cpu->ix, 0xDDDD);
  EXPECT_TRUE(cpu->calls.empty());  // OnInstructionStart only at boundaries
}

TEST(Z80, HaltWaitsForTheInterruptAndResumesAfterIt) {
  auto cpu = MakeCpu({0x76, 0x00});
  cpu->iff1 = cpu->iff2 = 1;
  cpu->im = 1;
  EXPECT_EQ(cpu->Execute(12), 12u);  // HALT, then two halted steps
  EXPECT_EQ(cpu->halted, 1);
  EXPECT_EQ(cpu->pc, 0x8000);
  EXPECT_EQ(cpu->r, 3);
  EXPECT_EQ(cpu->instructionCount, 3u);
  // Halted steps read the next byte with refresh but as no opcode fetch.
  EXPECT_EQ(cpu->cycleKinds, "FfMrMr");
  EXPECT_EQ(cpu->events.back(), "   12 MR 8001 00");
  const std::vector<std::string> starts = {"start:8000", "start:8000", "start:8000"};
  EXPECT_EQ(cpu->calls, starts);

  cpu->calls.clear();
  cpu->intLine = 0;
  EXPECT_EQ(cpu->Execute(1), 13u);
  EXPECT_EQ(cpu->halted, 0);
  EXPECT_EQ(cpu->pc, 0x0038);
  EXPECT_EQ(Word(*cpu, cpu->sp), 0x8001);  // the address after the HALT
  cpu->intLine = 1;
  cpu->Execute(1);
  const std::vector<std::string> calls = {"int:0038", "start:0038"};
  EXPECT_EQ(cpu->calls, calls);
}

// A reset in the middle of a prefixed, interrupted program: the control
// state starts over while the general registers keep what the program left.
TEST(Z80, ResetRestartsControlStateAndKeepsGeneralRegisters) {
  // LD BC,0x1234; LD IX,0x5678; EX AF,AF'; EI; IM 2; LD A,0x3E; LD I,A; HALT
  auto cpu = MakeCpu({0x01, 0x34, 0x12, 0xDD, 0x21, 0x78, 0x56, 0x08, 0xFB, 0xED,
                      0x5E, 0x3E, 0x3E, 0xED, 0x47, 0x76});
  cpu->Execute(200);
  ASSERT_EQ(cpu->halted, 1);
  cpu->nmiPending = 1;
  cpu->intLine = 0;
  cpu->indexMode = 1;
  cpu->postei = 1;
  cpu->r7 = 0x80;
  const std::uint16_t afAlt = cpu->afAlt;

  cpu->Reset();
  EXPECT_EQ(cpu->pc, 0);
  EXPECT_EQ(cpu->lastPC, 0);
  EXPECT_EQ(cpu->af, 0xFFFF);
  EXPECT_EQ(cpu->sp, 0xFFFF);
  EXPECT_EQ(cpu->i, 0);
  EXPECT_EQ(cpu->GetR(), 0);
  EXPECT_EQ(cpu->iff1, 0);
  EXPECT_EQ(cpu->iff2, 0);
  EXPECT_EQ(cpu->im, 0);
  EXPECT_EQ(cpu->halted, 0);
  EXPECT_EQ(cpu->nmiPending, 0);
  EXPECT_EQ(cpu->intLine, 1);
  EXPECT_EQ(cpu->indexMode, 0u);
  EXPECT_EQ(cpu->postei, 0);
  EXPECT_EQ(cpu->bc, 0x1234);
  EXPECT_EQ(cpu->ix, 0x5678);
  EXPECT_EQ(cpu->afAlt, afAlt);

  // Nothing left over steers the next step: the byte at 0 runs unprefixed.
  cpu->memory[0] = 0x21;  // LD HL,0x4321
  cpu->memory[1] = 0x21;
  cpu->memory[2] = 0x43;
  EXPECT_EQ(cpu->Execute(1), 10u);
  EXPECT_EQ(cpu->hl, 0x4321);
  EXPECT_EQ(cpu->ix, 0x5678);
  EXPECT_EQ(cpu->pc, 3);
}

TEST(Z80, HaltWithInterruptsDisabledIsReported) {
  auto cpu = MakeCpu({0xFD, 0x76});
  cpu->Execute(1);
  EXPECT_EQ(cpu->halted, 1);
  EXPECT_EQ(cpu->pc, 0x8001);  // on the 0x76 byte, after the prefix
  const std::vector<std::string> calls = {"start:8000", "halt_di:8001"};
  EXPECT_EQ(cpu->calls, calls);
}

TEST(Z80, NMIWhileHaltedPushesTheAddressAfterTheHalt) {
  auto cpu = MakeCpu({0x76});
  cpu->Execute(8);
  cpu->nmiPending = 1;
  cpu->Execute(1);
  EXPECT_EQ(cpu->halted, 0);
  EXPECT_EQ(cpu->pc, 0x0066);
  EXPECT_EQ(Word(*cpu, cpu->sp), 0x8001);
}

TEST(Z80, InstructionAfterEIRunsBeforeTheInterrupt) {
  // EI; NOP; NOP with INT held low and interrupts disabled at the start.
  auto cpu = MakeCpu({0xFB, 0x00, 0x00});
  cpu->intLine = 0;
  cpu->im = 1;
  cpu->Execute(1);
  EXPECT_EQ(cpu->postei, 1);
  EXPECT_FALSE(cpu->CanAcceptInterrupt());
  cpu->Execute(1);
  EXPECT_EQ(cpu->pc, 0x8002);  // the NOP ran
  cpu->Execute(1);
  EXPECT_EQ(cpu->pc, 0x0038);
  EXPECT_EQ(Word(*cpu, cpu->sp), 0x8002);
  const std::vector<std::string> calls = {"start:8000", "start:8001", "int:0038"};
  EXPECT_EQ(cpu->calls, calls);
}

TEST(Z80, RunOfEIsKeepsInterruptsBlocked) {
  auto cpu = MakeCpu({0xFB, 0xFB, 0xFB, 0x00});
  cpu->intLine = 0;
  cpu->im = 1;
  cpu->Execute(12);
  EXPECT_EQ(cpu->pc, 0x8003);
  cpu->Execute(1);
  EXPECT_EQ(cpu->pc, 0x8004);  // the NOP after the last EI
  cpu->Execute(1);
  EXPECT_EQ(cpu->pc, 0x0038);
}

// Interrupt acceptance in each mode: T-states, cycles and where it lands.
TEST(Z80, InterruptModes) {
  const struct {
    std::uint8_t mode;
    std::uint32_t tStates;
    std::uint16_t pc;
    std::vector<std::string> events;
  } cases[] = {
      // Mode 0 does not execute the bus byte: it acts as mode 1.
      {0, 13, 0x0038, {"    7 MC bfff", "   10 MW bfff 80", "   10 MC bffe", "   13 MW bffe 00"}},
      {1, 13, 0x0038, {"    7 MC bfff", "   10 MW bfff 80", "   10 MC bffe", "   13 MW bffe 00"}},
      // Mode 2 with I = 0xFF and bus byte 0xFF reads the vector across the
      // top of memory, from 0xFFFF and 0x0000.
      {2, 19, 0x1234,
       {"    7 MC bfff", "   10 MW bfff 80", "   10 MC bffe", "   13 MW bffe 00", "   13 MC ffff",
        "   16 MR ffff 34", "   16 MC 0000", "   19 MR 0000 12"}},
      // Only reachable by writing `im` directly: no push, no time, PC kept.
      {3, 0, 0x8000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto cpu = MakeCpu({0x00});
    cpu->memory[0xFFFF] = 0x34;
    cpu->memory[0x0000] = 0x12;
    cpu->im = c.mode;
    cpu->i = 0xFF;
    cpu->iff1 = cpu->iff2 = 1;
    cpu->intLine = 0;
    cpu->affectedflags = 1;
    EXPECT_TRUE(cpu->AcceptInterrupt());
    EXPECT_EQ(cpu->tStates, c.tStates);
    EXPECT_EQ(cpu->pc, c.pc);
    EXPECT_EQ(cpu->wz, c.pc);
    EXPECT_EQ(cpu->events, c.events);
    EXPECT_EQ(cpu->iff1 + cpu->iff2, 0);
    EXPECT_EQ(cpu->affectedflags, 0);
    EXPECT_EQ(cpu->r, 1);
    EXPECT_EQ(cpu->calls.back(), "int:" + std::string(c.mode == 2 ? "1234" : c.mode == 3 ? "8000" : "0038"));
  }
}

TEST(Z80, InterruptBusByteComesFromTheSubclass) {
  auto cpu = MakeCpu({0x00});
  cpu->im = 2;
  cpu->i = 0x40;
  cpu->interruptBusByte = 0x21;  // odd: all eight bits are used
  cpu->memory[0x4021] = 0xCD;
  cpu->memory[0x4022] = 0xAB;
  cpu->iff1 = 1;
  cpu->intLine = 0;
  cpu->Execute(1);
  EXPECT_EQ(cpu->dataBus, 0x21);
  EXPECT_EQ(cpu->pc, 0xABCD);
}

TEST(Z80, InterruptConditions) {
  const struct {
    const char* name;
    std::function<void(EventLoggingZ80&)> setup;
    bool accepted;
  } cases[] = {
      {"enabled", [](EventLoggingZ80&) {}, true},
      {"INT high", [](EventLoggingZ80& c) { c.intLine = 1; }, false},
      {"iff1 clear", [](EventLoggingZ80& c) { c.iff1 = 0; }, false},
      {"iff1 not exactly 1", [](EventLoggingZ80& c) { c.iff1 = 2; }, false},
      {"after EI", [](EventLoggingZ80& c) { c.postei = 1; }, false},
      {"inside a prefix chain", [](EventLoggingZ80& c) { c.indexMode = 2; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = MakeCpu({0x00});
    cpu->im = 1;
    cpu->iff1 = 1;
    cpu->intLine = 0;
    c.setup(*cpu);
    EXPECT_EQ(cpu->CanAcceptInterrupt(), c.accepted);
    EXPECT_EQ(cpu->AcceptInterrupt(), c.accepted);
    EXPECT_EQ(cpu->pc, c.accepted ? 0x0038 : 0x8000);
  }
}

// With intFollowsR the INT line is bit 6 of R as it stood when the last
// instruction began (low while the bit is 0), sampled after that instruction;
// prefix fetches within the instruction do not move it.
TEST(Z80, INTFollowsBit6OfRAtTheInstructionStart) {
  const struct {
    const char* name;
    std::uint8_t follows;
    std::uint8_t r;
    std::uint8_t intLine;
    std::vector<std::uint8_t> code;
    int returnAddress;  // -1: no interrupt within the run
  } cases[] = {
      // 0x3F at the start of LD IX,nn; its two fetches carry R to 0x41.
      {"bit 6 clear at the start of a prefixed instruction", 1, 0x3F, 1, {0xDD, 0x21, 0x34, 0x12, 0x00}, 0x8004},
      {"bit 6 set throughout", 1, 0x40, 1, {0x00, 0x00, 0x00}, -1},
      // The first NOP starts at 0x7F, the second at 0x00 (bit 7 is not counted).
      {"bit 6 clears after the first instruction", 1, 0x7F, 1, {0x00, 0x00, 0x00}, 0x8002},
      {"off: the line stays as the machine set it", 0, 0x40, 0, {0x00, 0x00, 0x00}, 0x8000},
      {"off: a high line is never raised by R", 0, 0x00, 1, {0x00, 0x00, 0x00}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = MakeCpu(c.code);
    cpu->im = 1;
    cpu->iff1 = cpu->iff2 = 1;
    cpu->intFollowsR = c.follows;
    cpu->r = c.r;
    cpu->intLine = c.intLine;
    cpu->startLimit = static_cast<long>(c.code.size());  // stop at the code's end
    cpu->Execute(1000);
    const bool interrupted = std::find_if(cpu->calls.begin(), cpu->calls.end(), [](const std::string& call) {
                               return call.rfind("int:", 0) == 0;
                             }) != cpu->calls.end();
    EXPECT_EQ(interrupted, c.returnAddress >= 0);
    if (c.returnAddress >= 0) {
      EXPECT_EQ(Word(*cpu, 0xBFFE), c.returnAddress);
    }
  }
}

TEST(Z80, NMIWaitsForThePrefixedInstructionToComplete) {
  // The NMI arrives right after the DD byte of LD IX,0x1234 was fetched.
  auto cpu = MakeCpu({0xDD, 0x21, 0x34, 0x12}, 0x7FFF);
  cpu->pc = 0x8000;
  cpu->indexMode = 1;
  cpu->nmiPending = 1;
  EXPECT_FALSE(cpu->CanAcceptNMI());
  EXPECT_EQ(cpu->Execute(1), 10u);
  EXPECT_EQ(cpu->ix, 0x1234);
  EXPECT_EQ(cpu->nmiPending, 1);
  EXPECT_TRUE(cpu->CanAcceptNMI());
  cpu->Execute(1);
  EXPECT_EQ(cpu->pc, 0x0066);
  EXPECT_EQ(Word(*cpu, cpu->sp), 0x8003);
}

TEST(Z80, InterruptRightAfterLdAIClearsParity) {
  for (const std::uint8_t second : {0x57, 0x5F}) {  // LD A,I; LD A,R
    SCOPED_TRACE(static_cast<int>(second));
    auto cpu = MakeCpu({0xED, second, 0x00});
    cpu->iff1 = cpu->iff2 = 1;
    cpu->im = 1;
    cpu->Execute(1);
    EXPECT_EQ(cpu->af & 0x04, 0x04);  // P/V = iff2
    cpu->intLine = 0;
    cpu->Execute(1);
    EXPECT_EQ(cpu->pc, 0x0038);
    EXPECT_EQ(cpu->af & 0x04, 0);
  }
  // After any other instruction the interrupt leaves F alone.
  auto cpu = MakeCpu({0x37});  // SCF
  cpu->af = 0x00FF;
  cpu->iff1 = 1;
  cpu->im = 1;
  cpu->Execute(1);
  const std::uint16_t af = cpu->af;
  cpu->intLine = 0;
  cpu->Execute(1);
  EXPECT_EQ(cpu->af, af);
}

TEST(Z80, ExitRequestFromInstructionStartStopsBeforeTheInstruction) {
  auto cpu = MakeCpu({0x00, 0x3C, 0x00});  // NOP; INC A; NOP
  cpu->af = 0x0000;
  cpu->stopAt = 0x8001;
  EXPECT_EQ(cpu->Execute(100), 4u);
  EXPECT_EQ(cpu->state, State::exit_requested);
  EXPECT_EQ(cpu->pc, 0x8001);
  EXPECT_EQ(cpu->af >> 8, 0);  // INC A did not run
}

TEST(Z80, ExitRequestSetBeforeTheCallIsCleared) {
  auto cpu = MakeCpu({0x00, 0x00});
  cpu->exitRequested = 1;
  cpu->stopBreakpointId = 7;
  EXPECT_EQ(cpu->Execute(8), 8u);
  EXPECT_EQ(cpu->state, State::exhausted);
  EXPECT_EQ(cpu->stopBreakpointId, 0u);
}

TEST(Z80, RCountdownStopsAfterThatManyFetches) {
  auto cpu = MakeCpu(std::vector<std::uint8_t>(16, 0x00));
  cpu->rCountdown = 3;
  cpu->rCountdownEnabled = 1;
  EXPECT_EQ(cpu->Execute(1000), 12u);
  EXPECT_EQ(cpu->state, State::r_countdown_zero);
  EXPECT_EQ(cpu->rCountdown, 0);
  EXPECT_EQ(cpu->rCountdownEnabled, 0);
  EXPECT_EQ(cpu->pc, 0x8003);
}

TEST(Z80, RCountdownCountsEveryFetchButNotTheIndexedCBOperand) {
  // DD CB d op fetches DD and CB as opcodes (two), d and op as data.
  auto cpu = MakeCpu({0xDD, 0xCB, 0x05, 0x00, 0xED, 0x44});
  cpu->ix = 0x6000;
  cpu->rCountdown = 100;
  cpu->Execute(1);
  EXPECT_EQ(cpu->rCountdown, 98);
  EXPECT_EQ(cpu->r, 2);
  cpu->Execute(1);
  EXPECT_EQ(cpu->rCountdown, 96);
  // Interrupts and NMIs move R but not the countdown.
  cpu->nmiPending = 1;
  cpu->Execute(1);
  EXPECT_EQ(cpu->rCountdown, 96);
  EXPECT_EQ(cpu->r, 5);
}

TEST(Z80, RefreshCounterKeepsBit7AsWritten) {
  // LD A,R with r at 0x7E and bit 7 stored as 1: the instruction's two
  // fetches move r to 0x80 first, and R reads 0x80.
  auto cpu = MakeCpu({0xED, 0x5F});
  cpu->r = 0x7E;
  cpu->r7 = 0x80;
  cpu->Execute(1);
  EXPECT_EQ(cpu->af >> 8, 0x80);
  // LD R,A stores all eight bits; the counter wraps as a whole byte.
  cpu = MakeCpu({0xED, 0x4F, 0x00, 0x00});
  cpu->af = 0xFF00;
  cpu->Execute(1);
  EXPECT_EQ(cpu->r, 0xFF);
  EXPECT_EQ(cpu->r7, 0x80);
  cpu->Execute(1);
  EXPECT_EQ(cpu->r, 0x00);
  EXPECT_EQ(cpu->GetR(), 0x80);
}

TEST(Z80, BusStateFieldsDuringEachKindOfCycle) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> code;
    const char* kinds;
  } cases[] = {
      {"NOP", {0x00}, "Ff"},
      {"LD A,(HL)", {0x7E}, "FfMr"},
      {"LD (HL),A", {0x77}, "FfMw"},
      {"INC BC", {0x03}, "FfI"},
      {"JR NZ not taken: the offset's cycle has no memory request", {0x20, 0x05}, "FfX"},
      {"JR taken", {0x18, 0x05}, "FfMrI"},
      {"CB second fetch is not an M1", {0xCB, 0x00}, "FfMr"},
      {"ED second fetch", {0xED, 0x44}, "FfMr"},
      {"DD CB operands are memory reads", {0xDD, 0xCB, 0x01, 0x06}, "FfFfMrMrIMrXMw"},
      {"OUT (n),A", {0xD3, 0xFE}, "FfMro"},
      {"IN A,(C)", {0xED, 0x78}, "FfMri"},
      {"PUSH BC", {0xC5}, "FfXMwMw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = MakeCpu(c.code);
    cpu->af = 0xFF00 | 0x40;  // Z set
    cpu->hl = 0x9000;
    cpu->Execute(1);
    EXPECT_EQ(cpu->cycleKinds, c.kinds);
    EXPECT_EQ(cpu->notM1, 1);
    EXPECT_EQ(cpu->noMreq, 1);
  }
}

// One instruction run from 0x8000 from the registers set here (and any
// case-specific setup), then checked.
struct InstructionCase {
  const char* name;
  std::vector<std::uint8_t> code;
  std::function<void(EventLoggingZ80&)> setup;  // may be empty
  std::uint32_t tStates;
  std::function<void(const EventLoggingZ80&)> check;
};

void RunInstructionCases(const std::vector<InstructionCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = MakeCpu(c.code);
    cpu->af = 0x0000;
    cpu->bc = 0x0101;
    cpu->de = 0x0303;
    cpu->hl = 0x9000;
    cpu->ix = 0x9000;
    cpu->iy = 0x0101;
    cpu->memory[0x9002] = 0x5A;
    if (c.setup) c.setup(*cpu);
    EXPECT_EQ(cpu->Execute(1), c.tStates);
    EXPECT_EQ(cpu->indexMode, 0u);
    c.check(*cpu);
  }
}

TEST(Z80, IndexPrefixes) {
  RunInstructionCases({
      {"DD DD 21: both prefixes cost 4", {0xDD, 0xDD, 0x21, 0x34, 0x12}, {}, 18,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.ix, 0x1234); }},
      {"FD DD 21: the last prefix wins", {0xFD, 0xDD, 0x21, 0x34, 0x12}, {}, 18,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.ix, 0x1234);
         EXPECT_EQ(c.iy, 0x0101);
       }},
      {"DD 66: H from (IX+d), not IXH", {0xDD, 0x66, 0x02}, {}, 19,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.hl, 0x5A00);
         EXPECT_EQ(c.ix, 0x9000);
       }},
      {"DD 26: IXH", {0xDD, 0x26, 0x77}, {}, 11, [](const EventLoggingZ80& c) { EXPECT_EQ(c.ix, 0x7700); }},
      {"DD EB exchanges the real DE and HL", {0xDD, 0xEB}, {}, 8,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.de, 0x9000);
         EXPECT_EQ(c.hl, 0x0303);
         EXPECT_EQ(c.ix, 0x9000);
       }},
      {"DD 34 80: the displacement is signed", {0xDD, 0x34, 0x80}, {}, 23,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x8F80], 0x01);
         EXPECT_EQ(c.wz, 0x8F80);
       }},
      {"DD 00: a prefix without HL form only costs its own time", {0xDD, 0x00}, {}, 8,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.pc, 0x8002); }},
      {"DD ED 44: ED drops the prefix", {0xDD, 0xED, 0x44}, {}, 12,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.af >> 8, 0x00);  // NEG of 0
         EXPECT_EQ(c.indexMode, 0u);
       }},
      {"DD ED 00: undefined ED reports the ED byte's address", {0xDD, 0xED, 0x00}, {}, 12,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.calls.back(), "unknown_ed:800100"); }},
      {"DD E9: JP (IX)", {0xDD, 0xE9}, {}, 8, [](const EventLoggingZ80& c) { EXPECT_EQ(c.pc, 0x9000); }},
      {"FD 09: ADD IY,BC", {0xFD, 0x09}, {}, 15, [](const EventLoggingZ80& c) { EXPECT_EQ(c.iy, 0x0202); }},
      {"DD 29: ADD IX,IX", {0xDD, 0x29}, {}, 15, [](const EventLoggingZ80& c) { EXPECT_EQ(c.ix, 0x2000); }},
      {"DD 36 d n", {0xDD, 0x36, 0xFF, 0x99}, {}, 19,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x8FFF], 0x99);
         EXPECT_EQ(c.wz, 0x8FFF);
       }},
  });
}

TEST(Z80, ScfAndCcfTakeBits5And3FromTheLastFlagWrite) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> code;  // ends with SCF or CCF
    std::uint8_t a;
    std::uint8_t f;
    std::uint8_t expectedF;
  } cases[] = {
      // CP 0x20 with A=0 writes F=A3 (bit 5 from the operand): SCF after it
      // takes bits 5 and 3 from A alone, so they clear.
      {"SCF after an instruction that wrote F: from A", {0xFE, 0x20, 0x37}, 0x00, 0x00, 0x81},
      // AND 0: A=0 and F written (Z, H, P/V): bits from A alone -> clear.
      {"SCF after AND 0", {0xE6, 0x00, 0x37}, 0xFF, 0x28, 0x45},
      // LD A,B does not write F: bits from F OR A, F still has 0x28.
      {"SCF after LD A,B: from F OR A", {0x78, 0x37}, 0x00, 0x28, 0x29},
      {"SCF after SET 0,A: RES/SET do not write F", {0xCB, 0xC7, 0x37}, 0x00, 0x28, 0x29},
      {"SCF after POP AF-like no-write: NOP", {0x00, 0x37}, 0x00, 0x08, 0x09},
      // A DD prefix step ends with affectedflags 0, so even right after CP
      // the prefixed SCF takes F OR A.
      {"DD SCF after CP", {0xFE, 0x20, 0xDD, 0x37}, 0x00, 0x00, 0xA1},
      // CCF: H := old C, C inverted.
      {"CCF after CP", {0xFE, 0x20, 0x3F}, 0x00, 0x00, 0x90},
      {"CCF after LD A,B", {0x78, 0x3F}, 0x00, 0x29, 0x38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = MakeCpu(c.code);
    cpu->af = static_cast<std::uint16_t>(c.a << 8 | c.f);
    cpu->bc = 0x0000;
    cpu->stopAt = static_cast<int>(0x8000 + c.code.size());
    cpu->Execute(1000);
    EXPECT_EQ(cpu->pc, cpu->stopAt);
    EXPECT_EQ(cpu->af & 0xFF, c.expectedF);
  }
}

// Effects the outside single-instruction tests leave out or that matter for
// contention: cycle lists of not-taken branches, MEMPTR, flag corner cases,
// the undocumented forms and the hooks.
TEST(Z80, InstructionEdgeCases) {
  RunInstructionCases({
      {"JR NZ,e not taken: 3 T-states on the offset, no read", {0x20, 0x10},
       [](EventLoggingZ80& c) { c.af = 0x0040; }, 7,
       [](const EventLoggingZ80& c) {
         const std::vector<std::string> events = {"    0 MC 8000", "    4 MR 8000 20", "    4 MC 8001"};
         EXPECT_EQ(c.events, events);
         EXPECT_EQ(c.pc, 0x8002);
         EXPECT_EQ(c.wz, 0xFFFF);
       }},
      {"DJNZ with B=1 falls through in 8", {0x10, 0x10}, [](EventLoggingZ80& c) { c.bc = 0x0100; }, 8,
       [](const EventLoggingZ80& c) {
         const std::vector<std::string> events = {"    0 MC 8000", "    4 MR 8000 10", "    4 MC 0001",
                                                  "    5 MC 8001"};
         EXPECT_EQ(c.events, events);
         EXPECT_EQ(c.bc, 0x0000);
       }},
      {"CALL NZ,nn not taken sets MEMPTR", {0xC4, 0x34, 0x12}, [](EventLoggingZ80& c) { c.af = 0x0040; }, 10,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.wz, 0x1234);
         EXPECT_EQ(c.sp, 0xC000);
         EXPECT_EQ(c.pc, 0x8003);
       }},
      {"LD (0x12FF),A: MEMPTR wraps in its low byte", {0x32, 0xFF, 0x12}, [](EventLoggingZ80& c) { c.af = 0x3400; },
       13, [](const EventLoggingZ80& c) { EXPECT_EQ(c.wz, 0x3400); }},
      {"EX (SP),HL at SP=0xFFFF wraps", {0xE3},
       [](EventLoggingZ80& c) {
         c.sp = 0xFFFF;
         c.hl = 0xABCD;
         c.memory[0xFFFF] = 0x11;
         c.memory[0x0000] = 0x22;
       },
       19,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.hl, 0x2211);
         EXPECT_EQ(c.wz, 0x2211);
         EXPECT_EQ(c.memory[0xFFFF], 0xCD);
         EXPECT_EQ(c.memory[0x0000], 0xAB);
       }},
      {"DAA of 0x9A", {0x27}, [](EventLoggingZ80& c) { c.af = 0x9A00; }, 4,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.af, 0x0055); }},
      {"CB 36: SLL (HL) of 0x80", {0xCB, 0x36}, [](EventLoggingZ80& c) { c.memory[0x9000] = 0x80; }, 15,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x9000], 0x01);
         EXPECT_EQ(c.af & 0x01, 0x01);
       }},
      {"BIT 7,(HL): bits 5 and 3 from MEMPTR, which stays", {0xCB, 0x7E},
       [](EventLoggingZ80& c) {
         c.memory[0x9000] = 0x80;
         c.wz = 0x2800;
       },
       12,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.af & 0xFF, 0x80 | 0x20 | 0x10 | 0x08);
         EXPECT_EQ(c.wz, 0x2800);
       }},
      {"DD CB 05 00: RLC (IX+5),B", {0xDD, 0xCB, 0x05, 0x00},
       [](EventLoggingZ80& c) {
         c.ix = 0x6000;
         c.memory[0x6005] = 0x81;
       },
       23,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x6005], 0x03);
         EXPECT_EQ(c.bc >> 8, 0x03);
         EXPECT_EQ(c.wz, 0x6005);
         EXPECT_EQ(c.r, 2);
         EXPECT_EQ(c.cbDisplacement, 5);
       }},
      {"DD CB 05 40: BIT 0,(IX+5) whatever the register field", {0xDD, 0xCB, 0x05, 0x40},
       [](EventLoggingZ80& c) {
         c.ix = 0x6000;
         c.memory[0x6005] = 0xFE;
       },
       20,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.af & 0xFF, 0x40 | 0x20 | 0x10 | 0x04);  // Z, P/V, H; 5 from 0x60
         EXPECT_EQ(c.bc, 0x0101);
       }},
      {"FD CB d C6: SET 0,(IY+d) only", {0xFD, 0xCB, 0xFE, 0xC6}, [](EventLoggingZ80& c) { c.iy = 0x6000; }, 23,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x5FFE], 0x01);
         EXPECT_EQ(c.af, 0x0000);
       }},
      {"FD CB d C7: SET 0,(IY+d) and A", {0xFD, 0xCB, 0xFE, 0xC7}, [](EventLoggingZ80& c) { c.iy = 0x6000; }, 23,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0x5FFE], 0x01);
         EXPECT_EQ(c.af, 0x0100);
       }},
      {"ED 70: IN (C) sets flags only", {0xED, 0x70}, [](EventLoggingZ80& c) { c.bc = 0x00FE; }, 12,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.af, 0x0044);  // Z and P/V from the byte 0x00
         EXPECT_EQ(c.bc, 0x00FE);
         EXPECT_EQ(c.wz, 0x00FF);
       }},
      {"ED 4C is NEG", {0xED, 0x4C}, [](EventLoggingZ80& c) { c.af = 0x0100; }, 8,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.af >> 8, 0xFF); }},
      {"ED 6E is IM 0", {0xED, 0x6E}, [](EventLoggingZ80& c) { c.im = 2; }, 8,
       [](const EventLoggingZ80& c) { EXPECT_EQ(c.im, 0); }},
      {"ED 75 is RETN without OnRETI", {0xED, 0x75},
       [](EventLoggingZ80& c) {
         c.iff2 = 1;
         c.memory[0xC000] = 0x34;
         c.memory[0xC001] = 0x12;
       },
       14,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.pc, 0x1234);
         EXPECT_EQ(c.iff1, 1);
         EXPECT_EQ(c.calls.back(), "start:8000");
       }},
      {"ED 4D is RETI and reports the new PC", {0xED, 0x4D},
       [](EventLoggingZ80& c) {
         c.memory[0xC000] = 0x34;
         c.memory[0xC001] = 0x12;
       },
       14, [](const EventLoggingZ80& c) { EXPECT_EQ(c.calls.back(), "reti:1234"); }},
      {"ED 77 and ED 7F are undefined", {0xED, 0x7F}, [](EventLoggingZ80&) {}, 8,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.calls.back(), "unknown_ed:80007f");
         EXPECT_EQ(c.af, 0x0000);
         EXPECT_EQ(c.r, 2);
       }},
      {"LDIR with BC=1 copies one byte", {0xED, 0xB0},
       [](EventLoggingZ80& c) {
         c.bc = 0x0001;
         c.de = 0xA000;
         c.memory[0x9000] = 0x0A;
         c.af = 0x1000;
       },
       16,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.memory[0xA000], 0x0A);
         EXPECT_EQ(c.pc, 0x8002);
         EXPECT_EQ(c.af & 0xFF, 0x08 | 0x20);  // A+byte = 0x1A: bit 3, and bit 1 as bit 5
       }},
      {"LDIR with BC=2 repeats", {0xED, 0xB0},
       [](EventLoggingZ80& c) {
         c.bc = 0x0002;
         c.de = 0xA000;
         c.af = 0x0000;
       },
       21,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.pc, 0x8000);
         EXPECT_EQ(c.wz, 0x8001);
         EXPECT_EQ(c.af & 0xFF, 0x04);  // P/V; bits 5 and 3 from PCH = 0x80
         EXPECT_EQ(c.events.back(), "   20 MC a000");
       }},
      {"CPIR stops on a match with BC left", {0xED, 0xB1},
       [](EventLoggingZ80& c) {
         c.af = 0x5A00;
         c.bc = 0x0005;
         c.memory[0x9000] = 0x5A;
       },
       16,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.pc, 0x8002);
         EXPECT_EQ(c.bc, 0x0004);
         EXPECT_EQ(c.af & 0x44, 0x44);
       }},
      {"INIR with B=1 runs once", {0xED, 0xB2}, [](EventLoggingZ80& c) { c.bc = 0x0110; }, 16,
       [](const EventLoggingZ80& c) {
         EXPECT_EQ(c.bc, 0x0010);
         EXPECT_EQ(c.af & 0x40, 0x40);
         EXPECT_EQ(c.pc, 0x8002);
         EXPECT_EQ(c.memory[0x9000], 0x01);
         EXPECT_EQ(c.lastBlockIOByte, 0x01);
       }},
      {"OTIR decrements B before the output", {0xED, 0xB3}, [](EventLoggingZ80& c) { c.bc = 0x0310; }, 21,
       [](const EventLoggingZ80& c) {
         EXPECT_NE(std::find(c.events.begin(), c.events.end(), "   13 PW 0210 00"), c.events.end());
         EXPECT_EQ(c.wz, 0x8001);
       }},
  });
}

}  // namespace
