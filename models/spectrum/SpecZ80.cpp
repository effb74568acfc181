// The Spectrum's bus: contention of memory, internal and I/O cycles, memory
// through the page tables, the ULA's ports and the floating bus.
//
// The ULA holds the CPU's clock while it fetches display bytes and the CPU
// puts an address of contended memory (or, on the 16K to +2, an I/O address
// whose high byte lies there) on the bus. The delay depends only on the frame
// T-state, so it is one table look-up: SpecZ80::GetContention.
#include "models/spectrum/SpecZ80.h"

#include "models/spectrum/Speccy.h"
#include "peripherals/Peripheral.h"

void SpecZ80::AddTStates(std::uint32_t count, std::uint16_t address) {
  // Most cycles are on uncontended addresses: decided by one flag.
  if (!IsContendedBlock(address) || (!contendsInternalCycles && noMreq)) {
    tStates += count;
    return;
  }
  tStates += count + GetContentionAt(tStates);
}

void SpecZ80::AddInternalTStates(std::uint32_t count, std::uint16_t address) {
  if (!IsContendedBlock(address) || (!contendsInternalCycles && noMreq)) {
    tStates += count;
    return;
  }
  // Each internal T-state with a contended address on the bus is stretched
  // on its own.
  for (std::uint32_t i = 0; i < count; ++i) tStates += GetContentionAt(tStates) + 1;
}

namespace {

using Type = MachineBreakpointType;

constexpr std::uint32_t kInterruptKinds = ToBits(Type::int_taken) | ToBits(Type::int_retriggered);

}  // namespace

void SpecZ80::OnInstructionStart(std::uint16_t address) {
  machine_.CheckBreakpointsIfWatched(kInstructionKinds, address, 0);
}

// An interrupt accepted again before the ULA raised the next request (the
// handler re-enabled interrupts while INT was still low) is a re-triggered one.
void SpecZ80::OnInterruptAccepted() {
  if (machine_.GetBreakpointKindMask() & kInterruptKinds) [[unlikely]] {
    const Type kind = machine_.WasInterruptTaken() ? Type::int_retriggered : Type::int_taken;
    if (machine_.GetBreakpointKindMask() & ToBits(kind)) machine_.CheckEventBreakpoints(kind);
  }
  machine_.OnInterruptAccepted();
}

void SpecZ80::OnNMIAccepted() {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::nmi_taken)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::nmi_taken);
  }
}

void SpecZ80::OnHaltWithInterruptsDisabled(std::uint16_t) {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::di_halt)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::di_halt);
  }
}

// ED FB does nothing on a real Z80; programs of multi-level (SLT) snapshots
// execute it to ask the emulator for a level: the level in A, the
// destination address in HL.
void SpecZ80::OnUnknownEDOpcode(std::uint16_t, std::uint8_t opcode) {
  if (opcode == 0xFB) machine_.LoadSLTLevel(hl, static_cast<std::uint8_t>(af >> 8));
}

// The watched paths are calls of their own, so that the unwatched ones stay
// a test and a tail without saving registers.
std::uint8_t SpecZ80::ReadMemory(std::uint16_t address) {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::mem_read)) [[unlikely]] return ReadMemoryWatched(address);
  return machine_.ReadMemory(address);
}

void SpecZ80::WriteMemory(std::uint16_t address, std::uint8_t value) {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::mem_write)) [[unlikely]] return WriteMemoryWatched(address, value);
  machine_.WriteMemory(address, value);
}

// Opcode fetches are op_read's, not data reads; nor is the refresh read of
// the byte after a HALT that the halted CPU repeats every four T-states.
std::uint8_t SpecZ80::ReadMemoryWatched(std::uint16_t address) {
  const std::uint8_t value = machine_.ReadMemory(address);
  if (notM1 != 0 && halted == 0) machine_.CheckBreakpoints(ToBits(Type::mem_read), address, value);
  return value;
}

// The check comes before the byte is stored.
void SpecZ80::WriteMemoryWatched(std::uint16_t address, std::uint8_t value) {
  machine_.CheckBreakpoints(ToBits(Type::mem_write), address, value);
  machine_.WriteMemory(address, value);
}

