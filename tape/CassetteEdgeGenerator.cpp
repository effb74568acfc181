// The edge generator: the phases of the current block, the duration of each
// next edge, and the lateness correction that keeps edges on their ideal
// times (an edge due at s that fires L T-states late makes the next one due
// at s + d, not s + L + d).
//
// Durations of TZX and PZX blocks are T-states of the emulated machine, used
// as stored on every model; real-time durations become T-states through the
// machine's clock rate f, the fraction dropped: m ms are f * m / 1000.
#include "tape/CassetteEdgeGenerator.h"

#include <algorithm>
#include <string>

#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tape/ZX81TapeSignal.h"
#include "machine/Machine.h"

namespace {

std::uint32_t Percent(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 100 : static_cast<std::uint32_t>(done * 100 / total);
}

std::uint32_t MicrosecondsToTStates(std::uint32_t clockRate, std::uint64_t microseconds) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(clockRate) * microseconds / 1000000);
}

// The ROM saves a header (flag below 0x80) behind a pilot tone of about 5 s
// and data behind one of about 2 s.
std::uint16_t PilotCountForFlag(std::uint8_t flag) {
  return flag < 0x80 ? CassetteEdgeGenerator::kHeaderPilotCount : CassetteEdgeGenerator::kDataPilotCount;
}

}  // namespace

void CassetteEdgeGenerator::Reset() {
  // The progress last told to the observers stays what they last heard; a
  // block move forgets it before the next is told.
  edge = EdgeState{};
  edge.pulsesLeft = 0;
  std::deque<TapePhase>().swap(phaseQueue);
  timing = TimingSet{};
  pulseLengths.clear();
  pulseSequenceIndex = 0;
  pilotRepetitionsLeft = 0;
  currentSymbol = 0;
  dataSymbolsDone = 0;
  symbolPulseIndex = 0;
  streamEntryIndex = 0;
  symbolReader = SymbolBitReader{};
  pzxEntryIndex = 0;
  data = nullptr;
  dataLength = 0;
  readPosition = 0;
  bytesLeft = 0;
  bitIndex = 0;
  sampleIndex = 0;
  counter = 0;
  pzxBitPulseIndex = 0;
  directRecordingSampleCount = 0;
  leadIn = 0;
  zx81NamePending = false;
  phaseProgress.reset();
  currentDataByte = 0;
  RemoveEdgeEvent();
  pendingEdgeDue = 0;
}

const CassetteBlock& CassetteEdgeGenerator::CurrentBlock() const {
  return deck_.image_.GetBlock(deck_.transport_.GetCurrentBlock());
}

void CassetteEdgeGenerator::SetData(const std::vector<std::uint8_t>& bytes) {
  data = bytes.empty() ? nullptr : bytes.data();
  dataLength = bytes.size();
  readPosition = 0;
  bytesLeft = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
}

std::uint8_t CassetteEdgeGenerator::ReadNextByte() {
  if (readPosition < dataLength) return data[readPosition++];
  CassetteDeck::LogAlways(1, "Out of tape bytes. Attempted to read byte at offset " + std::to_string(readPosition) +
                                 ", but current block length is " + std::to_string(dataLength));
  deck_.Stop();
  return 0;
}

void CassetteEdgeGenerator::ScheduleEdgeAt(std::uint64_t due) {
  edgePending = true;
  pendingEdgeDue = due;
  deck_.ScheduleMachineEdge(due);
}

void CassetteEdgeGenerator::RemoveEdgeEvent() {
  edgePending = false;
  deck_.RemoveMachineEdge();
}

void CassetteEdgeGenerator::Halt() {
  SetPhase(TapePhase::stopped);
  edge.paused = false;
  std::deque<TapePhase>().swap(phaseQueue);
}

void CassetteEdgeGenerator::RestartAt(std::uint64_t now) {
  edge.lastEdgeTime = now;
  edge.lateness = 0;
  phaseProgress.reset();
  lastNotifiedProgress.reset();
}

