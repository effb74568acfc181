#pragma once
// The Z80 of the Jupiter Ace: no contention, no display fetches. The
// interrupt puts 0x20 on the bus; a port cycle takes four T-states.
#include <cstdint>

#include "z80/Z80.h"

class Jupiter;

class JupiterZ80 final : public glimz80::Z80 {
 public:
  explicit JupiterZ80(Jupiter& machine) : machine_(machine) {}

 private:
  void ReadInterruptDataBus(std::uint8_t& value) override { value = 0x20; }
  void OnInterruptAccepted() override;
  void OnNMIAccepted() override;
  void OnHaltWithInterruptsDisabled(std::uint16_t address) override;
  void OnInstructionStart(std::uint16_t address) override;
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  [[gnu::noinline]] void WriteMemoryWatched(std::uint16_t address, std::uint8_t value);
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;

  Jupiter& machine_;
};
