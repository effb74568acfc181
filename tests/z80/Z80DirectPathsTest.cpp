// The core's direct memory paths and plain timing against the virtual hooks,
// and stepping with ExecuteInstruction alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "EventLoggingZ80.h"
#include "ZexHarness.h"
#include "support/TestData.h"

namespace {

std::vector<unsigned> Registers(const glimz80::Z80& z) {
  return {z.af,    z.bc,    z.de,    z.hl, z.ix,       z.iy,  z.sp,  z.pc, z.wz, z.afAlt,
          z.bcAlt, z.deAlt, z.hlAlt, z.i,  z.GetR(),   z.iff1, z.im, z.tStates, z.lastFetchEnd,
          static_cast<unsigned>(z.instructionCount)};
}

// Flat memory with every block direct and plain but the block at 0x8000,
// which starts out direct or hooked; a port write flips that block, as a
// paging write from a port hook does. Started wholly on the hooks, with no
// mask set (the CPU Execute runs on the road that calls them first), the
// port write turns every block direct and plain instead.
class PagingZ80 final : public glimz80::Z80 {
 public:
  enum class Start { direct, blockHooked, allHooked };
  explicit PagingZ80(Start start) {
    instructionHook = 0;
    for (std::size_t block = 0; block < pages_.size(); ++block) pages_[block] = memory.data() + block * 0x400;
    directReadPages = pages_.data();
    directWritePages = pages_.data();
    directReadBlocks = directFetchBlocks = directWriteBlocks = ~std::uint64_t{0};
    plainMemoryBlocks = plainInternalBlocks = ~std::uint64_t{0};
    if (start == Start::allHooked) flippedBlocks_ = ~std::uint64_t{0};
    if (start != Start::direct) Flip();
  }

  std::array<std::uint8_t, 0x10000> memory{};
  int hookedReads = 0;
  int hookedWrites = 0;

 private:
  std::uint64_t flippedBlocks_ = std::uint64_t{1} << 32;
  std::array<std::uint8_t*, 64> pages_{};

  void Flip() {
    directReadBlocks ^= flippedBlocks_;
    directWriteBlocks ^= flippedBlocks_;
    if (flippedBlocks_ == ~std::uint64_t{0}) {
      directFetchBlocks = ~directFetchBlocks;
      plainMemoryBlocks = ~plainMemoryBlocks;
      plainInternalBlocks = ~plainInternalBlocks;
    }
  }
  std::uint8_t ReadMemory(std::uint16_t address) override {
    ++hookedReads;
    return memory[address];
  }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override {
    ++hookedWrites;
    memory[address] = value;
  }
  std::uint8_t ReadPort(std::uint16_t) override {
    tStates += 4;
    return 0xFF;
  }
  void WritePort(std::uint16_t, std::uint8_t) override {
    tStates += 4;
    Flip();
    RefreshFastBlocks();
  }
};

// The exerciser's first groups through the hooks, through direct paths on
// every block and on a mix of direct and hooked blocks: every run must end in
// the same state, and a direct block must never reach a hook.
TEST(Z80DirectPaths, RunAsTheHooksDo) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/z80/zex/zexdoc.com");
  const auto program = testsupport::ReadAll(path);
  constexpr std::uint32_t kTStates = 30'000'000;

  auto hooked = std::make_unique<glimtest::ZexHarness>(0);
  ASSERT_TRUE(hooked->Load(program));
  hooked->Execute(kTStates);
  ASSERT_GT(hooked->hookedCycles, 0u);

