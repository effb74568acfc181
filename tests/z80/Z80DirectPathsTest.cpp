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
// paging write from a port hook does.
class PagingZ80 final : public glimz80::Z80 {
 public:
  explicit PagingZ80(bool startDirect) {
    instructionHook = 0;
    for (std::size_t block = 0; block < pages_.size(); ++block) pages_[block] = memory.data() + block * 0x400;
    directReadPages = pages_.data();
    directWritePages = pages_.data();
    directReadBlocks = directFetchBlocks = directWriteBlocks = ~std::uint64_t{0};
    plainMemoryBlocks = plainInternalBlocks = ~std::uint64_t{0};
    if (!startDirect) Flip();
  }

  std::array<std::uint8_t, 0x10000> memory{};
  int hookedReads = 0;
  int hookedWrites = 0;

 private:
  static constexpr std::uint64_t kFlipped = std::uint64_t{1} << 32;
  std::array<std::uint8_t*, 64> pages_{};

  void Flip() {
    directReadBlocks ^= kFlipped;
    directWriteBlocks ^= kFlipped;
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
// exactly one of each reaches the hooks, the one on the hooked side.
TEST(Z80DirectPaths, ABlockSwitchedDuringARunTakesItsNewRoad) {
  const std::vector<std::uint8_t> program{
      0x3A, 0x00, 0x80,  // LD A,(0x8000)
      0x32, 0x01, 0x80,  // LD (0x8001),A
      0xD3, 0xFE,        // OUT (0xFE),A: the block at 0x8000 flips
      0x3A, 0x00, 0x80,  // LD A,(0x8000)
      0x32, 0x02, 0x80,  // LD (0x8002),A
      0x76,              // HALT
  };
  for (const bool startDirect : {true, false}) {
    SCOPED_TRACE(startDirect ? "direct first" : "hooked first");
    PagingZ80 cpu(startDirect);
    std::copy(program.begin(), program.end(), cpu.memory.begin());
    cpu.memory[0x8000] = 0x5A;
    cpu.Execute(13 + 13 + 11 + 13 + 13);
    EXPECT_EQ(cpu.pc, 0x000E);
    EXPECT_EQ(cpu.hookedReads, 1);
    EXPECT_EQ(cpu.hookedWrites, 1);
    EXPECT_EQ(cpu.memory[0x8001], 0x5A);
    EXPECT_EQ(cpu.memory[0x8002], 0x5A);
  }
}

}  // namespace