void CassetteEdgeGenerator::BeginBlock() {
  std::deque<TapePhase>().swap(phaseQueue);
  readPosition = 0;
  pulseSequenceIndex = 0;
  pzxEntryIndex = 0;
  data = nullptr;
  dataLength = 0;
  bytesLeft = 0;
  timing = TimingSet{};
  pulseLengths.clear();
}

void CassetteEdgeGenerator::QueueBlockPause() {
  if (timing.pause == 0) return;
  phaseQueue.push_back(TapePhase::end_pulse);
  if (timing.pause >= 2) phaseQueue.push_back(TapePhase::pause);
}

void CassetteEdgeGenerator::QueuePause(std::uint16_t milliseconds) {
  timing.pause = milliseconds;
  QueueBlockPause();
}

void CassetteEdgeGenerator::QueueSignal(const CassetteBlock& block) {
  auto queueData = [&](bool withPilot) {
    if (withPilot) {
      phaseQueue.push_back(TapePhase::pilot);
      phaseQueue.push_back(TapePhase::sync);
    }
    phaseQueue.push_back(TapePhase::data);
    QueueBlockPause();
  };

  switch (block.kind) {
    case CassetteBlock::kTZXStandardSpeedData: {
      const auto& record = block.Payload<CassetteBlock::TZXStandardSpeedDataBlock>();
      if (record.data.empty()) break;
      timing.pause = record.pause;
      timing.pilotCount = PilotCountForFlag(record.data[0]);
      SetData(record.data);
      queueData(true);
      break;
    }
    case CassetteBlock::kTZXTurboSpeedData: {
      const auto& record = block.Payload<CassetteBlock::TZXTurboSpeedDataBlock>();
      if (record.data.empty()) break;  // not even the pause is played
      timing.pilotPulse = record.pilotPulse;
      timing.syncPulse1 = record.syncPulse1;
      timing.syncPulse2 = record.syncPulse2;
      timing.zeroPulse = record.zeroPulse;
      timing.onePulse = record.onePulse;
      timing.pilotCount = record.pilotCount;
      timing.usedBits = record.usedBits;
      timing.pause = record.pause;
      SetData(record.data);
      queueData(true);
      break;
    }
    case CassetteBlock::kTZXPureTone: {
      const auto& record = block.Payload<CassetteBlock::TZXPureToneBlock>();
      timing.pilotPulse = record.pulseLength;
      timing.pilotCount = record.pulseCount;
      phaseQueue.push_back(TapePhase::pilot);
      break;
    }
    case CassetteBlock::kTZXPulseSequence:
      pulseLengths = block.Payload<CassetteBlock::TZXPulseSequenceBlock>().pulses;
      phaseQueue.push_back(TapePhase::pulse_sequence);
      break;
    case CassetteBlock::kTZXPureData: {
      const auto& record = block.Payload<CassetteBlock::TZXPureDataBlock>();
      timing.zeroPulse = record.zeroPulse;
      timing.onePulse = record.onePulse;
      timing.usedBits = record.usedBits;
      timing.pause = record.pause;
      SetData(record.data);
      queueData(false);
      break;
    }
    case CassetteBlock::kTZXDirectRecording:
      phaseQueue.push_back(TapePhase::direct_recording);
      break;
    case CassetteBlock::kCSWRecording:
      phaseQueue.push_back(TapePhase::csw_pulses);
      break;
    case CassetteBlock::kTZXGeneralisedData: {
      const auto& record = block.Payload<CassetteBlock::TZXGeneralisedDataBlock>();
      timing.pause = record.pause;
      SetData(record.dataStream);
      if (record.totp != 0) phaseQueue.push_back(TapePhase::generalised_pilot);
      phaseQueue.push_back(TapePhase::generalised_data);
      QueueBlockPause();
      break;
    }
    case CassetteBlock::kTAP: {
      const auto& record = block.Payload<CassetteBlock::TAPBlock>();
      if (record.bytes.empty()) {
        CassetteDeck::LogAlways(1, "Ignoring StandardZXTap block #" + std::to_string(block.index + 1) +
                                       " as it has no data");
        break;
      }
      timing.pilotCount = PilotCountForFlag(record.bytes[0]);
      SetData(record.bytes);
      queueData(true);
      break;
    }
    case CassetteBlock::kJupiterTAP: {
      const auto& record = block.Payload<CassetteBlock::JupiterTAPBlock>();
      timing.pilotCount = record.blockType == 0 ? kHeaderPilotCount : kDataPilotCount;
      SetData(record.bytes);
      queueData(true);
      break;
    }
    case CassetteBlock::kPZXPulses:
      phaseQueue.push_back(TapePhase::pzx_pulses);
      break;
    case CassetteBlock::kPZXData:
      SetData(block.Payload<CassetteBlock::PZXDATABlock>().data);
      phaseQueue.push_back(TapePhase::pzx_data);
      break;
    case CassetteBlock::kPZXPause:
      phaseQueue.push_back(TapePhase::pzx_pause);
      break;
    case CassetteBlock::kWAV:
      phaseQueue.push_back(TapePhase::wav_samples);
      break;
    case CassetteBlock::kZX80:
      SetData(block.Payload<CassetteBlock::ZX80Block>().bytes);
      phaseQueue.push_back(TapePhase::zx80_81_pulses);
      break;
    case CassetteBlock::kZX81:
      SetData(block.Payload<CassetteBlock::ZX81Block>().bytes);
      phaseQueue.push_back(TapePhase::zx80_81_pulses);
      break;
    default:
      break;  // flow and information blocks produce no signal
  }
}

