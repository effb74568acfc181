#include "models/spectrum/FlashLoadDetector.h"

#include <optional>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

namespace {

constexpr const char* kTag = "[SFLD] ";

std::uint8_t High(std::uint16_t pair) { return static_cast<std::uint8_t>(pair >> 8); }
std::uint8_t Low(std::uint16_t pair) { return static_cast<std::uint8_t>(pair); }
std::uint16_t Pair(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

// The flags a Z80 XOR leaves: sign, zero, parity and the two undocumented
// bits from the result; half carry, subtract and carry clear.
std::uint8_t XorFlags(std::uint8_t result) {
  std::uint8_t bits = result;
  bits ^= bits >> 4;
  bits ^= bits >> 2;
  bits ^= bits >> 1;
  const bool evenParity = (bits & 1) == 0;
  return static_cast<std::uint8_t>((result & 0xA8) | (result == 0 ? 0x40 : 0) | (evenParity ? 0x04 : 0));
}

}  // namespace

FlashLoadDetector::FlashLoadDetector(Machine& owner) : owner(owner) {}

bool FlashLoadDetector::LogEnabled(std::int32_t minimumLevel) const {
  return owner.Settings().TapeLogLevel >= minimumLevel;
}

void FlashLoadDetector::Log(std::int32_t minimumLevel, const std::string& text) const {
  if (LogEnabled(minimumLevel)) GlimmyLog::Instance().Log(0, kTag + text);
}

void FlashLoadDetector::ResetCandidate() {
  evaluationState = 0;
  passes = 0;
  lastReadTime = 0;
  countingRegister = 0;
  savedA = 0;
  step = 0;
}

bool FlashLoadDetector::OnEarRead(CassetteDeck& deck, std::uint8_t& portValue) {
  handled = false;
  resultByte = 0;
  if (!initialised || deck.GetImage().GetChangeStamp() != tapeStamp) {
    Log(2, "Resetting edge-detection due to the tape changing");
    failedCandidates.clear();
    discardLogged = false;
    candidateActive = false;
    tapeRunning = false;
    ResetCandidate();
    tapeStamp = deck.GetImage().GetChangeStamp();
    initialised = true;
  }
  if (deck.IsActive()) {
    const MachineSettings& settings = owner.Settings();
    glimz80::Z80& cpu = owner.GetZ80();
    if (deck.GetImage().IsFlashLoad() && cpu.lastPC == kEdgeLoopRead && FlashLoadBlock(deck, cpu)) {
      if (settings.TapeAutoStopStart) EvaluateRead(deck);
    } else if (settings.TapeEdgeDetection || settings.TapeAutoStopStart) {
      EvaluateRead(deck);
    }
  }
  portValue = resultByte;
  return handled;
}

// Runs LD-BYTES' byte loop (0x05A9 to 0x05DE) at once on the block's bytes.
// Like the ROM: the flag byte comes first and starts the parity; each further
// byte is parity-summed and then stored (or compared); the byte read after
// the last data byte is the checksum; DE = 0 reads the flag byte alone. The
// CPU is left where the ROM goes next: at the parity test, or for a VERIFY
// mismatch at LD-VERIFY's RET NZ with A and F as its XOR left them.
bool FlashLoadDetector::FlashLoadBlock(CassetteDeck& deck, glimz80::Z80& cpu) {
  if (owner.PeekWord(cpu.sp) != kFirstEdgeReturn) return false;
  const CassetteEdgeGenerator& edges = deck.GetEdges();
  if (edges.GetData() == nullptr || edges.GetDataLength() == 0) return false;
  if (edges.GetData()[0] != High(cpu.afAlt)) return false;
  if (static_cast<std::int64_t>(cpu.de) + 2 != edges.GetBytesLeft()) return false;

  const bool load = (cpu.afAlt & 0x01) != 0;
  std::uint16_t ix = cpu.ix;
  std::uint16_t de = cpu.de;
  if (LogEnabled(1))
    Log(1, "Flash detection loading " + std::to_string(de) + " bytes to address " + utils::Hex16(ix));

  std::uint8_t parity = deck.ReadNextByte();
  std::uint8_t last = parity;
  bool mismatch = false;
  while (de != 0 && deck.IsActive()) {
    last = deck.ReadNextByte();
    parity ^= last;
    if (load) {
      owner.WriteByte(ix, last);
    } else if (owner.ReadByte(ix) != last) {
      mismatch = true;
      break;
    }
    ++ix;
    --de;
  }
  if (!mismatch && de == 0 && cpu.de != 0 && deck.IsActive()) {
    last = deck.ReadNextByte();  // the checksum
    parity ^= last;
  }

  cpu.hl = Pair(parity, last);
  cpu.ix = ix;
  cpu.de = de;
  cpu.sp = static_cast<std::uint16_t>(cpu.sp + 2);  // drops the return address 0x056F
  if (mismatch) {
    // The IN A,(0xFE) completes with A = the result byte; the flags are set here.
    resultByte = static_cast<std::uint8_t>(owner.ReadByte(ix) ^ last);
    cpu.af = Pair(resultByte, XorFlags(resultByte));
    cpu.pc = kVerifyMismatchReturn;
  } else {
    resultByte = parity;
    cpu.pc = kParityTest;
  }
  handled = true;

  deck.RemoveEdgeEvent();
  deck.MoveToNextBlock();
  return true;
}

void FlashLoadDetector::EvaluateRead(CassetteDeck& deck) {
  const glimz80::Z80& cpu = owner.GetZ80();
  const std::uint16_t address = cpu.lastPC;
  const std::uint64_t now = owner.GetTotalTStates();

  if (candidateActive && candidate == address) {
    if (evaluationState == 2) {
      ResumeTape(deck);
      return;
    }
    if (LogEnabled(3)) {
      Log(3, "Continuing to evaluate read at " + utils::Hex16(address) + ". Pass " + std::to_string(passes) +
                 " (Total TS: " + std::to_string(now) + " / fr " + std::to_string(owner.GetFrameTStates()) + ")");
      // The registers the next checks compare follow the line.
      owner.LogZ80State();
    }
    if (High(cpu.af) != savedA) {
      if (LogEnabled(2)) Log(2, "Read at " + utils::Hex16(address) + " failed - The A register has changed since last time");
      PauseTapeForEarRead(deck, address, true);
      return;
    }
    const std::uint64_t delta = now - lastReadTime;
    if (delta >= kMaxReadGap && address != kEdgeLoopRead) {
      if (LogEnabled(2))
        Log(2, "Read at " + utils::Hex16(address) + " failed - delta since last EAR read: " + std::to_string(delta) +
                   " >= 128");
      PauseTapeForEarRead(deck, address, false);
      return;
    }
    lastReadTime = now;

    // The first register pair (BC, DE, HL) whose high, else low, byte moved
    // by exactly one since the last read is the counting register.
    const std::uint16_t current[3] = {cpu.bc, cpu.de, cpu.hl};
    const std::uint16_t saved[3] = {savedBC, savedDE, savedHL};
    std::optional<std::uint32_t> reg;
    std::int8_t direction = 0;
    for (std::uint32_t i = 0; i < 3 && !reg; ++i) {
      if (current[i] == saved[i]) continue;
      const auto highStep = static_cast<std::uint8_t>(High(current[i]) - High(saved[i]));
      const auto lowStep = static_cast<std::uint8_t>(Low(current[i]) - Low(saved[i]));
      if (highStep == 1 || highStep == 0xFF) {
        reg = 2 * i;
        direction = highStep == 1 ? 1 : -1;
      } else if (lowStep == 1 || lowStep == 0xFF) {
        reg = 2 * i + 1;
        direction = lowStep == 1 ? 1 : -1;
      }
    }
    if (!reg) {
      if (LogEnabled(2)) Log(2, "Read at " + utils::Hex16(address) + " failed - no registers incrementing or decrementing");
      PauseTapeForEarRead(deck, address, true);
      return;
    }
    ++passes;
    savedBC = cpu.bc;
    savedDE = cpu.de;
    savedHL = cpu.hl;
    if (step == 0) {
      countingRegister = *reg;
      step = direction;
    } else if (*reg == countingRegister && direction == step && passes >= kConfirmPasses) {
      ConfirmEdgeReader(deck, address);
    }
    return;
  }

  if (failedCandidates.count(address) != 0) {
    if (LogEnabled(3) && (!discardLogged || lastDiscardLogged != address)) {
      lastDiscardLogged = address;
      discardLogged = true;
      Log(3, "Discarding failed candidate at " + utils::Hex16(address));
    }
    PauseTape(deck);
    candidateActive = false;
    return;
  }

  if (LogEnabled(2)) Log(2, "Evaluating new candidate at " + utils::Hex16(address));
  ResetCandidate();
  candidate = address;
  candidateActive = true;
  savedA = High(cpu.af);
  savedBC = cpu.bc;
  savedDE = cpu.de;
  savedHL = cpu.hl;
  lastReadTime = now;
  evaluationState = 1;
}

void FlashLoadDetector::ConfirmEdgeReader(CassetteDeck& deck, std::uint16_t address) {
  if (LogEnabled(2)) Log(2, "Read at " + utils::Hex16(address) + " has met all conditions - is a confirmed edge reader");
  evaluationState = 2;
  ResumeTape(deck);
}

void FlashLoadDetector::PauseTapeForEarRead(CassetteDeck& deck, std::uint16_t address, bool failedForGood) {
  if (failedForGood) failedCandidates.insert(address);
  candidateActive = false;
  ResetCandidate();
  if (LogEnabled(1))
    Log(1, "Flash load detection pausing tape due to ear read at " + utils::Hex16(address) +
               ". Edge reader candidate: " + (failedForGood ? "false" : "true"));
  PauseTape(deck);
}

void FlashLoadDetector::PauseTape(CassetteDeck& deck) {
  if (!tapeRunning) return;
  tapeRunning = false;
  if (deck.GetEdgeState().paused && deck.IsActive()) return;
  if (owner.Settings().TapeAutoStopStart) {
    Log(1, "Flash load detection pausing tape");
    deck.Pause();
  }
}

void FlashLoadDetector::ResumeTape(CassetteDeck& deck) {
  tapeRunning = true;
  if (deck.GetEdgeState().paused && deck.IsActive() && owner.Settings().TapeAutoStopStart) {
    Log(1, "Flash load detection resuming tape");
    deck.Resume();
    discardLogged = false;
  }
}
