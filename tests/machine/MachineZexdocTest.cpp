// The documented-flags exerciser through the machine's memory map and frame
// loop, for the first frames: the machine must end up exactly where the bare
// core does after the same T-states.
#include <gtest/gtest.h>

#include <memory>

#include "../z80/ZexHarness.h"
#include "MachineTestSupport.h"
#include "foundation/TextFormat.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;

// The machine runs 20 separate frames and the bare core one stretch of the same length, so
// T-states lost or counted twice where one frame meets the next would make the two differ.
TEST(MachineZexdoc, TheFirstFramesEndWhereTheBareCoreDoes) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/z80/zex/zexdoc.com");
  const auto program = testsupport::ReadAll(path);
  constexpr std::uint32_t kFrames = 20;

  FakeHost host;
  TestMachine machine(host, Layout::flat);
  glimtest::CpmBdos bdos;
  // LayOut puts the program into the machine's RAM directly; the program counter, stack pointer
  // and BDOS hook then have to be set by hand before the first frame.
  ASSERT_TRUE(glimtest::CpmBdos::LayOut(machine.RAMBytes(), program));
  machine.cpu().bdos = &bdos;
  machine.cpu().pc = glimtest::CpmBdos::kProgramStart;
  machine.cpu().sp = glimtest::CpmBdos::kMemoryTop;
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
    ASSERT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd) << "frame " << frame;
  }

  auto bare = std::make_unique<glimtest::ZexHarness>();
  ASSERT_TRUE(bare->Load(program));
  bare->Execute(kFrames * kFrameLength);

  const glimz80::Z80& cpu = machine.GetZ80();
  EXPECT_EQ(machine.GetTotalTStates(), bare->tStates);
  EXPECT_EQ(cpu.instructionCount, bare->instructionCount);
  // Gathers the registers into one vector, alternates and internal wz included, so a mismatch
  // prints all the values together.
  const auto registers = [](const glimz80::Z80& z) {
    return std::vector<unsigned>{z.af, z.bc, z.de, z.hl, z.ix, z.iy, z.sp, z.pc, z.wz,
                                 z.afAlt, z.bcAlt, z.deAlt, z.hlAlt, z.i, z.GetR(), z.iff1, z.im};
  };
  EXPECT_EQ(registers(cpu), registers(*bare));
  // Hashes the whole 64K, so a stray write at any address is noticed.
  EXPECT_EQ(machine.GetMemorySHA1(0x0000, 0x10000), utils::SHA1ToHex(memview(bare->memory.data(), 0x10000)));
  // Without this, two empty outputs would compare equal and prove nothing.
  EXPECT_FALSE(bdos.output.empty());
  EXPECT_EQ(bdos.output, bare->output);
}

}  // namespace