bool CassetteEdgeGenerator::SetPhase(TapePhase newPhase) {
  edge.phase = newPhase;
  edge.pulsesLeft = -1;
  bitIndex = -1;
  sampleIndex = 0;
  counter = 0;
  pzxBitPulseIndex = 0;
  directRecordingSampleCount = 0;
  leadIn = 0;
  zx81NamePending = false;
  switch (newPhase) {
    case TapePhase::pilot:
      edge.pulsesLeft = timing.pilotCount;
      break;
    case TapePhase::sync:
      edge.pulsesLeft = 2;
      break;
    case TapePhase::end_pulse:
    case TapePhase::pause:
      edge.pulsesLeft = 1;
      break;
    case TapePhase::pulse_sequence:
      edge.pulsesLeft = static_cast<std::int32_t>(pulseLengths.size());
      break;
    case TapePhase::generalised_pilot:
    case TapePhase::generalised_data:
      currentSymbol = 0;
      dataSymbolsDone = 0;
      symbolPulseIndex = 0;
      streamEntryIndex = 0;
      break;
    case TapePhase::zx80_81_pulses:
      leadIn = 5000000;
      zx81NamePending = CurrentBlock().kind == CassetteBlock::kZX81;
      break;
    default:
      break;
  }
  return ScheduleNextEdge();
}

