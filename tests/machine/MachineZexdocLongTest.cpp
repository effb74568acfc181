// The whole documented-flags exerciser through the machine's memory map and
// frame loop, beside the bare core: both must print the same report (every
// group "OK") after the same number of T-states and instructions. Release
// build only, under the long label.
#include <gtest/gtest.h>

#include <memory>

#include "../z80/ZexHarness.h"
#include "MachineTestSupport.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;

TEST(MachineZexdocLong, EveryGroupPassesAsOnTheBareCore) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/z80/zex/zexdoc.com");
  const auto program = testsupport::ReadAll(path);

  FakeHost host;
  TestMachine machine(host, Layout::flat);
  glimtest::CpmBdos bdos;
  bdos.echo = true;
  ASSERT_TRUE(glimtest::CpmBdos::LayOut(machine.RAMBytes(), program));
  machine.cpu().bdos = &bdos;
  machine.cpu().pc = glimtest::CpmBdos::kProgramStart;
  machine.cpu().sp = glimtest::CpmBdos::kMemoryTop;
  // About 46 billion T-states: 700,000 frames.
  constexpr std::uint64_t kFrameLimit = 1'000'000;
  std::uint64_t frames = 0;
  Machine::FrameStop result = Machine::FrameStop::frameEnd;
  while (result == Machine::FrameStop::frameEnd && frames < kFrameLimit) {
    result = machine.RunFrame();
    ++frames;
  }
  ASSERT_TRUE(machine.cpu().finished) << "the exerciser did not return to CP/M";
  EXPECT_EQ(bdos.output.find("ERROR"), std::string::npos) << bdos.output;
  std::size_t passed = 0;
  for (std::size_t at = bdos.output.find("OK"); at != std::string::npos; at = bdos.output.find("OK", at + 2)) {
    ++passed;
  }
  EXPECT_EQ(passed, 67u) << bdos.output;

  auto bare = std::make_unique<glimtest::ZexHarness>();
  ASSERT_TRUE(bare->Load(program));
  // The bare core counts in 32 bits: run it in slices and add them up.
  std::uint64_t bareTStates = 0;
  while (!bare->finished) {
    bare->tStates = 0;
    bareTStates += bare->Execute(1'000'000'000);
  }
  EXPECT_EQ(bdos.output, bare->output);
  EXPECT_EQ(machine.GetTotalTStates(), bareTStates);
  EXPECT_EQ(machine.GetZ80().instructionCount, bare->instructionCount);
  EXPECT_EQ(frames, machine.GetTotalTStates() / kFrameLength + 1);
}

}  // namespace