// An I/O cycle is four T-states. Its first T-state is contended like a memory
// cycle when the port's high byte addresses contended memory; the rest
// follows the ULA's pattern (ApplyIOContention). The ULA samples the data bus
// three T-states in.
std::uint8_t SpecZ80::ReadPort(std::uint16_t port) {
  if (contendsInternalCycles) tStates += GetContention(port);
  tStates += 1;
  machine_.ApplyIOContention(port);
  const std::uint8_t value = machine_.ReadPort(port);
  tStates += 1;
  machine_.RecordPortRead(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_read), port, value);
  return value;
}

// A write takes effect one T-state (plus any contention of the first) after
// the cycle began.
void SpecZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  machine_.RecordPortWrite(port, value);
  if (contendsInternalCycles) tStates += GetContention(port);
  tStates += 1;
  machine_.WritePort(port, value);
  machine_.ApplyIOContention(port);
  tStates += 1;
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_write), port, value);
}

void Speccy::ApplyIOContention(std::uint16_t port) {
  std::uint32_t& t = cpu_.tStates;
  if (!cpu_.contendsInternalCycles) {
    t += 2;
  } else if (port & 1) {
    if (cpu_.IsContendedBlock(port)) {
      // C:1 four times over the cycle; the caller adds the last T-state.
      t += cpu_.GetContentionAt(t) + 1;
      t += cpu_.GetContentionAt(t) + 1;
      t += cpu_.GetContentionAt(t);
    } else {
      t += 2;  // N:4 over the cycle
    }
  } else {
    // The ULA answers even ports: the rest of the cycle is C:3 whatever the
    // high byte (C:1, C:3 or N:1, C:3 over the cycle).
    t += 2 + cpu_.GetContentionAt(t);
  }
}

Peripheral* Speccy::GetDevice(PeripheralType type) const { return static_cast<Peripheral*>(GetPeripheral(type)); }

std::uint8_t Speccy::ReadROMArea(std::uint16_t address) {
  std::uint8_t value = 0xFF;
  if (Peripheral* source = GetDevice(PeripheralType::usource)) source->ReadPort(address, value);
  Peripheral* specMate = GetDevice(PeripheralType::specmate);
  if (address == 0x0066 && specMate) specMate->SetPagingState(1);
  if (cpu_.notM1 == 0) {
    // Opcode fetches: the device's ROM is paged in before the byte is read,
    // so the fetch takes its byte from there.
    Peripheral* interface1 = GetDevice(PeripheralType::zx_if1);
    if (address == 0x0066) {
      if (Peripheral* multiface = GetDevice(PeripheralType::multiface)) multiface->SetPagingState(1);
    }
    if ((address == 0x0008 || address == 0x1708) && interface1) interface1->SetPagingState(1);
    value = ReadLatched(address);
    if (address == 0x0700 && interface1) interface1->SetPagingState(0);
  } else {
    value = ReadLatched(address);
  }
  if (Peripheral* speech = GetDevice(PeripheralType::uspeech)) speech->ReadPort(address, value);
  if (address == 0x006D && specMate) specMate->SetPagingState(0);
  return value;
}

void Speccy::WriteMemory(std::uint16_t address, std::uint8_t value) {
  if (address < 0x4000) {
    // Writes to ROM go nowhere, but the Currah units decode them as ports.
    if (Peripheral* speech = GetDevice(PeripheralType::uspeech)) speech->WritePort(address, value);
    if (Peripheral* source = GetDevice(PeripheralType::usource)) source->WritePort(address, value);
  } else {
    if (address == 0x5C3A) {
      // ERR_NR: remember whose code set the error (the ROM of the running code).
      errNrWriterROM_ = cpu_.lastPC > 255 ? GetBlockROM(cpu_.lastPC >> 10) : ROMPage::zx_48k;
    }
    // Display memory: page 5 at 0x4000, or a display page paged in at 0xC000.
    if (address < 0x5B00 || (address >= 0xC000 && address < 0xDB00)) HasBeamPassedAddress(address, value);
  }
  WriteByte(address, value);
  if (cpu_.IsContendedBlock(address)) contendedBusLatch_ = value;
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