// The duration of the next edge of the current phase; 0 when the phase is
// used up. A pulse of length 0 inside a phase that goes on is played as one
// T-state, so that it cannot end its block early (a TZX pulse sequence
// plays its zero pulses as level changes instead).
std::uint32_t CassetteEdgeGenerator::EdgeDuration() {
  const std::uint32_t f = deck_.MachineClockRate();
  auto live = [](std::uint32_t d) { return std::max<std::uint32_t>(d, 1); };
  switch (edge.phase) {
    case TapePhase::pilot:
      return edge.pulsesLeft != 0 ? live(timing.pilotPulse) : 0;

    case TapePhase::sync:
      if (edge.pulsesLeft == 0) return 0;
      return live(edge.pulsesLeft >= 2 ? timing.syncPulse1 : timing.syncPulse2);

    case TapePhase::data:
      if (edge.pulsesLeft <= 0) {
        // A new bit is due.
        --bitIndex;
        edge.pulsesLeft = 2;
        if (bytesLeft == 0 && timing.usedBits < 8 && bitIndex <= 7 - timing.usedBits) {
          // The bits of the last byte beyond its used bits are not sent.
          bytesLeft = -1;
          bitIndex = -1;
          return 0;
        }
        if (bitIndex < 0) {
          if (--bytesLeft < 0) return 0;
          currentDataByte = ReadNextByte();
          bitIndex = 7;
        }
      }
      return live((currentDataByte >> bitIndex) & 1 ? timing.onePulse : timing.zeroPulse);

    case TapePhase::end_pulse:
      return edge.pulsesLeft != 0 ? live(f / 1000) : 0;

    case TapePhase::pulse_sequence:
      // A pulse of no length is two edges at one time: the level changes
      // without time passing, and the pulses either side of it join.
      while (edge.pulsesLeft != 0 && pulseSequenceIndex < pulseLengths.size() &&
             pulseLengths[pulseSequenceIndex] == 0) {
        edge.earLevel ^= 1;
        ++pulseSequenceIndex;
        --edge.pulsesLeft;
      }
      if (edge.pulsesLeft != 0 && pulseSequenceIndex < pulseLengths.size()) return pulseLengths[pulseSequenceIndex++];
      return 0;

    case TapePhase::pause:
      if (edge.pulsesLeft == 0) return 0;
      edge.earLevel = 0;
      return live(static_cast<std::uint32_t>((static_cast<std::uint64_t>(timing.pause) - 1) * f / 1000));

    case TapePhase::pzx_pulses:
      return NextPZXPulse();

    case TapePhase::pzx_data:
      return NextPZXDataEdge();

    case TapePhase::pzx_pause: {
      if (edge.pulsesLeft >= 0) return 0;
      const auto& record = CurrentBlock().Payload<CassetteBlock::PZXPAUSBlock>();
      edge.pulsesLeft = 1;
      edge.earLevel = record.initialLevel;
      return record.duration;  // a pause of 0 plays nothing
    }

    case TapePhase::csw_pulses: {
      const auto& record = CurrentBlock().Payload<CassetteBlock::CSWBlock>();
      if (edge.pulsesLeft < 0) edge.earLevel = record.initialPolarity ? 1 : 0;
      std::uint32_t d = 0;
      if (counter < record.pulses.size()) {
        // n samples at rate r last n * f / r T-states, worked out whole and
        // rounded: T-states per sample taken first would lose up to a
        // sample's fraction per sample, and all of each pulse when r > f.
        const std::uint64_t r = record.sampleRate;
        const std::uint64_t t = r != 0 ? (std::uint64_t{f} * record.pulses[counter] + r / 2) / r : 0;
        d = live(static_cast<std::uint32_t>(std::min<std::uint64_t>(t, UINT32_MAX)));
        ++counter;
        edge.pulsesLeft = 1;
      }
      phaseProgress = Percent(counter, record.pulses.size());
      return d;
    }

    case TapePhase::direct_recording: {
      const auto& record = CurrentBlock().Payload<CassetteBlock::TZXDirectRecordingBlock>();
      // An empty recording has no samples, whatever its used bits say.
      if (edge.pulsesLeft < 0)
        directRecordingSampleCount =
            record.samples.empty() ? 0 : 8 * record.samples.size() - 8 + std::min<std::uint8_t>(record.usedBits, 8);
      if (counter >= directRecordingSampleCount) return 0;
      edge.earLevel = (record.samples[counter / 8] >> (7 - counter % 8)) & 1;
      ++counter;
      edge.pulsesLeft = 1;
      phaseProgress = Percent(counter, directRecordingSampleCount);
      return live(record.tStatesPerSample);
    }

    case TapePhase::generalised_pilot:
      return NextGeneralisedPilotEdge();

    case TapePhase::generalised_data:
      return NextGeneralisedDataEdge();

    case TapePhase::wav_samples: {
      const auto& record = CurrentBlock().Payload<CassetteBlock::WAVBlock>();
      std::uint32_t d = 0;
      if (sampleIndex < record.samples.size()) {
        edge.earLevel = record.samples[sampleIndex] >= 0x80 ? 1 : 0;
        d = live(record.tStatesPerSample);
        ++sampleIndex;
        edge.pulsesLeft = 1;
      }
      phaseProgress = Percent(sampleIndex, record.samples.size());
      return d;
    }

    case TapePhase::zx80_81_pulses:
      // A bit is 4 pulses (0) or 9 pulses (1) of 150 us in each level, bits
      // separated by 1300 us of silence, after 5 s of lead-in.
      if (leadIn != 0) {
        counter = 8;
        const std::uint64_t wait = leadIn;
        leadIn = 0;
        return MicrosecondsToTStates(f, wait);
      }
      if (edge.pulsesLeft > 0) {
        edge.earLevel ^= 1;
        return live(MicrosecondsToTStates(f, 150));
      }
      if (edge.pulsesLeft == 0) return live(MicrosecondsToTStates(f, 1300));
      if (++counter >= 8) {
        if (zx81NamePending) StartZX81Signal();
        if (bytesLeft == 0) {
          edge.earLevel ^= 1;
          return 0;
        }
        --bytesLeft;
        currentDataByte = ReadNextByte();
        counter = 0;
      }
      edge.pulsesLeft = (currentDataByte >> (7 - counter)) & 1 ? 18 : 8;
      edge.earLevel ^= 1;
      return live(MicrosecondsToTStates(f, 150));

    case TapePhase::stopped_by_block:
    case TapePhase::stopped:
    case TapePhase::recording:
      return 0;
  }
  return 0;
}

