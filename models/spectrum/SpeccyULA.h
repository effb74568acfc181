#pragma once
// The Spectrum's ULA as the CPU meets it: the last value written to port
// 0xFE (border, MIC, speaker), the border list of the frame, the speaker's
// level, the EAR bits of a port read, the contention table with the pattern
// of I/O cycles, and the display fetches that the floating bus shows.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "models/spectrum/SpecZ80.h"
#include "peripherals/sound/Beeper.h"

class SpeccyULA {
 public:
  // The ULA watches `cpu`'s T-state counter and draws into `screen`'s border
  // list; both belong to the owner and outlive the ULA.
  SpeccyULA(SpecZ80& cpu, Canvas& screen);
  ~SpeccyULA();
  SpeccyULA(const SpeccyULA&) = delete;
  SpeccyULA& operator=(const SpeccyULA&) = delete;

  // Fills the contention table for `timing`: over each paper line's first 128
  // T-states from the contention start, the delay of `pattern` at the offset's
  // low three bits; 0 elsewhere. The CPU reads the table from then on.
  void BuildContentionTable(const MachineTiming& timing, const std::array<std::uint8_t, 8>& pattern);
  std::span<const std::uint8_t> GetContentionTable() const { return contentionTable_; }

  // The runs of the display file for the CPU's own following of the beam
  // (glimz80::Z80::beamRuns), for `timing`, with the screen image as the
  // copy; `ownColumnDrawn` as Speccy::FollowDisplayWrite takes it. Bitmap
  // runs write to the image, attribute runs (which colour eight rows) go to
  // the machine. No table where a paper line is too short for the
  // four-T-state step of its 32 columns.
  void BuildBeamRuns(const MachineTiming& timing, bool ownColumnDrawn);
  // The table, or null when the last build made none.
  const glimz80::Z80::BeamRun* GetBeamRuns() const { return beamRunsBuilt_ ? beamRuns_.data() : nullptr; }

  // A new speaker for a frame of `frameTStates`; the owner lists it among the
  // machine's audio devices (and takes the old one out first).
  Beeper& ReplaceBeeper(std::uint32_t frameTStates);
  Beeper* GetBeeper() const { return beeper_.get(); }

  // The middle of a port cycle: the T-states between the first cycle and the
  // last, by the ULA's pattern for the port's address.
  void ApplyIOContention(std::uint16_t port) { cpu_.tStates = AfterIOContention(port, cpu_.tStates); }
  // The T-state that the middle of a port cycle on `port` from `t` reaches.
  // Works on a copy so that the CPU's callers keep the count in a register.
  std::uint32_t AfterIOContention(std::uint16_t port, std::uint32_t t) const {
    if (!cpu_.contendsInternalCycles) return t + 2;
    if (port & 1) {
      if (!cpu_.IsContendedBlock(port)) return t + 2;  // N:4 over the cycle
      // C:1 four times over the cycle; the caller adds the last T-state.
      t += cpu_.GetContentionAt(t) + 1;
      t += cpu_.GetContentionAt(t) + 1;
      return t + cpu_.GetContentionAt(t);
    }
    // The ULA answers even ports: the rest of the cycle is C:3 whatever the
    // high byte (C:1, C:3 or N:1, C:3 over the cycle).
    return t + 2 + cpu_.GetContentionAt(t);
  }

  // A write to the ULA's port at the CPU's T-state `now`: the speaker's
  // level, the border list, the MIC bit. Inline: busy software writes it
  // thousands of times a frame.
  void WritePortFE(std::uint8_t value, std::uint32_t now) {
    lastPortFE_ = value;
    std::int16_t level = 0;
    if (value & 0x10) level = (value & 0x08) ? beeper_->GetLoudAmplitude() : beeper_->GetAmplitude();
    beeper_->SetLevel(now, level);

    const auto colour = static_cast<std::uint8_t>(value & 7);
    std::vector<BorderChange>& border = screen_.borderChanges;
    if (border.empty() || border.back().colour != colour) {
      border.push_back({static_cast<std::int32_t>(now), colour});
    }
  }
  // The bits of a ULA port read before the keys and the tape: bit 6 follows
  // the EAR line, which the speaker output (bit 4) pulls high; on an Issue 2
  // board the MIC output (bit 3) is enough.
  std::uint8_t ReadEarBits(bool issue2Board) const {
    return ((lastPortFE_ & 0x10) || (issue2Board && (lastPortFE_ & 0x08))) ? 0xFF : 0xBF;
  }
  std::uint8_t GetLastPortFE() const { return lastPortFE_; }
  // Replaces the border bits (0-2) of the last port 0xFE value.
  void SetBorderColour(std::uint8_t colour) {
    lastPortFE_ = static_cast<std::uint8_t>((lastPortFE_ & ~7) | (colour & 7));
  }
  void SetLastPortFE(std::uint8_t value) { lastPortFE_ = value; }
  // The port value of a machine just reset (border black, MIC and speaker
  // bits set as the ROM leaves them).
  void Reset() { lastPortFE_ = 24; }
  // Starts the border list afresh at `tState` with the current colour; the
  // longest list so far is kept for the report.
  void RestartBorderList(std::int32_t tState);
  // End of frame: one colour all frame long is the frame's border colour, and
  // the readers then need no list.
  void FinishBorderList();

  // The display byte the ULA fetches at frame T-state `tState` from
  // `display` (the displayed page), or -1 when it fetches none then.
  static int GetFetch(const MachineTiming& timing, const std::uint8_t* display, std::uint32_t tState);

 private:
  SpecZ80& cpu_;
  Canvas& screen_;
  std::unique_ptr<Beeper> beeper_;
  // Per frame T-state up to the end of the last paper line; the CPU binding
  // reads it, with the contended blocks it holds.
  std::vector<std::uint8_t> contentionTable_;
  std::array<glimz80::Z80::BeamRun, 512> beamRuns_{};
  bool beamRunsBuilt_ = false;
  std::uint8_t lastPortFE_ = 24;
};
