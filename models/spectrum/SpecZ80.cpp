// The Spectrum's bus: contention of memory, internal and I/O cycles, memory
// through the page tables, the devices' memory-bus hooks, the ULA's ports and
// the floating bus.
//
// The ULA holds the CPU's clock while it fetches display bytes and the CPU
// puts an address of contended memory (or, on the 16K to +2, an I/O address
// whose high byte lies there) on the bus. The delay depends only on the frame
// T-state, so it is one table look-up: SpecZ80::GetContention.
#include "models/spectrum/SpecZ80.h"

#include "machine/SnapshotReaderLink.h"

#include "models/spectrum/Speccy.h"
#include "models/spectrum/SpeccySystemVariables.h"

SpecZ80::SpecZ80(Speccy& machine) : machine_(machine) {
  instructionHook = 0;
  busLatch = &machine_.contendedBusLatch_;
}

namespace {

using Type = MachineBreakpointType;

constexpr std::uint32_t kInterruptKinds = ToBits(Type::int_taken) | ToBits(Type::int_retriggered);

// 1 KiB block masks: the ROM area, and the writes Speccy::WriteMemory looks
// at (display memory and ERR_NR in 0x4000-0x5FFF, a display page paged in at
// 0xC000-0xDAFF).
constexpr std::uint64_t kROMAreaBlocks = 0xFFFF;
constexpr std::uint64_t kWatchedWriteBlocks = (std::uint64_t{0xFF} << 16) | (std::uint64_t{0x7F} << 48);

}  // namespace

void SpecZ80::UpdateDirectPaths() {
  directReadPages = machine_.GetReadPages();
  directWritePages = machine_.GetWritePages();
  std::uint64_t contended = 0;
  for (std::size_t block = 0; block < contendedBlocks_.size(); ++block) {
    if (contendedBlocks_[block]) contended |= std::uint64_t{0xFF} << (block * 8);
  }
  // Every memory and internal cycle is either plain or contended by the
  // table, so the core never calls AddTStates or AddInternalTStates. The +2A
  // and +3 contend no internal cycles.
  plainMemoryBlocks = ~contended;
  contendedMemoryBlocks = contended;
  plainInternalBlocks = contendsInternalCycles ? ~contended : ~std::uint64_t{0};
  contendedInternalBlocks = contendsInternalCycles ? contended : 0;
  // Bytes read or written on contended memory stay on the contended bus.
  latchBlocks = contended;
  // Reads of the ROM area go past the devices that watch them: the blocks
  // holding an address watched on every read whole, those holding only
  // watched opcode fetches for those fetches alone.
  const PeripheralBusHooks& hooks = machine_.GetBusHooks();
  std::uint64_t reads = ~std::uint64_t{0};
  std::uint64_t fetchWatched = 0;
  if (hooks.GetMask() & Speccy::kROMAreaReadHooks) {
    reads &= ~hooks.GetWatchedReadBlocks();
    fetchWatched = hooks.GetWatchedFetchBlocks();
  }
  if (breakpointKinds_ & ToBits(Type::mem_read)) reads = fetchWatched = 0;
  directReadBlocks = reads;
  directFetchBlocks = reads & ~fetchWatched;
  watchedFetchBlocks = fetchWatched;
  watchedFetches = hooks.GetWatchedFetches();
  // Writes to the ROM area are offered to the devices. Those to a display
  // file that stays in place are direct too, the core following the beam
  // for them with the ULA's runs and the screen image; while the host's
  // canvas is off they are plain writes.
  const glimz80::Z80::BeamRun* runs = machine_.ula_.GetBeamRuns();
  const bool hasImage = machine_.screen_.pixels.size() == Canvas::kPixelBytes;
  const bool drawn = runs != nullptr && hasImage && machine_.canvasEnabled_;
  const std::uint64_t beam = drawn ? machine_.cpuFollowedDisplayBlocks_ : 0;
  const std::uint64_t plainDisplay = machine_.canvasEnabled_ ? 0 : machine_.cpuFollowedDisplayBlocks_;
  std::uint64_t writes = ~(kROMAreaBlocks | kWatchedWriteBlocks) | beam | plainDisplay;
  if (breakpointKinds_ & ToBits(Type::mem_write)) writes = 0;
  directWriteBlocks = writes;
  beamWriteBlocks = beam & writes;
  beamRuns = runs;
  beamCopy = hasImage ? machine_.screen_.pixels.data() : nullptr;
  RefreshFastBlocks();
}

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
  // A recording that plays supplies every byte the program reads.
  SnapshotReaderLink* recording = machine_.GetPlayingRecording();
  const std::uint8_t value = recording != nullptr ? recording->ReadPort(port) : machine_.ReadPort(port);
  tStates += 1;
  machine_.RecordPortRead(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_read), port, value);
  return value;
}

// A write takes effect one T-state (plus any contention of the first) after
// the cycle began. A write only the ULA decodes (most of them: the border
// and the speaker) goes to it directly, with the T-state kept in a local.
void SpecZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  machine_.RecordPortWrite(port, value);
  std::uint32_t t = tStates;
  if (contendsInternalCycles) t += GetContention(port);
  t += 1;
  tStates = t;
  if (machine_.IsULAOnlyPortWrite(port)) [[likely]] {
    machine_.WriteULAPort(port, value, t);
    tStates = machine_.AfterIOContention(port, t) + 1;
  } else {
    machine_.WritePort(port, value);
    machine_.ApplyIOContention(port);
    tStates += 1;
  }
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_write), port, value);
}

// The devices' own rules decide what a hook does: a paging interface pages
// itself in before the cycle reads its byte, a Currah unit takes the address
// as a port.
std::uint8_t Speccy::ReadROMArea(std::uint16_t address) {
  const PeripheralBusHooks& hooks = GetBusHooks();
  const bool opcodeFetch = cpu_.notM1 == 0;
  for (MachinePeripheral* device : hooks.Get(BusHook::rom_area_before_read)) {
    device->BeforeROMAreaRead(address, opcodeFetch);
  }
  std::uint8_t value = ReadLatched(address);
  for (MachinePeripheral* device : hooks.Get(BusHook::rom_area_after_read)) {
    device->AfterROMAreaRead(address, opcodeFetch, value);
  }
  return value;
}

void Speccy::WriteROMArea(std::uint16_t address, std::uint8_t value) {
  for (MachinePeripheral* device : GetBusHooks().Get(BusHook::rom_area_write)) device->WriteROMArea(address, value);
}

void Speccy::WriteMemory(std::uint16_t address, std::uint8_t value) {
  if (address < 0x4000) {
    // Writes to ROM go nowhere, but devices on the memory bus may decode them.
    if (GetBusHooks().GetMask() & ToBit(BusHook::rom_area_write)) [[unlikely]] WriteROMArea(address, value);
  } else {
    if (address == spectrum::sysvars::kERR_NR) {
      // ERR_NR: remember whose code set the error (the ROM of the running code).
      errNrWriterROM_ = cpu_.lastPC > 255 ? GetBlockROM(cpu_.lastPC >> 10) : ROMPage::zx_48k;
    }
    // Display memory: page 5 at 0x4000, or a display page paged in at 0xC000.
    if (address < 0x5B00 || (address >= 0xC000 && address < 0xDB00)) HasBeamPassedAddress(address, value);
  }
  WriteByte(address, value);
  if (cpu_.IsContendedBlock(address)) contendedBusLatch_ = value;
}

std::uint8_t Speccy::GetFloatingBusValue() const {
  const int fetch = GetULAFetch(cpu_.tStates);
  return fetch < 0 ? 0xFF : static_cast<std::uint8_t>(fetch);
}
