#pragma once
// The tape deck as the machine's "Tape Edge" and "Start Tape" events see it:
// the few fields of the edge generator that the machine's handler keeps up to
// date at every edge, and the two calls back into the deck.
#include <cstdint>

#include "machine/TapePhase.h"

class CassetteDeck;

class TapeDeckLink {
 public:
  struct EdgeState {
    TapePhase phase = TapePhase::stopped;
    std::uint8_t earLevel = 0;  // 0 low, 1 high
    bool paused = false;
    // The machine's total T-state count at the previous edge; 0 before the first.
    std::uint64_t lastEdgeTime = 0;
    // The delay with which the pending edge was scheduled (its duration less the
    // lateness of the edge before it).
    std::int32_t lastInterval = 0;
    // How late the last edge fired; the deck takes it off the next delay.
    std::int32_t lateness = 0;
    std::int32_t pulsesLeft = -1;
  };

  TapeDeckLink() = default;
  virtual ~TapeDeckLink() = default;
  TapeDeckLink(const TapeDeckLink&) = delete;
  TapeDeckLink& operator=(const TapeDeckLink&) = delete;

  virtual EdgeState& GetEdgeState() = 0;
  // Moves on after an edge (next edge, phase or block) and schedules the
  // machine's "Tape Edge" event for the next edge.
  virtual void OnTapeEdge() = 0;
  // Resumes a paused tape from the machine's current T-state.
  virtual void Resume() = 0;
  // The host's cassette deck itself, for the models whose tape hardware works
  // on its blocks (the Spectrum's flash loading and SAVE trap); null for a
  // link that is no deck.
  virtual CassetteDeck* GetCassetteDeck() { return nullptr; }
};
