#pragma once
// The Z80 of the Spectrum family: every bus cycle of the core goes to the
// machine, which adds the ULA's contention, reads and writes through the page
// tables and answers the ports.
#include <cstdint>

#include "z80/Z80.h"

class Speccy;

class SpecZ80 final : public glimz80::Z80 {
 public:
  explicit SpecZ80(Speccy& machine) : machine_(machine) {}

  // True on the 16K to +2, whose ULA also stretches internal and I/O cycles
  // that put a contended address on the bus; false on the +2A and +3, where
  // only memory cycles are contended and port cycles never are.
  bool contendsInternalCycles = true;

 private:
  void AddTStates(std::uint32_t count, std::uint16_t address) override;
  void AddInternalTStates(std::uint32_t count, std::uint16_t address) override;
  void OnInterruptAccepted() override;
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;

  Speccy& machine_;
};
