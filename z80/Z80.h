#pragma once
// The instruction-exact NMOS Z80 processor. The core knows no memory, ports or
// contention: it reports every bus cycle through the virtual hooks below (how
// many T-states pass and which address is on the bus) and a machine-specific
// subclass turns them into contention, paged memory, port handlers and
// breakpoint checks. Registers and interrupt state are public fields because
// machine resets, snapshot loaders, the debugger and input-recording playback
// write them directly.
#include <array>
#include <bit>
#include <cstdint>

namespace glimz80 {

class Z80 {
  static_assert(std::endian::native == std::endian::little, "boundaryChecks is read as little-endian bytes");

 public:
  // Why the last Execute returned.
  enum class ExecutionState : std::int32_t {
    running = 0,           // only while Execute runs
    exhausted = 1,         // the T-state budget was used up
    ddfd_loop = 2,         // 65536 consecutive prefix steps
    exit_requested = 3,    // a hook or a breakpoint set exitRequested
    r_countdown_zero = 4,  // the armed R countdown reached zero
  };

  Z80() = default;
  Z80(const Z80&) = delete;
  Z80& operator=(const Z80&) = delete;

  // Virtual operations, in the order subclasses know them by.
  virtual ~Z80();

 protected:
  // One bus cycle of `count` T-states with `address` on the bus, reported
  // before the access itself. An override may add contention; it tells the
  // kind of cycle from noMreq and notM1. The two timing hooks are defined
  // here so that the compiler sees their bodies: where it calls one inline it
  // tests for the base class's own and then only adds, saving a call on
  // every cycle of a subclass that keeps them.
  virtual void AddTStates(std::uint32_t count, std::uint16_t /*address*/) { tStates += count; }
  // A run of `count` internal cycles with `address` held on the bus.
  virtual void AddInternalTStates(std::uint32_t count, std::uint16_t /*address*/) { tStates += count; }
  // Interrupt acknowledge: `value` arrives preset to 0xFF (a floating bus).
  virtual void ReadInterruptDataBus(std::uint8_t& value);
  virtual void OnNMIAcknowledge();
  virtual void OnInstructionStart(std::uint16_t address);
  virtual void OnInterruptAccepted();
  virtual void OnNMIAccepted();
  virtual void OnUnknownEDOpcode(std::uint16_t address, std::uint8_t opcode);
  virtual void OnRETI(std::uint16_t newPC);
  virtual void OnHaltWithInterruptsDisabled(std::uint16_t address);
  virtual std::uint8_t ReadMemory(std::uint16_t address) = 0;
  virtual void WriteMemory(std::uint16_t address, std::uint8_t value) = 0;
  // An opcode fetch (M1) on a block of trapFetchBlocks: the opcode to run,
  // which need not be the byte in memory.
  virtual std::uint8_t FetchTrap(std::uint16_t address);
  // A run of such fetches from `address` on, one a step, while the step loop
  // has nothing else to look at: answers as many as FetchTrap would answer
  // with a NOP, up to `limit`, doing for each what FetchTrap would (the j-th,
  // counting from 0, ends at tStates + 4 x (j + 1); the registers are those
  // before the run). Stops before the first fetch it would answer otherwise,
  // leaving that one to FetchTrap, and returns how many it answered. The
  // core then moves the registers as the NOPs would; 0 (the default) runs
  // every step through FetchTrap.
  virtual std::uint32_t FetchTrapNops(std::uint16_t address, std::uint32_t limit);
  // Port cycles: the override adds the whole I/O cycle's T-states itself.
  virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
  virtual void WritePort(std::uint16_t port, std::uint8_t value) = 0;

