#pragma once
// The deck's edge generator: turns the current block into timed edges of the
// EAR signal. At a block start the deck has it queue the block's phases
// (pilot, sync, data, pause, ...); each edge then asks it for the next one,
// which it schedules as the machine's one-shot "Tape Edge" event with the
// lateness of the last edge taken off. It owns the phase state the machine's
// handler keeps up (EdgeState), the timing and data of the current block, the
// per-phase counters and the pending edge.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "machine/TapeDeckLink.h"
#include "machine/TapePhase.h"
#include "tape/CassetteBlock.h"

class CassetteDeck;

class CassetteEdgeGenerator {
 public:
  using EdgeState = TapeDeckLink::EdgeState;

  // Standard ROM timing, restored at every block start.
  struct TimingSet {
    std::uint16_t pilotPulse = 2168;
    std::uint16_t pilotCount = 0;
    std::uint16_t syncPulse1 = 667;
    std::uint16_t syncPulse2 = 735;
    std::uint16_t zeroPulse = 855;
    std::uint16_t onePulse = 1710;
    std::uint16_t pause = 1000;  // milliseconds
    std::uint8_t usedBits = 8;   // bits of the last data byte that are sent
  };

  // The ROM loader's pilot lengths: a header (flag below 0x80) and data.
  static constexpr std::uint16_t kHeaderPilotCount = 8064;
  static constexpr std::uint16_t kDataPilotCount = 3224;

  explicit CassetteEdgeGenerator(CassetteDeck& deck) : deck_(deck) {}
  CassetteEdgeGenerator(const CassetteEdgeGenerator&) = delete;
  CassetteEdgeGenerator& operator=(const CassetteEdgeGenerator&) = delete;

  // Stopped, low, unpaused, no data and no edge pending, as with no tape.
  void Reset();

  EdgeState& GetState() { return edge; }
  const EdgeState& GetState() const { return edge; }

  // ---- Block start ----
  // Forgets the previous block's phases, data and timing.
  void BeginBlock();
  // Queues the phases of a block that produces a signal; other kinds queue nothing.
  void QueueSignal(const CassetteBlock& block);
  // Queues the pause of a TZX pause block (milliseconds; 0 queues nothing).
  void QueuePause(std::uint16_t milliseconds);
  // The end pulse and pause after a block, by the current timing.
  void QueueBlockPause();
  // Enters queued phases until one plays; false when the queue ran out.
  bool EnterQueuedPhases();

  // ---- Transport ----
  // Stopped, unpaused, nothing queued.
  void Halt();
  // The tape moves: the next edge is timed from `now`, and no progress has been told yet.
  void RestartAt(std::uint64_t now);
  // True when the edge scheduled last has not fired yet (its due time lies
  // past the last edge); Resume re-arms it rather than skip its pulse.
  bool HasUnfiredEdge() const { return edgePending && edge.lastEdgeTime < pendingEdgeDue; }
  void RearmPendingEdge() { ScheduleEdgeAt(pendingEdgeDue); }
  void RemoveEdgeEvent();

  // ---- Edges ----
  bool SetPhase(TapePhase newPhase);
  bool ScheduleNextEdge();
  // After each edge: the next edge, the next queued phase or the next block.
  void OnEdge();
  std::uint32_t NextPZXPulse();
  std::uint32_t NextPZXDataEdge();
  std::uint32_t NextGeneralisedPilotEdge();
  std::uint32_t NextGeneralisedDataEdge();

  // ---- The current block's bytes ----
  // The next byte; past the end a warning, a stop and 0.
  std::uint8_t ReadNextByte();
  // A view into the current block's payload record. The record's byte buffer
  // does not move while the block list grows, so the view stays valid until
  // the deck is emptied.
  const std::uint8_t* GetData() const { return data; }
  std::uint64_t GetDataLength() const { return dataLength; }
  std::uint64_t GetReadPosition() const { return readPosition; }
  // The data bytes the current data phase has still to play.
  std::int32_t GetBytesLeft() const { return bytesLeft; }
  void SetBytesLeft(std::int32_t count) { bytesLeft = count; }
  // The progress percentage last sent to the observers.
  const std::optional<std::uint32_t>& GetLastNotifiedProgress() const { return lastNotifiedProgress; }

 private:
  struct SymbolBitReader {
    std::uint64_t start = 0;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    std::uint32_t bitsLeft = 8;
  };

  void SetData(const std::vector<std::uint8_t>& bytes);
  // Puts the ZX81 program's name in front of its image as the data to play.
  void StartZX81Signal();
  std::uint32_t EdgeDuration();
  std::uint32_t ReadGeneralisedSymbol(std::uint8_t bits);
  // Schedules the Tape Edge event at a machine T-state count and remembers it as pending.
  void ScheduleEdgeAt(std::uint64_t due);
  const CassetteBlock& CurrentBlock() const;

  CassetteDeck& deck_;

  // Phase, EAR level, paused flag, pulses left, last edge time, last
  // interval and lateness: the part the machine's Tape Edge handler keeps up.
  EdgeState edge;
  std::deque<TapePhase> phaseQueue;
  TimingSet timing;
  std::vector<std::uint16_t> pulseLengths;
  std::uint16_t pulseSequenceIndex = 0;
  std::int32_t pilotRepetitionsLeft = 0;
  std::uint64_t currentSymbol = 0;
  std::uint64_t dataSymbolsDone = 0;
  std::uint64_t symbolPulseIndex = 0;
  std::uint64_t streamEntryIndex = 0;
  SymbolBitReader symbolReader;
  std::uint64_t pzxEntryIndex = 0;
  const std::uint8_t* data = nullptr;
  std::uint64_t dataLength = 0;
  std::uint64_t readPosition = 0;
  std::int32_t bytesLeft = 0;
  std::int32_t bitIndex = 0;
  std::uint64_t sampleIndex = 0;
  std::uint64_t counter = 0;
  std::uint64_t pzxBitPulseIndex = 0;
  std::uint64_t directRecordingSampleCount = 0;
  std::uint64_t leadIn = 0;  // microseconds before a ZX80/ZX81 program
  // A ZX81 program plays its name in front of its image; the name is settled
  // when the lead-in ends, when the machine's loader is waiting for it.
  bool zx81NamePending = false;
  std::vector<std::uint8_t> zx81Signal;
  std::optional<std::uint32_t> phaseProgress;
  std::optional<std::uint32_t> lastNotifiedProgress;
  std::uint8_t currentDataByte = 0;
  // The last Tape Edge event scheduled and not removed, with its due time in
  // machine T-states; it has fired once the last edge time reaches that time.
  bool edgePending = false;
  std::uint64_t pendingEdgeDue = 0;
};
