#include "z80/Z80.h"

#include <algorithm>

#include "z80/Z80Alu.h"

namespace glimz80 {

namespace {
// Consecutive prefix steps after which Execute gives up on ever reaching an
// instruction boundary (memory full of DD or FD bytes).
constexpr std::uint32_t kPrefixStepLimit = 0x10000;
// boundaryChecks with rCountdownEnabled set and nothing else.
constexpr std::uint64_t kCountdownByte = std::uint64_t{1} << 32;
}  // namespace

Z80::~Z80() = default;

void Z80::ReadInterruptDataBus(std::uint8_t&) {}
void Z80::OnNMIAcknowledge() {}
void Z80::OnInstructionStart(std::uint16_t) {}
std::uint8_t Z80::FetchTrap(std::uint16_t address) { return ReadMemory(address); }
std::uint32_t Z80::FetchTrapNops(std::uint16_t, std::uint32_t) { return 0; }
void Z80::OnInterruptAccepted() {}
void Z80::OnNMIAccepted() {}
void Z80::OnUnknownEDOpcode(std::uint16_t, std::uint8_t) {}
void Z80::OnRETI(std::uint16_t) {}
void Z80::OnHaltWithInterruptsDisabled(std::uint16_t) {}

void Z80::Reset() {
  pc = 0;
  i = 0;
  r = 0;
  r7 = 0;
  iff1 = iff2 = 0;
  im = 0;
  af = 0xFFFF;
  sp = 0xFFFF;
  intLine = 1;
  nmiPending = 0;
  halted = 0;
  indexMode = 0;
  postei = 0;
  lastPC = 0;
}

// What every step resets before it runs.
[[gnu::always_inline]] inline void Z80::BeginStep() {
  ++instructionCount;
  afterLdAIR = 0;
  flagsChanged = 0;
  postei = 0;
}

// Inline in Execute, which notes the start itself.
template <Z80::Road R>
[[gnu::always_inline]] inline void Z80::Step() {
  BeginStep();
  if (halted) {
    // HALT keeps fetching the byte after itself with refresh, but as no real
    // opcode fetch: notM1 stays 1 so no fetch trap of the machine fires.
    const auto next = static_cast<std::uint16_t>(pc + 1);
    MemoryCycle(4, next);
    lastFetchEnd = tStates;
    Read(directReadBlocks, next);
    CountRefresh();
    return;
  }
  const std::uint8_t op = FetchOpcode<R>();
  // A prefix written directly out of range counts as FD, as the last of the
  // three tables.
  kMainHandlers[RoadIndex<R>()][indexMode < 2 ? indexMode : 2][op](*this);
}

// How many steps of four T-states, from a quiet boundary, keep every
// boundary after them quiet while nothing but R's count moves: those up to
// the end of the budget, up to the boundary where an armed R countdown
// reaches 0 (each step is one fetch) and, on a CPU whose INT line follows R
// with interrupts enabled, up to the boundary after R's bit 6 first reads 0
// (from there on an interrupt may be waiting).
std::uint32_t Z80::QuietSteps(std::uint32_t remaining) const {
  std::uint32_t count = (remaining + 3) / 4;
  if (rCountdownEnabled != 0) count = std::min(count, static_cast<std::uint32_t>(rCountdown));
  if (intFollowsR != 0 && iff1 != 0) {
    const std::uint32_t low = r & 0x7F;
    count = (low & 0x40) != 0 ? std::min(count, 129 - low) : 1;
  }
  return count;
}

// Leaves the registers as `count` single steps of four T-states would that
// change nothing but R's count (a halted cycle, a NOP), the last of them
// starting at `lastStart`: the loop set the INT line that follows R before
// each.
void Z80::AdvanceQuietSteps(std::uint32_t count, std::uint16_t lastStart) {
  if (intFollowsR != 0) intLine = static_cast<std::uint8_t>(((r + count - 1) >> 6) & 1);
  lastPC = lastStart;
  instructionCount += count;
  afterLdAIR = 0;
  flagsChanged = 0;
  postei = 0;
  tStates += 4 * count;
  lastFetchEnd = tStates;
  r = static_cast<std::uint8_t>(r + count);
  rCountdown = static_cast<std::int32_t>(static_cast<std::uint32_t>(rCountdown) - count);
}

// Opcode fetches the subclass answers with NOPs, taken as one run from a
// quiet boundary; false when it answered none (the step runs as usual).
bool Z80::RunTrappedNops(std::uint32_t remaining) {
  const std::uint32_t limit = QuietSteps(remaining);
  const std::uint32_t count = std::min(FetchTrapNops(pc, limit), limit);
  if (count == 0) return false;
  const auto lastStart = static_cast<std::uint16_t>(pc + count - 1);
  pc = static_cast<std::uint16_t>(pc + count);
  AdvanceQuietSteps(count, lastStart);
  // What a NOP's handler leaves.
  indexMode = 0;
  affectedflags = 0;
  return true;
}

template <Z80::Road R>
[[gnu::always_inline]] inline std::uint32_t Z80::RunSteps(std::uint32_t budget) {
  std::uint32_t prefixSteps = 0;
  // Boundaries that need no look although more than INT is set (halted or
  // not, as `haltedByte` says): on a CPU whose INT line follows R while no
  // interrupt can be waiting, and while an armed R countdown is still above
  // 0, so that the frames of an input recording run on the fast road too.
  const auto quietAsWell = [this](std::uint64_t checks, std::uint64_t haltedByte) {
    if (checks == kQuietBoundary + kCountdownByte + haltedByte) return rCountdown > 0;
    return (checks & ~kIntLineByte) == kFollowsRByte + haltedByte && (intLine != 0 || iff1 == 0 || postei != 0);
  };

  for (;;) {
    if (indexMode == 0) {
      // The budget is checked only at instruction boundaries: a prefix chain
      // is never cut. Measuring the time that passed (rather than comparing
      // with the target) also stops a run whose last instruction carried the
      // counter past 2^32, which would otherwise start over below the target.
      if (tStates - startTStates >= budget) break;
      const std::uint64_t checks = boundaryChecks;
      // Nothing to look at: the next instruction starts here. A CPU whose INT
      // line follows R sets the line for the next boundary first.
      if (checks == kQuietBoundary || quietAsWell(checks, 0)) [[likely]] {
        lastPC = pc;
        if ((checks & kFollowsRByte) != 0) intLine = static_cast<std::uint8_t>((r >> 6) & 1);
        const HandlerTable& handlers = kMainHandlers[RoadIndex<R>()][0];
        if (R == Road::hooks && InBlocks(hookedFetchBlocks_, pc)) [[likely]] {
          BeginStep();
          handlers[HookedFetch<true>()](*this);
        } else if (InBlocks(fastFetchBlocks_, pc) || IsUnwatchedFetch(pc)) [[likely]] {
          BeginStep();
          handlers[FetchFast()](*this);
        } else if (InBlocks(hookedFetchBlocks_, pc)) {
          // Fetches on blocks wholly on the hooks are taken here too,
          // without the call of the general road.
          BeginStep();
          handlers[HookedFetch<true>()](*this);
        } else if (!InBlocks(trapFetchBlocks, pc) || !RunTrappedNops(budget - (tStates - startTStates))) {
          BeginStep();
          handlers[FetchSlow<true>(directFetchBlocks)](*this);
        }
        if (indexMode != 0) prefixSteps = 1;
        continue;
      }
      if ((checks == kQuietBoundary + kHaltedByte || quietAsWell(checks, kHaltedByte)) &&
          InBlocks(fastReadBlocks_, static_cast<std::uint16_t>(pc + 1))) {
        // A halted CPU repeats one idle cycle, a refresh read of the byte
        // after the HALT that on a fast block moves nothing but the counters.
        AdvanceQuietSteps(QuietSteps(budget - (tStates - startTStates)), pc);
        continue;
      }
      if (exitRequested) break;
      if (rCountdownEnabled && rCountdown <= 0) {
        rCountdown = 0;
        rCountdownEnabled = 0;
        state = ExecutionState::r_countdown_zero;
        break;
      }
      lastPC = pc;
      if (InterruptWaiting() && AcceptInterrupt()) {
        if (exitRequested) break;
        continue;  // no instruction runs in this pass
      }
      if (intFollowsR) intLine = static_cast<std::uint8_t>((r >> 6) & 1);
      if (instructionHook) {
        OnInstructionStart(pc);
        if (exitRequested) break;
        lastPC = pc;  // the hook may have moved it
      }
    } else if (prefixSteps >= kPrefixStepLimit) {
      break;
    }
    Step<R>();
    prefixSteps = indexMode != 0 ? prefixSteps + 1 : 0;
  }
  return prefixSteps;
}

// Out of line, so that the loop of Road::masks is laid out in Execute as if
// it were alone.
[[gnu::noinline]] std::uint32_t Z80::RunStepsOnHooks(std::uint32_t budget) { return RunSteps<Road::hooks>(budget); }

std::uint32_t Z80::Execute(std::uint32_t budget) {
  if (budget > UINT32_MAX - tStates) tStates = 0;
  const std::uint32_t end = tStates + budget;
  if (waitLine == 0) {
    // WAIT held low: time passes, nothing runs.
    tStates = end;
    return budget;
  }
  RefreshFastBlocks();
  startTStates = tStates;
  targetTStates = end;
  state = ExecutionState::running;
  stopBreakpointId = 0;
  exitRequested = 0;
  // A CPU with no direct path and no timing of the core's anywhere (one on
  // the hooks alone) runs the road that calls them first.
  const bool onHooks =
      (hookedFetchBlocks_ & hookedReadBlocks_ & hookedWriteBlocks_) == ~std::uint64_t{0} && InternalCyclesOnHooks();
  const std::uint32_t prefixSteps = onHooks ? RunStepsOnHooks(budget) : RunSteps<Road::masks>(budget);

  if (exitRequested) {
    state = ExecutionState::exit_requested;
  } else if (state == ExecutionState::running) {
    state = prefixSteps < kPrefixStepLimit ? ExecutionState::exhausted : ExecutionState::ddfd_loop;
  }
  return tStates - startTStates;
}

void Z80::ExecuteInstruction() {
  RefreshFastBlocks();
  // The start of an instruction (not of the opcode after a prefix).
  if (indexMode == 0) lastPC = pc;
  Step<Road::masks>();
}

bool Z80::AcceptInterrupt() {
  if (nmiPending && indexMode == 0) {
    OnNMIAcknowledge();
    ++r;
    iff1 = 0;
    if (halted) {
      ++pc;
      halted = 0;
    }
    tStates += 5;
    Push<Road::masks>(pc);
    wz = 0x0066;
    pc = 0x0066;
    nmiPending = 0;
    OnNMIAccepted();
    return true;
  }
  if (!CanAcceptInterrupt()) return false;

  dataBus = 0xFF;
  ReadInterruptDataBus(dataBus);
  ++r;
  if (halted) {
    halted = 0;
    ++pc;
  }
  iff1 = 0;
  iff2 = 0;
  // LD A,I and LD A,R copy IFF2 into P/V; an interrupt accepted right after
  // them finds the flip-flop already cleared, so P/V reads 0.
  if (afterLdAIR) af &= static_cast<std::uint16_t>(~alu::kFlagPV);
  switch (im) {
    case 0:  // the data-bus byte is not executed: mode 0 acts as mode 1
    case 1:
      tStates += 7;
      Push<Road::masks>(pc);
      pc = 0x0038;
      break;
    case 2: {
      tStates += 7;
      Push<Road::masks>(pc);
      const auto vector = static_cast<std::uint16_t>((i << 8) | dataBus);
      pc = ReadWord<Road::masks>(vector);
      break;
    }
    default:  // only reachable by writing im directly
      break;
  }
  wz = pc;
  affectedflags = 0;
  OnInterruptAccepted();
  return true;
}

}  // namespace glimz80