 public:
  std::uint64_t stopBreakpointId = 0;
  std::uint16_t af = 0xFFFF;
  std::uint16_t bc = 0xFFFF;
  std::uint16_t de = 0xFFFF;
  std::uint16_t hl = 0xFFFF;
  std::uint16_t ix = 0xFFFF;
  std::uint16_t iy = 0xFFFF;
  std::uint16_t afAlt = 0xFFFF;
  std::uint16_t bcAlt = 0xFFFF;
  std::uint16_t deAlt = 0xFFFF;
  std::uint16_t hlAlt = 0xFFFF;
  std::uint16_t sp = 0xFFFF;
  std::uint16_t wz = 0xFFFF;  // MEMPTR
  std::uint8_t i = 0;
  std::uint8_t r = 0;   // counts as a whole byte; only bits 0-6 belong to R
  std::uint8_t r7 = 0;  // bit 7 of R as last written by LD R,A (0x00 or 0x80)
  std::uint8_t dataBus = 0xFF;
  std::uint16_t pc = 0;
  std::uint8_t iff1 = 0;
  std::uint8_t iff2 = 0;
  std::uint8_t notM1 = 1;
  std::uint8_t waitLine = 1;
  std::uint8_t nmiLine = 1;
  std::uint8_t noMreq = 1;
  std::uint8_t im = 0;
  std::uint8_t postei = 0;
  std::uint8_t affectedflags = 0;  // the previous instruction wrote F ("Q")
  std::uint8_t afterLdAIR = 0;
  std::uint8_t flagsChanged = 0;
  // The lines and switches the step loop must look at before it starts an
  // instruction, packed so that one load tells whether any needs attention:
  // while boundaryChecks equals kQuietBoundary (INT high, every other byte 0)
  // the loop goes straight to the next opcode fetch.
  union {
    struct {
      std::uint8_t intLine;
      std::uint8_t nmiPending;
      std::uint8_t halted;
      std::uint8_t exitRequested;
      std::uint8_t rCountdownEnabled;
      // 0 while OnInstructionStart has nothing to do, so the loop skips the
      // call: a CPU whose hook only matters now and then (the debugger's
      // instruction breakpoints) turns it on when it is needed.
      std::uint8_t instructionHook;
      // 1 on machines whose INT line follows bit 6 of R (the ZX80 and ZX81:
      // the ULA watches A6 of the refresh address). Before each instruction
      // the loop sets intLine from R (low, a request, while bit 6 is 0); the
      // interrupt check after that instruction samples it. Cheaper than doing
      // the same in OnInstructionStart, which would cost a virtual call per
      // instruction.
      std::uint8_t intFollowsR;
      std::uint8_t unusedBoundaryByte;
    };
    // INT high and the instruction hook on, nothing else set.
    std::uint64_t boundaryChecks = 0x0000'0100'0000'0001;
  };
  std::uint32_t indexMode = 0;  // pending prefix: 0 none, 1 DD (IX), 2 FD (IY)
  ExecutionState state = ExecutionState::exhausted;
  std::uint32_t tStates = 0;
  std::uint32_t targetTStates = 0;
  std::uint32_t startTStates = 0;
  std::uint64_t instructionCount = 0;
  std::int32_t rCountdown = 0;
  std::uint16_t lastPC = 0;
  // The T-state at which the last opcode fetch (or halted cycle) ended. The
  // fetch's last two T-states refresh memory, so a step that ends at this
  // T-state had the refresh signal active in its final T-state; the ULAs of
  // some machines answer that with an earlier INT.
  std::uint32_t lastFetchEnd = 0;
  std::int8_t cbDisplacement = 0;
  std::uint8_t lastBlockIOByte = 0;

