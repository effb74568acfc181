// The core's own contention (a table of waits by T-state, contended block
// masks and a bus latch) against the same contention applied by the hooks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "z80/Z80.h"

namespace {

// 0x4000-0x7FFF is contended, with a wait of 6..0 T-states through each group
// of eight for the first 4000 T-states, as a Spectrum ULA does on a paper line.
class ContendedZ80 final : public glimz80::Z80 {
 public:
  static constexpr std::uint64_t kContended = std::uint64_t{0xFFFF} << 16;

  ContendedZ80(bool coreContention, bool contendInternal) : contendInternal_(contendInternal) {
    for (std::size_t t = 0; t < table_.size(); ++t) table_[t] = static_cast<std::uint8_t>(t % 8 < 7 ? 6 - t % 8 : 0);
    for (std::size_t n = 0; n < 64; ++n) {
      readPages_[n] = memory.data() + n * 0x400;
      writePages_[n] = memory.data() + n * 0x400;
    }
    if (!coreContention) return;
    directReadPages = readPages_.data();
    directWritePages = writePages_.data();
    directReadBlocks = directFetchBlocks = directWriteBlocks = ~std::uint64_t{0};
    contentionTable = table_.data();
    contentionTableSize = static_cast<std::uint32_t>(table_.size());
    plainMemoryBlocks = ~kContended;
    contendedMemoryBlocks = kContended;
    plainInternalBlocks = contendInternal ? ~kContended : ~std::uint64_t{0};
    contendedInternalBlocks = contendInternal ? kContended : 0;
    busLatch = &latch;
    latchBlocks = kContended;
  }

  std::array<std::uint8_t, 0x10000> memory{};
  std::uint8_t latch = 0xFF;

 private:
  static bool Contended(std::uint16_t address) { return (address & 0xC000) == 0x4000; }
  std::uint32_t Wait() const { return tStates < table_.size() ? table_[tStates] : 0; }
  void AddTStates(std::uint32_t count, std::uint16_t address) override {
    if (Contended(address) && (noMreq == 0 || contendInternal_)) tStates += Wait();
    tStates += count;
  }
  void AddInternalTStates(std::uint32_t count, std::uint16_t address) override {
    for (std::uint32_t n = 0; n < count; ++n) tStates += (Contended(address) && contendInternal_ ? Wait() : 0) + 1;
  }
  std::uint8_t ReadMemory(std::uint16_t address) override {
    if (Contended(address)) latch = memory[address];
    return memory[address];
  }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override {
    memory[address] = value;
    if (Contended(address)) latch = value;
  }
  std::uint8_t ReadPort(std::uint16_t) override {
    tStates += 4;
    return 0xFF;
  }
  void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }

  bool contendInternal_;
  std::array<std::uint8_t, 4000> table_{};
  std::array<const std::uint8_t*, 64> readPages_{};
  std::array<std::uint8_t*, 64> writePages_{};
};

// A loop in contended memory at 0x6000 that reads, changes and writes
// contended and uncontended bytes, with internal cycles on contended
// addresses (INC (HL), an indexed operand, JR, PUSH with I in 0x40-0x7F),
// then halts in contended memory.
std::unique_ptr<ContendedZ80> Make(bool coreContention, bool contendInternal) {
  auto cpu = std::make_unique<ContendedZ80>(coreContention, contendInternal);
  const std::vector<std::uint8_t> program{
      0x21, 0x00, 0x40,        // LD HL,0x4000
      0xDD, 0x21, 0x10, 0x80,  // LD IX,0x8010
      0x06, 0x20,              // LD B,32
      0x7E,                    // loop: LD A,(HL)
      0x34,                    // INC (HL)
      0xDD, 0x77, 0x03,        // LD (IX+3),A
      0xDD, 0x34, 0x05,        // INC (IX+5)
      0xC5,                    // PUSH BC
      0xC1,                    // POP BC
      0x23,                    // INC HL
      0x10, 0xF3,              // DJNZ loop
      0x76,                    // HALT
  };
  for (std::size_t n = 0; n < program.size(); ++n) cpu->memory[0x6000 + n] = program[n];
  for (std::size_t n = 0; n < 0x40; ++n) cpu->memory[0x4000 + n] = static_cast<std::uint8_t>(n * 7);
  cpu->pc = 0x6000;
  cpu->sp = 0x7F00;
  cpu->i = 0x40;
  cpu->iff1 = 0;
  return cpu;
}

// Each step of the program takes the same T-states, leaves the same bus latch
// and the same memory whether the hooks or the core apply the contention, on
// a ULA that contends internal cycles and on one that does not.
TEST(Z80Contention, TheCoreContendsAsTheHooksDo) {
  for (const bool contendInternal : {true, false}) {
    SCOPED_TRACE(contendInternal ? "internal cycles contended" : "memory cycles only");
    auto hooked = Make(false, contendInternal);
    auto core = Make(true, contendInternal);
    std::uint32_t waits = 0;
    for (int step = 0; step < 400 && !core->halted; ++step) {
      SCOPED_TRACE(step);
      const std::uint32_t before = core->tStates;
      hooked->ExecuteInstruction();
      core->ExecuteInstruction();
      ASSERT_EQ(core->tStates, hooked->tStates) << "at pc " << core->lastPC;
      ASSERT_EQ(core->pc, hooked->pc);
      ASSERT_EQ(core->latch, hooked->latch);
      waits += core->tStates - before;
    }
    EXPECT_TRUE(core->halted);
    core->ExecuteInstruction();  // a halted cycle in contended memory
    hooked->ExecuteInstruction();
    EXPECT_EQ(core->tStates, hooked->tStates);
    EXPECT_EQ(core->latch, hooked->latch);
    EXPECT_TRUE(core->memory == hooked->memory);
    EXPECT_GT(waits, 0u);
  }
}

// Contention measured against an uncontended run, so a core that skipped the
// table would fail: the same program with every block plain takes fewer
// T-states.
TEST(Z80Contention, ContendedRunsTakeLonger) {
  auto core = Make(true, true);
  auto plain = Make(true, true);
  plain->plainMemoryBlocks = plain->plainInternalBlocks = ~std::uint64_t{0};
  core->Execute(2000);
  plain->Execute(2000);
  EXPECT_LT(core->instructionCount, plain->instructionCount);
}

}  // namespace
