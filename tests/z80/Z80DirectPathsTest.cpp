// The core's direct memory paths and plain timing against the virtual hooks,
// and stepping with ExecuteInstruction alone.
#include <gtest/gtest.h>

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

}  // namespace