  struct Case {
    const char* name;
    std::uint64_t directBlocks;
  };
  const Case cases[] = {
      {"every block", ~std::uint64_t{0}},
      {"alternate blocks", 0x5555'5555'5555'5555},
      {"the program's blocks hooked", ~std::uint64_t{0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto direct = std::make_unique<glimtest::ZexHarness>(c.directBlocks);
    ASSERT_TRUE(direct->Load(program));
    direct->Execute(kTStates);
    EXPECT_EQ(Registers(*direct), Registers(*hooked));
    EXPECT_TRUE(direct->memory == hooked->memory);
    EXPECT_EQ(direct->output, hooked->output);
    if (c.directBlocks == ~std::uint64_t{0}) EXPECT_EQ(direct->hookedCycles, 0u);
    else EXPECT_GT(direct->hookedCycles, 0u);
  }
  EXPECT_FALSE(hooked->output.empty());
}

// A repeating block instruction stepped by ExecuteInstruction alone, with no
// Execute call before it, takes bits 5 and 3 of F from the high byte of its
// own address, as it does under Execute.
TEST(Z80DirectPaths, ExecuteInstructionAloneRepeatsBlockInstructionsExactly) {
  struct Case {
    std::uint16_t origin;
    std::vector<std::uint8_t> code;
  };
  const Case cases[] = {
      {0x2800, {0xED, 0xB0}},        // LDIR: 0x28 has bits 5 and 3 set
      {0x0800, {0xED, 0xB8}},        // LDDR: bit 3 only
      {0x27FF, {0xDD, 0xED, 0xB0}},  // a prefix before ED: the page of the ED byte counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto make = [&c] {
      auto cpu = std::make_unique<glimtest::EventLoggingZ80>();
      cpu->logging = false;
      for (std::size_t n = 0; n < c.code.size(); ++n) cpu->memory[c.origin + n] = c.code[n];
      cpu->pc = c.origin;
      cpu->bc = 3;
      cpu->hl = 0xC000;
      cpu->de = 0xD000;
      return cpu;
    };
    auto stepped = make();
    auto executed = make();
    const std::uint16_t edAddress = static_cast<std::uint16_t>(c.origin + c.code.size() - 2);
    stepped->ExecuteInstruction();
    if (c.code.size() == 3) stepped->ExecuteInstruction();
    executed->Execute(1);
    EXPECT_EQ(stepped->pc, edAddress);
    EXPECT_EQ(stepped->af & 0x28, (edAddress >> 8) & 0x28);
    EXPECT_EQ(Registers(*stepped), Registers(*executed));
  }
}

// A block switched between the direct path and the hooks in the middle of a
// run (the subclass refreshing the fast masks, as paging does) takes its new
// road from the next cycle on: of two reads and two writes around the switch,
// exactly one of each reaches the hooks, the one on the hooked side. A CPU
// that starts wholly on the hooks sends every cycle before the switch to
// them (the reads of the first three instructions' bytes too) and none
// after it.
TEST(Z80DirectPaths, ABlockSwitchedDuringARunTakesItsNewRoad) {
  const std::vector<std::uint8_t> program{
      0x3A, 0x00, 0x80,  // LD A,(0x8000)
      0x32, 0x01, 0x80,  // LD (0x8001),A
      0xD3, 0xFE,        // OUT (0xFE),A: the block at 0x8000 flips
      0x3A, 0x00, 0x80,  // LD A,(0x8000)
      0x32, 0x02, 0x80,  // LD (0x8002),A
      0x76,              // HALT
  };
  struct Case {
    const char* name;
    PagingZ80::Start start;
    int hookedReads;
  };
  const Case cases[] = {
      {"direct first", PagingZ80::Start::direct, 1},
      {"hooked first", PagingZ80::Start::blockHooked, 1},
      {"all on the hooks first", PagingZ80::Start::allHooked, 4 + 3 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagingZ80 cpu(c.start);
    std::copy(program.begin(), program.end(), cpu.memory.begin());
    cpu.memory[0x8000] = 0x5A;
    cpu.Execute(13 + 13 + 11 + 13 + 13);
    EXPECT_EQ(cpu.pc, 0x000E);
    EXPECT_EQ(cpu.tStates, 13u + 13 + 11 + 13 + 13);
    EXPECT_EQ(cpu.hookedReads, c.hookedReads);
    EXPECT_EQ(cpu.hookedWrites, 1);
    EXPECT_EQ(cpu.memory[0x8001], 0x5A);
    EXPECT_EQ(cpu.memory[0x8002], 0x5A);
  }
}

}  // namespace

// A CPU that runs quiet steps in one go against one that takes them singly,
// from the same start: INT following R or not, interrupts on or off, R's
// count, and the budgets of successive Execute calls.
struct QuietRunCase {
  std::uint8_t followsR;
  std::uint8_t iff;
  std::uint8_t r;
  std::vector<std::uint32_t> budgets;
};

// Starts at `pc` in interrupt mode 1 with the stack at 0xF000.
void Start(glimz80::Z80& cpu, const QuietRunCase& c, std::uint16_t pc) {
  cpu.pc = pc;
  cpu.sp = 0xF000;
  cpu.im = 1;
  cpu.iff1 = cpu.iff2 = c.iff;
  cpu.r = c.r;
  cpu.intFollowsR = c.followsR;
}

void ExpectSameRuns(glimz80::Z80& fast, glimz80::Z80& single, const std::vector<std::uint32_t>& budgets) {
  for (const std::uint32_t budget : budgets) {
    EXPECT_EQ(fast.Execute(budget), single.Execute(budget));
    EXPECT_EQ(Registers(fast), Registers(single));
    EXPECT_EQ(fast.intLine, single.intLine);
    EXPECT_EQ(fast.halted, single.halted);
    EXPECT_EQ(fast.rCountdown, single.rCountdown);
    EXPECT_EQ(fast.lastPC, single.lastPC);
    EXPECT_EQ(fast.affectedflags, single.affectedflags);
  }
}

// Flat memory whose upper half answers opcode fetches through the trap, as
// a display does: a byte with bit 6 clear is noted with the T-state its
// fetch ends at and runs as a NOP; any other runs as itself. With runs on,
// the CPU is offered NOP runs in one call as well.
class TrapZ80 final : public glimz80::Z80 {
 public:
  explicit TrapZ80(bool runs) : runs_(runs) {
    instructionHook = 0;
    for (std::size_t block = 0; block < pages_.size(); ++block) pages_[block] = memory.data() + block * 0x400;
    directReadPages = pages_.data();
    directWritePages = pages_.data();
    directReadBlocks = directWriteBlocks = ~std::uint64_t{0};
    directFetchBlocks = 0xFFFF'FFFF;
    trapFetchBlocks = 0xFFFF'FFFF'0000'0000;
    plainMemoryBlocks = plainInternalBlocks = ~std::uint64_t{0};
  }

  std::array<std::uint8_t, 0x10000> memory{};
  std::vector<std::pair<std::uint16_t, std::uint32_t>> drawn;
  int runCalls = 0;

 private:
  bool runs_;
  std::array<std::uint8_t*, 64> pages_{};

  std::uint8_t FetchTrap(std::uint16_t address) override {
    const std::uint8_t byte = memory[address];
    if ((byte & 0x40) != 0) return byte;
    drawn.emplace_back(address, tStates);
    return 0;
  }
  std::uint32_t FetchTrapNops(std::uint16_t address, std::uint32_t limit) override {
    if (!runs_) return 0;
    ++runCalls;
    std::uint32_t count = 0;
    for (; count < limit; ++count) {
      const auto fetched = static_cast<std::uint16_t>(address + count);
      if (fetched < 0x8000 || (memory[fetched] & 0x40) != 0) break;
      drawn.emplace_back(fetched, tStates + 4 * (count + 1));
    }
    return count;
  }
  std::uint8_t ReadMemory(std::uint16_t address) override { return memory[address]; }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override { memory[address] = value; }
  std::uint8_t ReadPort(std::uint16_t) override {
    tStates += 4;
    return 0xFF;
  }
  void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }
};

// Runs of trapped NOPs taken in one call leave the registers, the INT line
// that follows R and every noted fetch as single trapped steps do. The
// program is a display line: characters with one instruction among them,
// then a HALT that the interrupt (IM 1) ends by starting the line again.
TEST(Z80DirectPaths, TrappedNopRunsActAsSingleSteps) {
  const QuietRunCase cases[] = {
      {0, 0, 0x00, {1, 7, 50, 1000}},
      {1, 0, 0x30, {90, 3, 2000}},
      {1, 1, 0x00, {1, 2, 3, 4, 5, 600, 5000}},
      {1, 1, 0x3C, {4, 9, 4000}},  // R's bit 6 turns within the line
      {1, 1, 0x50, {41, 3000}},
      {1, 1, 0x7E, {5000}},
  };
  for (const QuietRunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "followsR " << int{c.followsR} << " iff " << int{c.iff} << " r "
                                    << int{c.r});
    const auto make = [&c](bool runs) {
      auto cpu = std::make_unique<TrapZ80>(runs);
      for (std::uint16_t n = 0; n < 30; ++n) cpu->memory[0x8000 + n] = 0x01;
      cpu->memory[0x800A] = 0x40;  // LD B,B among the characters
      cpu->memory[0x801E] = 0x76;  // HALT ends the line
      const std::uint8_t routine[] = {0xE1, 0xFB, 0xC3, 0x00, 0x80};  // POP HL; EI; JP 0x8000
      std::copy(std::begin(routine), std::end(routine), cpu->memory.begin() + 0x0038);
      Start(*cpu, c, 0x8000);
      return cpu;
    };
    auto runs = make(true);
    auto steps = make(false);
    ExpectSameRuns(*runs, *steps, c.budgets);
    EXPECT_EQ(runs->drawn, steps->drawn);
    EXPECT_GT(runs->runCalls, 0);
    EXPECT_GE(steps->drawn.size(), 29u);
  }
}

