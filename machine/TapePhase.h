#pragma once
// What the tape deck's edge generator is doing. The machine's "Tape Edge"
// handler inverts the EAR level at each edge of the phases that carry a
// square wave and leaves it alone in the others.
#include <cstdint>

enum class TapePhase : std::uint16_t {
  pilot = 0,
  sync = 1,
  data = 2,
  end_pulse = 3,
  pulse_sequence = 4,
  pause = 5,
  pzx_pulses = 6,
  pzx_data = 7,
  pzx_pause = 8,
  csw_pulses = 9,
  direct_recording = 10,
  generalised_pilot = 11,
  generalised_data = 12,
  stopped_by_block = 13,
  stopped = 14,
  wav_samples = 15,
  zx80_81_pulses = 16,  // the generator inverts the level itself
  recording = 17,
};

// A tape plays (and its edges count) in every phase but these three.
constexpr bool IsTapeActive(TapePhase phase) {
  return phase != TapePhase::stopped_by_block && phase != TapePhase::stopped && phase != TapePhase::recording;
}

// Phases whose every edge inverts the EAR level.
constexpr bool IsTogglingPhase(TapePhase phase) {
  switch (phase) {
    case TapePhase::pilot:
    case TapePhase::sync:
    case TapePhase::data:
    case TapePhase::end_pulse:
    case TapePhase::pulse_sequence:
    case TapePhase::pzx_pulses:
    case TapePhase::pzx_data:
    case TapePhase::csw_pulses:
    case TapePhase::generalised_pilot:
    case TapePhase::generalised_data:
      return true;
    default:
      return false;
  }
}