  // Direct paths a subclass opts into for the bus cycles whose work it knows
  // to be plain, so that they cost no virtual call. Bit n of a block mask
  // stands for the 1 KiB block at n KiB. A read on a block of
  // directReadBlocks (data reads, the byte after CB or ED and the halted
  // CPU's refresh reads) or directFetchBlocks (opcode fetches) takes the byte
  // from directReadPages[n] instead of calling ReadMemory; a write on a block
  // of directWriteBlocks stores it through directWritePages[n] instead of
  // calling WriteMemory. A memory cycle on a block of plainMemoryBlocks, and
  // an internal cycle whose address lies in plainInternalBlocks, takes only
  // its own T-states without calling AddTStates or AddInternalTStates. The
  // pages are 64 pointers to 1 KiB each, kept valid by the subclass for as
  // long as a mask names them; all masks 0 (the default) sends every cycle to
  // the hooks.
  const std::uint8_t* const* directReadPages = nullptr;
  std::uint8_t* const* directWritePages = nullptr;
  std::uint64_t directReadBlocks = 0;
  std::uint64_t directFetchBlocks = 0;
  std::uint64_t directWriteBlocks = 0;
  std::uint64_t plainMemoryBlocks = 0;
  std::uint64_t plainInternalBlocks = 0;
  // Blocks on which the subclass answers opcode fetches (M1, the first byte
  // of a step) itself through FetchTrap, with plain timing: a display that
  // feeds the CPU instructions of its own. None of them may be in
  // directFetchBlocks.
  std::uint64_t trapFetchBlocks = 0;
  // Blocks whose opcode fetches (M1) take the direct road from
  // directReadPages except at the addresses set in watchedFetches (bit a % 64
  // of word a / 64, words for every address of these blocks): a device on
  // the bus decodes those fetches, which go to ReadMemory. None of them may
  // be in directFetchBlocks or trapFetchBlocks. Only those of them with plain
  // timing, not latched, take the direct road; the fetches of the others all
  // go to the hooks.
  std::uint64_t watchedFetchBlocks = 0;
  const std::uint64_t* watchedFetches = nullptr;
  // Contention the core applies itself, so that a machine whose delays
  // depend only on the T-state needs no hook for it. A memory cycle on a
  // block of contendedMemoryBlocks, and an internal cycle whose address lies
  // in contendedInternalBlocks, first waits contentionTable[tStates] T-states
  // (none at or past contentionTableSize); a run of internal cycles waits
  // before each of its T-states. A direct read or write on a block of
  // latchBlocks also leaves its byte in *busLatch (a bus that keeps the last
  // byte it carried). The table and the latch stay valid for as long as a
  // mask names them; the plain masks take precedence.
  const std::uint8_t* contentionTable = nullptr;
  std::uint32_t contentionTableSize = 0;
  std::uint64_t contendedMemoryBlocks = 0;
  std::uint64_t contendedInternalBlocks = 0;
  std::uint8_t* busLatch = nullptr;
  std::uint64_t latchBlocks = 0;
  // A display that shows a copy of its memory, each byte taken as its beam
  // passes it, must see the writes that come before the beam; the core
  // follows the beam itself for the direct writes on blocks of
  // beamWriteBlocks, so that they need no hook. Such a write looks up the
  // 32-byte run of its address within its 16 KiB page,
  // beamRuns[(address >> 5) & 511]: the byte in column c (address & 31) is
  // still to be drawn while tStates, after the write's own T-states, is below
  // drawnFrom + 4 x c. A write before the beam also stores its byte at
  // beamCopy[copyOffset + c], or, on a run without a copy of its own
  // (kNoBeamCopy: an attribute that colours several rows, say), goes to
  // WriteMemory instead of the page once its timing is done. The table (512
  // runs) and the copy stay valid for as long as the mask names blocks.
  static constexpr std::uint32_t kNoBeamCopy = ~std::uint32_t{0};
  struct BeamRun {
    std::uint32_t drawnFrom = 0;
    std::uint32_t copyOffset = kNoBeamCopy;
  };
  std::uint64_t beamWriteBlocks = 0;
  const BeamRun* beamRuns = nullptr;
  std::uint8_t* beamCopy = nullptr;

  // What the RESET input does: PC, I and R cleared, interrupts disabled in
  // mode 0, AF and SP set to 0xFFFF, and any HALT, pending prefix, NMI or EI
  // delay dropped with the INT line released. The other registers keep what
  // they hold.
  void Reset();
  // Works out the fast masks from the block masks above. Execute and
  // ExecuteInstruction do it when they start; a subclass that changes a mask
  // while they run (a paging write from a port hook, say) calls it itself.
  void RefreshFastBlocks() {
    const std::uint64_t plain = plainMemoryBlocks & ~latchBlocks;
    fastFetchBlocks_ = directFetchBlocks & plain;
    fastReadBlocks_ = directReadBlocks & plain;
    fastWriteBlocks_ = directWriteBlocks & plain & ~beamWriteBlocks;
    const std::uint64_t contended = contendedMemoryBlocks & ~plainMemoryBlocks;
    contendedFetchBlocks_ = directFetchBlocks & contended;
    contendedReadBlocks_ = directReadBlocks & contended;
    contendedWriteBlocks_ = directWriteBlocks & contended;
    const std::uint64_t timedByHooks = ~(plainMemoryBlocks | contendedMemoryBlocks);
    hookedFetchBlocks_ = timedByHooks & ~(directFetchBlocks | trapFetchBlocks);
    hookedReadBlocks_ = timedByHooks & ~directReadBlocks;
    hookedWriteBlocks_ = timedByHooks & ~directWriteBlocks;
    plainWatchedFetchBlocks_ = watchedFetchBlocks & plain;
  }
  // Runs instructions until `tStates` reaches its value plus `budget` (the
  // last instruction may overshoot) or a stop reason arises; returns the
  // T-states that passed and leaves the reason in `state`.
  std::uint32_t Execute(std::uint32_t budget);
  // Takes a pending NMI or maskable interrupt when the conditions hold.
  bool AcceptInterrupt();
  bool CanAcceptInterrupt() const {
    return intLine == 0 && iff1 == 1 && indexMode == 0 && postei == 0;
  }
  bool CanAcceptNMI() const { return nmiPending != 0 && indexMode == 0; }
  // Whether the step just run ended in the refresh half of an opcode fetch.
  bool EndedInRefresh() const { return tStates == lastFetchEnd; }
  // One instruction step: a prefix byte, a halted cycle or a whole instruction.
  void ExecuteInstruction();