// A halted CPU runs its idle cycles in one go while nothing else needs the
// step loop; it must leave every register, R's count and the INT line that
// follows R exactly as single steps do (a CPU with the instruction hook on
// takes one step at a time). The program halts in a loop whose interrupt
// routine (IM 1) enables interrupts and returns, so runs with interrupts on
// wake, run the routine and halt again.
TEST(Z80DirectPaths, HaltedCyclesRunInOneGoAsSingleSteps) {
  const QuietRunCase cases[] = {
      {0, 0, 0x00, {1, 4, 5, 1000}},
      {0, 1, 0x7F, {3, 700, 9}},
      {1, 0, 0x10, {192, 4, 2000, 1}},  // the first run ends where bit 6 of R turns
      {1, 1, 0x00, {1, 2, 3, 4, 5, 600}},
      {1, 1, 0x3F, {4, 4, 4, 900}},
      {1, 1, 0x40, {257, 3000}},
      {1, 1, 0x7F, {1, 1, 8, 2500}},
      {1, 1, 0xC1, {5000}},
  };
  for (const QuietRunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "followsR " << int{c.followsR} << " iff " << int{c.iff} << " r "
                                    << int{c.r});
    const auto make = [&c](std::uint8_t hook) {
      auto cpu = std::make_unique<PagingZ80>(PagingZ80::Start::direct);
      const std::uint8_t loop[] = {0x76, 0x18, 0xFD};  // HALT; JR back to it
      std::copy(std::begin(loop), std::end(loop), cpu->memory.begin() + 0x9000);
      cpu->memory[0x0038] = 0xFB;  // EI
      cpu->memory[0x0039] = 0xC9;  // RET
      Start(*cpu, c, 0x9000);
      cpu->instructionHook = hook;
      return cpu;
    };
    auto batched = make(0);
    auto stepped = make(1);
    ExpectSameRuns(*batched, *stepped, c.budgets);
    EXPECT_TRUE(batched->memory == stepped->memory);
    // With interrupts on, INT following R woke the CPU: the routine ran and
    // left the address after the HALT on the stack.
    if (c.followsR != 0 && c.iff != 0) {
      EXPECT_EQ(stepped->memory[0xEFFE], 0x01);
    }
  }
}

