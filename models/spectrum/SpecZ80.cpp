// The Spectrum's bus: contention of memory, internal and I/O cycles, memory
// through the page tables, the ULA's ports and the floating bus.
//
// The ULA holds the CPU's clock while it fetches display bytes and the CPU
// puts an address of contended memory (or, on the 16K to +2, an I/O address
// whose high byte lies there) on the bus. The delay depends only on the frame
// T-state, so it is one table look-up: Speccy::GetContention.
#include "models/spectrum/SpecZ80.h"

#include "models/spectrum/Speccy.h"

void SpecZ80::AddTStates(std::uint32_t count, std::uint16_t address) {
  if (!contendsInternalCycles && noMreq) {
    tStates += count;
    return;
  }
  tStates += count + machine_.GetContention(address);
}

void SpecZ80::AddInternalTStates(std::uint32_t count, std::uint16_t address) {
  if ((!contendsInternalCycles && noMreq) || !machine_.IsContendedBlock(address)) {
    tStates += count;
    return;
  }
  // Each internal T-state with a contended address on the bus is stretched
  // on its own.
  for (std::uint32_t i = 0; i < count; ++i) tStates += machine_.GetContention(address) + 1;
}

void SpecZ80::OnInterruptAccepted() { machine_.OnInterruptAccepted(); }

std::uint8_t SpecZ80::ReadMemory(std::uint16_t address) { return machine_.ReadMemory(address); }

void SpecZ80::WriteMemory(std::uint16_t address, std::uint8_t value) { machine_.WriteMemory(address, value); }

// An I/O cycle is four T-states. Its first T-state is contended like a memory
// cycle when the port's high byte addresses contended memory; the rest
// follows the ULA's pattern (ApplyIOContention). The ULA samples the data bus
// three T-states in.
std::uint8_t SpecZ80::ReadPort(std::uint16_t port) {
  if (contendsInternalCycles) tStates += machine_.GetContention(port);
  tStates += 1;
  machine_.ApplyIOContention(port);
  const std::uint8_t value = machine_.ReadPort(port);
  tStates += 1;
  machine_.RecordPortRead(port, value);
  return value;
}

// A write takes effect one T-state (plus any contention of the first) after
// the cycle began.
void SpecZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  machine_.RecordPortWrite(port, value);
  if (contendsInternalCycles) tStates += machine_.GetContention(port);
  tStates += 1;
  machine_.WritePort(port, value);
  machine_.ApplyIOContention(port);
  tStates += 1;
}

void Speccy::ApplyIOContention(std::uint16_t port) {
  std::uint32_t& t = cpu_.tStates;
  if (!cpu_.contendsInternalCycles) {
    t += 2;
  } else if (port & 1) {
    if (contendedBlocks_[port >> 13]) {
      // C:1 four times over the cycle; the caller adds the last T-state.
      t += GetContentionAt(t) + 1;
      t += GetContentionAt(t) + 1;
      t += GetContentionAt(t);
    } else {
      t += 2;  // N:4 over the cycle
    }
  } else {
    // The ULA answers even ports: the rest of the cycle is C:3 whatever the
    // high byte (C:1, C:3 or N:1, C:3 over the cycle).
    t += 2 + GetContentionAt(t);
  }
}

void Speccy::WriteMemory(std::uint16_t address, std::uint8_t value) {
  if (address >= 0x4000) {
    if (address == 0x5C3A) {
      // ERR_NR: remember whose code set the error (the ROM of the running code).
      errNrWriterROM_ = cpu_.lastPC > 255 ? GetBlockROM(cpu_.lastPC >> 10) : ROMPage::zx_48k;
    }
    if (address < 0x5B00) HasBeamPassedAddress(address, value);
  }
  WriteByte(address, value);
  if (contendedBlocks_[address >> 13]) contendedBusLatch_ = value;
}

int Speccy::GetULAFetch(std::uint32_t tState) const {
  const MachineTiming& timing = GetTiming();
  if (tState < timing.firstPixelTState || timing.lineTStates == 0) return -1;
  const std::uint32_t since = tState - timing.firstPixelTState;
  const std::uint32_t line = since / timing.lineTStates;
  const std::uint32_t inLine = since % timing.lineTStates;
  // In each group of 8 T-states the ULA reads bitmap, attribute, bitmap,
  // attribute of two cells, then idles for four.
  if (line >= 192 || inLine > 127 || (inLine & 4)) return -1;
  const std::uint32_t column = (inLine / 8) * 2 + ((inLine >> 1) & 1);
  const std::uint32_t offset =
      (inLine & 1) ? 0x1800 + (line / 8) * 32 + column : Canvas::DisplayRowOffset(line) + column;
  return GetDisplayMemory()[offset];
}

std::uint8_t Speccy::GetFloatingBusValue() const {
  const int fetch = GetULAFetch(cpu_.tStates);
  return fetch < 0 ? 0xFF : static_cast<std::uint8_t>(fetch);
}