  // R as software reads it: the counted seven bits with the stored bit 7.
  std::uint8_t GetR() const { return static_cast<std::uint8_t>((r & 0x7F) | r7); }
  // The I and R pair that an internal or refresh cycle puts on the bus.
  std::uint16_t GetIRAddress() const { return static_cast<std::uint16_t>((i << 8) | GetR()); }

 private:
  // The blocks whose cycles take only their own T-states and move the byte
  // straight from or to the page: direct, plain and not latched.
  std::uint64_t fastFetchBlocks_ = 0;
  std::uint64_t fastReadBlocks_ = 0;
  std::uint64_t fastWriteBlocks_ = 0;
  // The blocks whose cycles are direct and contended by the core's table:
  // the general roads take them first, without the hooks' bookkeeping.
  std::uint64_t contendedFetchBlocks_ = 0;
  std::uint64_t contendedReadBlocks_ = 0;
  std::uint64_t contendedWriteBlocks_ = 0;
  // The blocks whose cycles go wholly to the hooks: neither direct nor timed
  // by the core (nor trapped, for fetches). Every block of a subclass that
  // sets no mask; the general roads take them right after the contended ones,
  // with one call of each hook and no further look at the masks.
  std::uint64_t hookedFetchBlocks_ = ~std::uint64_t{0};
  std::uint64_t hookedReadBlocks_ = ~std::uint64_t{0};
  std::uint64_t hookedWriteBlocks_ = ~std::uint64_t{0};
  // The blocks of watchedFetchBlocks with plain timing.
  std::uint64_t plainWatchedFetchBlocks_ = 0;

  // The step loop and the instructions exist twice, once for each road a
  // bus cycle is looked for on first. Road::masks takes the fast blocks
  // inline and every other block through a call of the general roads;
  // Road::hooks, which Execute runs while no block has a direct path or
  // timing of the core's, calls the hooks inline for a block wholly on them
  // and takes any other through the roads of Road::masks. Both roads give
  // every cycle the same treatment, whatever the masks say when it happens:
  // only the cost differs.
  enum class Road { masks, hooks };