// An armed R countdown ends a run at the same boundary, in the same state,
// whether the CPU takes its steps on the quiet road (a halted CPU's idle
// cycles and runs of trapped NOPs in one go) or one at a time: counts that
// end inside the instructions, inside a prefixed one, on the HALT and among
// the idle cycles, over budgets that split the runs.
TEST(Z80DirectPaths, RCountdownStopsBatchedStepsWhereSingleStepsStop) {
  struct Case {
    QuietRunCase run;
    std::int32_t countdown;
  };
  const Case cases[] = {
      {{0, 0, 0x00, {1000}}, 1},   {{0, 0, 0x00, {1000}}, 3},        {{0, 0, 0x00, {5, 1000}}, 7},
      {{0, 0, 0x00, {1000}}, 8},   {{0, 1, 0x7F, {30, 9, 1000}}, 50}, {{1, 1, 0x10, {100, 6000}}, 300},
      {{1, 0, 0x30, {3, 2000}}, 40},
  };
  const auto expectSameStops = [](glimz80::Z80& batched, glimz80::Z80& single,
                                  const std::vector<std::uint32_t>& budgets) {
    bool stopped = false;
    for (const std::uint32_t budget : budgets) {
      ExpectSameRuns(batched, single, {budget});
      EXPECT_EQ(batched.state, single.state);
      EXPECT_EQ(batched.rCountdownEnabled, single.rCountdownEnabled);
      stopped = stopped || single.state == glimz80::Z80::ExecutionState::r_countdown_zero;
    }
    EXPECT_TRUE(stopped);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "followsR " << int{c.run.followsR} << " iff " << int{c.run.iff} << " r "
                                    << int{c.run.r} << " countdown " << c.countdown);
    {
      SCOPED_TRACE("halted");
      const auto make = [&c](std::uint8_t hook) {
        auto cpu = std::make_unique<PagingZ80>(PagingZ80::Start::direct);
        // LD A,1; INC A; INC IX; RLC A; HALT; JR back to the HALT: fetches
        // 1, 2, 4 and 6 end the instructions, 7 the HALT.
        const std::uint8_t program[] = {0x3E, 0x01, 0x3C, 0xDD, 0x23, 0xCB, 0x07, 0x76, 0x18, 0xFD};
        std::copy(std::begin(program), std::end(program), cpu->memory.begin() + 0x9000);
        cpu->memory[0x0038] = 0xFB;  // EI
        cpu->memory[0x0039] = 0xC9;  // RET
        Start(*cpu, c.run, 0x9000);
        cpu->instructionHook = hook;
        cpu->rCountdown = c.countdown;
        cpu->rCountdownEnabled = 1;
        return cpu;
      };
      auto batched = make(0);
      auto stepped = make(1);
      expectSameStops(*batched, *stepped, c.run.budgets);
    }
    {
      SCOPED_TRACE("trapped");
      const auto make = [&c](bool runs) {
        auto cpu = std::make_unique<TrapZ80>(runs);
        for (std::uint16_t n = 0; n < 400; ++n) cpu->memory[0x8000 + n] = 0x01;
        cpu->memory[0x8190] = 0x76;  // HALT
        Start(*cpu, c.run, 0x8000);
        cpu->rCountdown = c.countdown;
        cpu->rCountdownEnabled = 1;
        return cpu;
      };
      auto runs = make(true);
      auto steps = make(false);
      expectSameStops(*runs, *steps, c.run.budgets);
      EXPECT_EQ(runs->drawn, steps->drawn);
    }
  }
}