void CassetteEdgeGenerator::StartZX81Signal() {
  zx81NamePending = false;
  const auto& record = CurrentBlock().Payload<CassetteBlock::ZX81Block>();
  const Machine* machine = deck_.CurrentMachine();
  zx81Signal = zx81tape::SignalName(record.name, machine ? machine->GetTapeNameAskedFor() : std::nullopt);
  zx81Signal.insert(zx81Signal.end(), record.bytes.begin(), record.bytes.end());
  SetData(zx81Signal);
}

bool CassetteEdgeGenerator::ScheduleNextEdge() {
  // Longer than any real pulse (ten minutes), and within the signed interval.
  const std::uint32_t d = std::min<std::uint32_t>(EdgeDuration(), INT32_MAX);
  if (d != 0) {
    edge.lastInterval = static_cast<std::int32_t>(d) - edge.lateness;
    // An edge that is already late goes to the next T-state; lastInterval
    // keeps the ideal interval, so the lateness of that edge is corrected
    // at the one after it.
    ScheduleEdgeAt(deck_.MachineTotalTStates() + static_cast<std::uint64_t>(std::max(edge.lastInterval, 1)));
    return true;
  }
  return edge.phase == TapePhase::stopped || edge.phase == TapePhase::stopped_by_block;
}

bool CassetteEdgeGenerator::EnterQueuedPhases() {
  while (!phaseQueue.empty()) {
    const TapePhase next = phaseQueue.front();
    phaseQueue.pop_front();
    // A phase with nothing to play gives way to the next one at once.
    if (SetPhase(next)) return true;
  }
  return false;
}

void CassetteEdgeGenerator::OnEdge() {
  deck_.transport_.SetLastActivity(deck_.MachineTotalTStates());
  if (ScheduleNextEdge()) {
    if (!IsTapeActive(edge.phase)) return;
    std::uint32_t progress = 0;
    if (phaseProgress) {
      progress = *phaseProgress;
    } else if (dataLength != 0 && bytesLeft >= 0) {
      progress = 100 - static_cast<std::uint32_t>(static_cast<std::uint32_t>(bytesLeft) * 100u / dataLength);
    }
    if (!lastNotifiedProgress || *lastNotifiedProgress != progress) {
      lastNotifiedProgress = progress;
      if (deck_.host != nullptr) deck_.host->NotifyObservers(CassetteDeck::kEventProgress, progress);
    }
    return;
  }
  if (!EnterQueuedPhases()) deck_.MoveToNextBlock();
}