  // Whether bit (address / 1024) of a block mask is set.
  [[gnu::always_inline]] static bool InBlocks(std::uint64_t blocks, std::uint16_t address) { return ((blocks >> (address >> 10)) & 1) != 0; }
  // The timing of bus cycles: a block with plain timing adds the cycle's
  // T-states here, a contended one the table's wait as well; any other goes
  // to the subclass's hook. MemoryCycle is a
  // memory read or write (noMreq low), InternalCycle a cycle without memory
  // request reported through AddTStates, InternalCycles a run reported
  // through AddInternalTStates.
  //
  // A hook called for a memory cycle sees noMreq low, and in an opcode fetch
  // (M1) notM1 low too. Nothing but those hooks runs while a cycle lasts, so
  // the lines are lowered only around the hook calls.
  template <bool M1 = false>
  [[gnu::always_inline]] void MemoryCycle(std::uint32_t count, std::uint16_t address) {
    if (InBlocks(plainMemoryBlocks, address)) {
      tStates += count;
    } else if (InBlocks(contendedMemoryBlocks, address)) {
      tStates += Contention() + count;
    } else {
      LowerLines<M1>();
      AddTStates(count, address);
      RaiseLines<M1>();
    }
  }
  template <bool M1>
  [[gnu::always_inline]] void LowerLines() {
    noMreq = 0;
    if constexpr (M1) notM1 = 0;
  }
  template <bool M1>
  [[gnu::always_inline]] void RaiseLines() {
    noMreq = 1;
    if constexpr (M1) notM1 = 1;
  }
  // Whether every internal cycle goes to the hooks.
  [[gnu::always_inline]] bool InternalCyclesOnHooks() const {
    return (plainInternalBlocks | contendedInternalBlocks) == 0;
  }
  template <Road R>
  [[gnu::always_inline]] void InternalCycle(std::uint32_t count, std::uint16_t address) {
    if (R == Road::hooks && InternalCyclesOnHooks()) [[likely]] AddTStates(count, address);
    else if (InBlocks(plainInternalBlocks, address)) tStates += count;
    else if (InBlocks(contendedInternalBlocks, address)) tStates += Contention() + count;
    else InternalCycleThroughHooks(count, address);
  }
  template <Road R>
  [[gnu::always_inline]] void InternalCycles(std::uint32_t count, std::uint16_t address) {
    if (R == Road::hooks && InternalCyclesOnHooks()) [[likely]] AddInternalTStates(count, address);
    else if (InBlocks(plainInternalBlocks, address)) tStates += count;
    else if (InBlocks(contendedInternalBlocks, address)) ContendedInternalCycles(count);
    else InternalCyclesThroughHooks(count, address);
  }
  // The hook calls of internal cycles where they are rare, out of line: the
  // compiler expands an inline call of a hook whose body it sees into a test
  // for the base class's own and that body, which would swell every handler.
  [[gnu::noinline]] void InternalCycleThroughHooks(std::uint32_t count, std::uint16_t address) {
    AddTStates(count, address);
  }
  [[gnu::noinline]] void InternalCyclesThroughHooks(std::uint32_t count, std::uint16_t address) {
    AddInternalTStates(count, address);
  }
  // The wait of a contended cycle starting now.
  std::uint32_t Contention() const { return tStates < contentionTableSize ? contentionTable[tStates] : 0; }
  // Each T-state of a run with a contended address on the bus waits on its own.
  void ContendedInternalCycles(std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) tStates += Contention() + 1;
  }
  // A read straight from the page, leaving the byte on a latched bus.
  [[gnu::always_inline]] std::uint8_t DirectRead(std::uint16_t address) {
    const std::uint8_t value = directReadPages[address >> 10][address & 0x3FF];
    if (InBlocks(latchBlocks, address)) *busLatch = value;
    return value;
  }
  // A memory read straight from the page when `directBlocks` allows it.
  template <bool M1 = false>
  [[gnu::always_inline]] std::uint8_t Read(std::uint64_t directBlocks, std::uint16_t address) {
    if (InBlocks(directBlocks, address)) return DirectRead(address);
    LowerLines<M1>();
    const std::uint8_t value = ReadMemory(address);
    RaiseLines<M1>();
    return value;
  }

