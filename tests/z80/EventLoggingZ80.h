#pragma once
// A Z80 over flat 64 KiB of RAM that writes down every bus cycle in the form
// of the per-cycle event lists of the outside single-instruction tests:
// "MC addr" for each cycle reported through AddTStates (and one per T-state of
// an internal run), "MR/MW addr data" for memory accesses, and a port cycle of
// four T-states with the port contention pattern of a 48K Spectrum ("PC
// port" where the contention would be applied, "PR/PW port data").
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "z80/Z80.h"

namespace glimtest {

class EventLoggingZ80 final : public glimz80::Z80 {
 public:
  EventLoggingZ80() { memory.fill(0); }

  std::array<std::uint8_t, 0x10000> memory{};
  std::vector<std::string> events;
  // Hook calls other than bus cycles, as "name:argument" texts.
  std::vector<std::string> calls;
  // One letter per hook call of a bus cycle, from the core's bus-state
  // fields at that moment. AddTStates: F opcode fetch (notM1 0, noMreq 0), M
  // memory cycle (noMreq 0), X a cycle without memory request. I an internal
  // run (noMreq 1). ReadMemory: f during an opcode fetch (notM1 0), r
  // otherwise; WriteMemory: w; ReadPort: i; WritePort: o. '?' marks a hook called with a bus state it
  // must never see (a memory access without memory request, an internal run
  // with one).
  std::string cycleKinds;
  std::uint8_t interruptBusByte = 0xFF;
  // When set, OnInstructionStart asks for a stop at this address.
  int stopAt = -1;
  // When set, OnInstructionStart asks for a stop once it has been called this
  // many times (a guard against runaway loops in tests).
  long startLimit = -1;
  bool logging = true;

  void Log(const char* type, std::uint16_t address, int data = -1) {
    if (!logging) return;
    char line[40];
    if (data < 0) std::snprintf(line, sizeof line, "%5u %s %04x", tStates, type, address);
    else std::snprintf(line, sizeof line, "%5u %s %04x %02x", tStates, type, address, data);
    events.emplace_back(line);
  }
  void Note(const char* name, unsigned argument) {
    if (!logging) return;
    char line[40];
    std::snprintf(line, sizeof line, "%s:%04x", name, argument);
    calls.emplace_back(line);
  }

 private:
  static bool ContendedPort(std::uint16_t port) { return (port & 0xC000) == 0x4000; }
  // The ULA contends the first T-state of a port cycle whose high byte looks
  // like a contended address, and the last three (as one or three cycles)
  // depending on bit 0 of the port.
  void PortCycleStart(std::uint16_t port) {
    if (ContendedPort(port)) Log("PC", port);
    tStates += 1;
  }
  void PortCycleEnd(std::uint16_t port) {
    if (port & 1) {
      for (int n = 0; n < 3; ++n) {
        if (ContendedPort(port)) Log("PC", port);
        tStates += 1;
      }
    } else {
      Log("PC", port);
      tStates += 3;
    }
  }

  void AddTStates(std::uint32_t count, std::uint16_t address) override {
    if (logging) cycleKinds += notM1 == 0 && noMreq == 0 ? 'F' : noMreq == 0 ? 'M' : 'X';
    Log("MC", address);
    tStates += count;
  }
  void AddInternalTStates(std::uint32_t count, std::uint16_t address) override {
    if (logging) cycleKinds += noMreq == 0 || notM1 == 0 ? '?' : 'I';
    for (std::uint32_t n = 0; n < count; ++n) {
      Log("MC", address);
      tStates += 1;
    }
  }
  void ReadInterruptDataBus(std::uint8_t& value) override { value = interruptBusByte; }
  void OnNMIAcknowledge() override { Note("nmi_ack", pc); }
  void OnInstructionStart(std::uint16_t address) override {
    Note("start", address);
    if (stopAt == address) exitRequested = 1;
    if (startLimit >= 0 && --startLimit < 0) exitRequested = 1;
  }
  void OnInterruptAccepted() override { Note("int", pc); }
  void OnNMIAccepted() override { Note("nmi", pc); }
  void OnUnknownEDOpcode(std::uint16_t address, std::uint8_t opcode) override {
    Note("unknown_ed", static_cast<unsigned>(address << 8 | opcode) & 0xFFFFFFu);
  }
  void OnRETI(std::uint16_t newPC) override { Note("reti", newPC); }
  void OnHaltWithInterruptsDisabled(std::uint16_t address) override { Note("halt_di", address); }
  std::uint8_t ReadMemory(std::uint16_t address) override {
    if (logging) cycleKinds += noMreq != 0 ? '?' : notM1 == 0 ? 'f' : 'r';
    Log("MR", address, memory[address]);
    return memory[address];
  }
  void WriteMemory(std::uint16_t address, std::uint8_t value) override {
    if (logging) cycleKinds += noMreq != 0 || notM1 == 0 ? '?' : 'w';
    Log("MW", address, value);
    memory[address] = value;
  }
  // A port reads as its high byte, as in the outside tests.
  std::uint8_t ReadPort(std::uint16_t port) override {
    if (logging) cycleKinds += noMreq == 0 || notM1 == 0 ? '?' : 'i';
    PortCycleStart(port);
    const auto value = static_cast<std::uint8_t>(port >> 8);
    Log("PR", port, value);
    PortCycleEnd(port);
    return value;
  }
  void WritePort(std::uint16_t port, std::uint8_t value) override {
    if (logging) cycleKinds += noMreq == 0 || notM1 == 0 ? '?' : 'o';
    PortCycleStart(port);
    Log("PW", port, value);
    PortCycleEnd(port);
  }
};

}  // namespace glimtest