std::uint32_t CassetteEdgeGenerator::NextPZXPulse() {
  const auto& entries = CurrentBlock().Payload<CassetteBlock::PZXPULSBlock>().entries;
  std::int32_t p = edge.pulsesLeft;
  if (p < 0) edge.earLevel = 0;
  if (p == 0) ++pzxEntryIndex;
  std::uint32_t d = 0;
  while (pzxEntryIndex < entries.size()) {
    d = entries[pzxEntryIndex].duration;
    if (p <= 0) edge.pulsesLeft = entries[pzxEntryIndex].count;
    if (d != 0) break;
    // A pulse of no duration changes the level without time.
    edge.earLevel ^= 1;
    edge.pulsesLeft = 0;
    p = 0;
    ++pzxEntryIndex;
  }
  phaseProgress = Percent(pzxEntryIndex, entries.size());
  return pzxEntryIndex < entries.size() ? d : 0;
}

std::uint32_t CassetteEdgeGenerator::NextPZXDataEdge() {
  const auto& record = CurrentBlock().Payload<CassetteBlock::PZXDATABlock>();
  std::uint64_t n = counter;
  if (n >= record.bitCount) return 0;
  // Bits without pulses play nothing; when neither bit value has any, no bit
  // does, and the stream is passed at once rather than bit by bit.
  if (record.zeroPulses.empty() && record.onePulses.empty()) {
    counter = n = record.bitCount;
    if (record.tail == 0) return 0;
    if (edge.pulsesLeft < 0) edge.earLevel = record.initialLevel;
    edge.pulsesLeft = 1;
    phaseProgress = 100;
    return record.tail;
  }
  auto bitPulses = [&](std::uint64_t bit) -> const std::vector<std::uint16_t>& {
    const std::uint8_t byte = bit / 8 < record.data.size() ? record.data[bit / 8] : 0;
    return (byte >> (7 - bit % 8)) & 1 ? record.onePulses : record.zeroPulses;
  };
  if (edge.pulsesLeft < 0) {
    edge.pulsesLeft = 0;
    edge.earLevel = record.initialLevel;
  }
  std::uint64_t k = pzxBitPulseIndex;
  std::uint32_t d = 0;
  for (;;) {
    const std::vector<std::uint16_t>& pulses = bitPulses(n);
    if (k < pulses.size()) {
      d = pulses[k];
      break;
    }
    // The bit is done (a bit whose pulse list is empty has no pulses at all).
    k = 0;
    counter = ++n;
    if (n >= record.bitCount) {
      if (record.tail == 0) return 0;
      d = record.tail;
      break;
    }
  }
  edge.pulsesLeft = 1;
  pzxBitPulseIndex = k + 1;
  phaseProgress = Percent(n, record.bitCount);
  return std::max<std::uint32_t>(d, 1);
}

namespace {

// The level rule of a generalised symbol's first edge (flags, low two bits):
// 0 keeps the edge the handler made, 1 undoes it, 2 forces low, 3 forces high.
void ApplySymbolLevel(std::uint8_t flags, std::uint8_t& level) {
  switch (flags & 3) {
    case 1:
      level ^= 1;
      break;
    case 2:
      level = 0;
      break;
    case 3:
      level = 1;
      break;
    default:
      break;
  }
}

}  // namespace