  // Bus-cycle primitives. Every instruction is written as a sequence of these.
  // Their fast roads are forced inline: left to its size limits, the compiler
  // keeps ReadByte and WriteByte as calls, which cost a call and a spill of
  // registers on every memory cycle.
  //
  // On Road::masks each takes the fast road when its block is in the
  // matching fast mask (direct, plain and not latched: only the T-states and
  // the byte), and otherwise a general road kept out of line, so that the
  // handlers stay small. On Road::hooks each calls the hooks itself when its
  // block is wholly on them, and otherwise goes on as on Road::masks.
  template <Road R, bool M1>
  [[gnu::always_inline]] std::uint8_t Fetch(std::uint64_t hookedBlocks, std::uint64_t fastBlocks,
                                            std::uint64_t directBlocks) {
    if (R == Road::hooks && InBlocks(hookedBlocks, pc)) [[likely]] return HookedFetch<M1>();
    if (InBlocks(fastBlocks, pc) || (M1 && IsUnwatchedFetch(pc))) [[likely]] return FetchFast();
    return FetchSlow<M1>(directBlocks);
  }
  // An opcode fetch on a block of watchedFetchBlocks with plain timing, at
  // an address no device watches: it takes the fast road too.
  [[gnu::always_inline]] bool IsUnwatchedFetch(std::uint16_t address) const {
    return InBlocks(plainWatchedFetchBlocks_, address) && ((watchedFetches[address >> 6] >> (address & 63)) & 1) == 0;
  }
  // A fetch on a fast block, and one on any other.
  [[gnu::always_inline]] std::uint8_t FetchFast() {
    tStates += 4;
    lastFetchEnd = tStates;
    const std::uint8_t op = directReadPages[pc >> 10][pc & 0x3FF];
    ++pc;
    CountRefresh();
    return op;
  }
  template <bool M1>
  [[gnu::always_inline]] std::uint8_t FetchSlow(std::uint64_t directBlocks) {
    const std::uint8_t op = FetchGeneral<M1>(directBlocks);
    ++pc;
    CountRefresh();
    return op;
  }
  // The general roads take a direct block contended by the table first:
  // without a call left to make, that road saves no registers. A block
  // wholly on the hooks comes next, holding the lines low over both calls
  // (nothing runs between them that could see the lines).
  template <bool M1>
  [[gnu::noinline]] std::uint8_t FetchGeneral(std::uint64_t directBlocks) {
    if (InBlocks(M1 ? contendedFetchBlocks_ : contendedReadBlocks_, pc)) {
      tStates += Contention() + 4;
      lastFetchEnd = tStates;
      return DirectRead(pc);
    }
    if (InBlocks(M1 ? hookedFetchBlocks_ : hookedReadBlocks_, pc)) return FetchThroughHooks<M1>();
    return FetchHooked<M1>(directBlocks);
  }
  // A fetch on a block of hookedFetchBlocks_ (M1) or hookedReadBlocks_: the
  // hooks' cycle alone, and with PC and R moved on.
  template <bool M1>
  [[gnu::always_inline]] std::uint8_t HookedFetch() {
    const std::uint8_t op = FetchThroughHooks<M1>();
    ++pc;
    CountRefresh();
    return op;
  }
  template <bool M1>
  [[gnu::always_inline]] std::uint8_t FetchThroughHooks() {
    LowerLines<M1>();
    AddTStates(4, pc);
    lastFetchEnd = tStates;
    const std::uint8_t op = ReadMemory(pc);
    RaiseLines<M1>();
    return op;
  }
  template <bool M1>
  [[gnu::noinline]] std::uint8_t FetchHooked(std::uint64_t directBlocks) {
    if constexpr (M1) {
      if (InBlocks(trapFetchBlocks, pc)) {
        tStates += 4;
        lastFetchEnd = tStates;
        return FetchTrap(pc);
      }
    }
    MemoryCycle<M1>(4, pc);
    lastFetchEnd = tStates;
    return Read<M1>(directBlocks, pc);
  }
  // OF: the byte after CB or ED
  template <Road R>
  [[gnu::always_inline]] std::uint8_t FetchSecondOpcode() {
    return Fetch<R, false>(hookedReadBlocks_, fastReadBlocks_, directReadBlocks);
  }
  // M1: the first opcode byte of a step
  template <Road R>
  [[gnu::always_inline]] std::uint8_t FetchOpcode() {
    return Fetch<R, true>(hookedFetchBlocks_, fastFetchBlocks_, directFetchBlocks);
  }
  template <Road R>
  [[gnu::always_inline]] std::uint8_t ReadByte(std::uint16_t address) {
    if constexpr (R == Road::hooks) {
      if (InBlocks(hookedReadBlocks_, address)) [[likely]] return ReadThroughHooks(address);
    } else {
      if (InBlocks(fastReadBlocks_, address)) [[likely]] {
        tStates += 3;
        return directReadPages[address >> 10][address & 0x3FF];
      }
    }
    return ReadByteGeneral(address);
  }
  [[gnu::noinline]] std::uint8_t ReadByteGeneral(std::uint16_t address) {
    if (InBlocks(contendedReadBlocks_, address)) {
      tStates += Contention() + 3;
      return DirectRead(address);
    }
    if (InBlocks(hookedReadBlocks_, address)) return ReadThroughHooks(address);
    return ReadByteHooked(address);
  }
  // A read or write on a block of hookedReadBlocks_ or hookedWriteBlocks_.
  [[gnu::always_inline]] std::uint8_t ReadThroughHooks(std::uint16_t address) {
    LowerLines<false>();
    AddTStates(3, address);
    const std::uint8_t value = ReadMemory(address);
    RaiseLines<false>();
    return value;
  }
  [[gnu::always_inline]] void WriteThroughHooks(std::uint16_t address, std::uint8_t value) {
    LowerLines<false>();
    AddTStates(3, address);
    WriteMemory(address, value);
    RaiseLines<false>();
  }
  [[gnu::noinline]] std::uint8_t ReadByteHooked(std::uint16_t address) {
    MemoryCycle(3, address);
    return Read(directReadBlocks, address);
  }
  template <Road R>
  [[gnu::always_inline]] void WriteByte(std::uint16_t address, std::uint8_t value) {
    if constexpr (R == Road::hooks) {
      if (InBlocks(hookedWriteBlocks_, address)) [[likely]] {
        WriteThroughHooks(address, value);
        return;
      }
    } else {
      if (InBlocks(fastWriteBlocks_, address)) [[likely]] {
        tStates += 3;
        directWritePages[address >> 10][address & 0x3FF] = value;
        return;
      }
    }
    WriteByteGeneral(address, value);
  }
  [[gnu::noinline]] void WriteByteGeneral(std::uint16_t address, std::uint8_t value) {
    if (InBlocks(contendedWriteBlocks_, address)) {
      tStates += Contention() + 3;
      DirectWrite(address, value);
      return;
    }
    if (InBlocks(hookedWriteBlocks_, address)) {
      WriteThroughHooks(address, value);
      return;
    }
    WriteByteHooked(address, value);
  }
  [[gnu::noinline]] void WriteByteHooked(std::uint16_t address, std::uint8_t value) {
    MemoryCycle(3, address);
    if (InBlocks(directWriteBlocks, address)) {
      DirectWrite(address, value);
    } else {
      LowerLines<false>();
      WriteMemory(address, value);
      RaiseLines<false>();
    }
  }
  // A write straight to the page once its T-states are counted, leaving the
  // byte on a latched bus; on a block of beamWriteBlocks the beam is
  // followed first.
  [[gnu::always_inline]] void DirectWrite(std::uint16_t address, std::uint8_t value) {
    if (InBlocks(beamWriteBlocks, address) && FollowBeam(address, value)) return;
    directWritePages[address >> 10][address & 0x3FF] = value;
    if (InBlocks(latchBlocks, address)) *busLatch = value;
  }
  // A write on a block of beamWriteBlocks before the beam reaches its byte
  // goes to the display's copy as well, or to WriteMemory; true when
  // WriteMemory took it.
  [[gnu::always_inline]] bool FollowBeam(std::uint16_t address, std::uint8_t value) {
    const BeamRun& run = beamRuns[(address >> 5) & 511];
    const std::uint32_t column = address & 31u;
    if (tStates >= run.drawnFrom + 4 * column) return false;
    if (run.copyOffset != kNoBeamCopy) {
      beamCopy[run.copyOffset + column] = value;
      return false;
    }
    LowerLines<false>();
    WriteMemory(address, value);
    RaiseLines<false>();
    return true;
  }
  template <Road R>
  [[gnu::always_inline]] std::uint8_t ReadOperand() {
    return ReadByte<R>(pc++);
  }
  template <Road R>
  [[gnu::always_inline]] std::uint16_t ReadOperandWord() {
    const std::uint8_t low = ReadOperand<R>();
    return static_cast<std::uint16_t>(low | (ReadOperand<R>() << 8));
  }
  template <Road R>
  [[gnu::always_inline]] std::uint16_t ReadWord(std::uint16_t address) {
    const std::uint8_t low = ReadByte<R>(address);
    return static_cast<std::uint16_t>(low | (ReadByte<R>(static_cast<std::uint16_t>(address + 1)) << 8));
  }
  template <Road R>
  [[gnu::always_inline]] void WriteWord(std::uint16_t address, std::uint16_t value) {
    WriteByte<R>(address, static_cast<std::uint8_t>(value));
    WriteByte<R>(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
  }
  template <Road R>
  [[gnu::always_inline]] void Push(std::uint16_t value) {
    WriteByte<R>(--sp, static_cast<std::uint8_t>(value >> 8));
    WriteByte<R>(--sp, static_cast<std::uint8_t>(value));
  }
  template <Road R>
  [[gnu::always_inline]] std::uint16_t Pop() {
    const std::uint8_t low = ReadByte<R>(sp++);
    return static_cast<std::uint16_t>(low | (ReadByte<R>(sp++) << 8));
  }
  // R and the R countdown move together on every opcode fetch. The countdown
  // is decremented even while disarmed, so it wraps instead of overflowing.
  [[gnu::always_inline]] void CountRefresh() {
    ++r;
    rCountdown = static_cast<std::int32_t>(static_cast<std::uint32_t>(rCountdown) - 1u);
  }
  // A step once its start is noted: a prefix byte, a halted cycle or an
  // instruction.
  template <Road R>
  void Step();
  void BeginStep();
  // The step loop of Execute on road R; returns the count of prefix steps
  // in a row it ended on.
  template <Road R>
  std::uint32_t RunSteps(std::uint32_t budget);
  std::uint32_t RunStepsOnHooks(std::uint32_t budget);
  // boundaryChecks with INT high and nothing else set; the byte of the INT
  // line; intFollowsR set and nothing else; halted set and nothing else.
  static constexpr std::uint64_t kQuietBoundary = 1;
  static constexpr std::uint64_t kIntLineByte = 0xFF;
  static constexpr std::uint64_t kFollowsRByte = std::uint64_t{1} << 48;
  static constexpr std::uint64_t kHaltedByte = std::uint64_t{1} << 16;
  std::uint32_t QuietSteps(std::uint32_t remaining) const;
  void AdvanceQuietSteps(std::uint32_t count, std::uint16_t lastStart);
  bool RunTrappedNops(std::uint32_t remaining);
  bool InterruptWaiting() const { return nmiPending != 0 || (intLine == 0 && iff1 == 1 && postei == 0); }

  // Operand access by the register field of an opcode (0 B, 1 C, 2 D, 3 E,
  // 4 H, 5 L, 7 A). Mode 0 works on HL, 1 on IX, 2 on IY, so that H and L
  // stand for IXH and IXL or IYH and IYL under a DD or FD prefix.
  template <int Mode>
  std::uint16_t& IndexRegister() {
    if constexpr (Mode == 0) return hl;
    else if constexpr (Mode == 1) return ix;
    else return iy;
  }
  template <int Mode, int Index>
  std::uint8_t GetReg8() {
    static_assert(Index >= 0 && Index <= 7 && Index != 6);
    if constexpr (Index == 0) return static_cast<std::uint8_t>(bc >> 8);
    else if constexpr (Index == 1) return static_cast<std::uint8_t>(bc);
    else if constexpr (Index == 2) return static_cast<std::uint8_t>(de >> 8);
    else if constexpr (Index == 3) return static_cast<std::uint8_t>(de);
    else if constexpr (Index == 4) return static_cast<std::uint8_t>(IndexRegister<Mode>() >> 8);
    else if constexpr (Index == 5) return static_cast<std::uint8_t>(IndexRegister<Mode>());
    else return static_cast<std::uint8_t>(af >> 8);
  }
  template <int Mode, int Index>
  void SetReg8(std::uint8_t value) {
    static_assert(Index >= 0 && Index <= 7 && Index != 6);
    const auto high = [value](std::uint16_t& pair) {
      pair = static_cast<std::uint16_t>((pair & 0x00FF) | (value << 8));
    };
    const auto low = [value](std::uint16_t& pair) { pair = static_cast<std::uint16_t>((pair & 0xFF00) | value); };
    if constexpr (Index == 0) high(bc);
    else if constexpr (Index == 1) low(bc);
    else if constexpr (Index == 2) high(de);
    else if constexpr (Index == 3) low(de);
    else if constexpr (Index == 4) high(IndexRegister<Mode>());
    else if constexpr (Index == 5) low(IndexRegister<Mode>());
    else high(af);
  }
  // The register-pair field of an opcode: BC, DE, HL (or IX, IY), SP.
  template <int Mode, int Pair>
  std::uint16_t& RegisterPair() {
    if constexpr (Pair == 0) return bc;
    else if constexpr (Pair == 1) return de;
    else if constexpr (Pair == 2) return IndexRegister<Mode>();
    else return sp;
  }
  void SetF(std::uint8_t f) {
    af = static_cast<std::uint16_t>((af & 0xFF00) | f);
    flagsChanged = 1;
  }

  // Instruction groups: one handler per opcode, chosen through a table per
  // prefix group, each table once for each road.
  using Handler = void (*)(Z80&);
  // Handlers of the unprefixed group on HL, IX and IY, and of the CB, DD CB
  // (FD CB) and ED groups.
  using HandlerTable = std::array<Handler, 256>;
  static const std::array<std::array<HandlerTable, 3>, 2> kMainHandlers;
  static const std::array<HandlerTable, 2> kCBHandlers;
  static const std::array<HandlerTable, 2> kIndexedCBHandlers;
  static const std::array<HandlerTable, 2> kEDHandlers;
  template <Road R>
  static constexpr std::size_t RoadIndex() {
    return R == Road::masks ? 0 : 1;
  }
  template <Road R, int Mode, int Op>
  static void MainHandler(Z80& cpu);
  template <Road R, int Mode, int Op>
  void RunMain();
  template <Road R, int Mode>
  std::uint16_t IndexedAddress();
  template <Road R>
  void JumpRelative(bool taken);
  template <Road R>
  void ExecuteCB();
  template <Road R>
  void ExecuteED();
  template <Road R, int Op>
  static void CBHandler(Z80& cpu);
  template <Road R, int Op>
  static void IndexedCBHandler(Z80& cpu);
  template <Road R, int Op>
  static void EDHandler(Z80& cpu);
  template <Road R, int Op>
  void RunED();
  void BlockIORepeatFlags(std::uint8_t value);
};

}  // namespace glimz80