std::uint32_t CassetteEdgeGenerator::NextGeneralisedPilotEdge() {
  const auto& record = CurrentBlock().Payload<CassetteBlock::TZXGeneralisedDataBlock>();
  const auto& stream = record.pilotStream;
  auto symbol = [&]() -> const CassetteBlock::TZXSymbolDefinition* {
    return currentSymbol < record.pilotAlphabet.size() ? &record.pilotAlphabet[currentSymbol] : nullptr;
  };
  if (edge.pulsesLeft < 0) {
    if (streamEntryIndex >= stream.size()) return 0;
    currentSymbol = stream[streamEntryIndex].symbol;
    pilotRepetitionsLeft = stream[streamEntryIndex].repetitions;
  }
  // Symbols that name no definition, or repeat 0 times, play nothing; the
  // loop is bounded by the stream's length.
  for (;;) {
    const CassetteBlock::TZXSymbolDefinition* definition = symbol();
    const std::uint64_t k = symbolPulseIndex;
    if (definition != nullptr && pilotRepetitionsLeft > 0 && k < definition->pulses.size() &&
        definition->pulses[k] != 0) {
      const std::uint32_t d = definition->pulses[k];
      if (k == 0) ApplySymbolLevel(definition->flags, edge.earLevel);
      edge.pulsesLeft = 1;
      symbolPulseIndex = k + 1;
      return d;
    }
    // A symbol that plays nothing from its first pulse plays nothing in any
    // repetition: the whole entry is passed at once.
    if (symbolPulseIndex == 0) pilotRepetitionsLeft = 0;
    symbolPulseIndex = 0;
    if (--pilotRepetitionsLeft <= 0) {
      if (++streamEntryIndex >= stream.size()) return 0;
      currentSymbol = stream[streamEntryIndex].symbol;
      pilotRepetitionsLeft = stream[streamEntryIndex].repetitions;
    }
  }
}

std::uint32_t CassetteEdgeGenerator::ReadGeneralisedSymbol(std::uint8_t bits) {
  SymbolBitReader& r = symbolReader;
  if (r.next >= r.end) return 0;
  if (bits == 8 && r.bitsLeft == 8) return data[r.next++];
  std::uint32_t symbol = 0;
  for (std::uint8_t i = 0; i < bits; ++i) {
    std::uint32_t bit = 0;
    if (r.next < r.end) {
      bit = (data[r.next] >> (r.bitsLeft - 1)) & 1;
      if (--r.bitsLeft == 0) {
        r.bitsLeft = 8;
        ++r.next;
      }
    }
    symbol = (symbol << 1) | bit;
  }
  return symbol;
}

std::uint32_t CassetteEdgeGenerator::NextGeneralisedDataEdge() {
  const auto& record = CurrentBlock().Payload<CassetteBlock::TZXGeneralisedDataBlock>();
  if (record.totd == 0) return 0;
  if (edge.pulsesLeft < 0) {
    symbolReader = SymbolBitReader{0, 0, dataLength, 8};
    currentSymbol = ReadGeneralisedSymbol(record.nb);
  }
  for (;;) {
    const CassetteBlock::TZXSymbolDefinition* definition =
        currentSymbol < record.dataAlphabet.size() ? &record.dataAlphabet[currentSymbol] : nullptr;
    const std::uint64_t k = symbolPulseIndex;
    if (definition != nullptr && k < definition->pulses.size() && definition->pulses[k] != 0) {
      const std::uint32_t d = definition->pulses[k];
      if (k == 0) ApplySymbolLevel(definition->flags, edge.earLevel);
      edge.pulsesLeft = 1;
      symbolPulseIndex = k + 1;
      phaseProgress = Percent(dataSymbolsDone, record.totd);
      return d;
    }
    // A symbol that names no definition plays nothing. Past the end of the
    // stream every symbol reads as 0: when that one plays nothing either, no
    // further symbol does, and the rest of the stream is passed at once.
    const bool emptySymbol = k == 0;
    symbolPulseIndex = 0;
    if (++dataSymbolsDone >= record.totd) return 0;
    if (emptySymbol && currentSymbol == 0 && symbolReader.next >= symbolReader.end) {
      dataSymbolsDone = record.totd;
      return 0;
    }
    currentSymbol = ReadGeneralisedSymbol(record.nb);
  }
}
