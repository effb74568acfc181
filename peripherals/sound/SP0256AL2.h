#pragma once
// The SP0256-AL2 speech chip as the speech interfaces carry it: each command
// names one of 64 allophones, which the chip plays from the recorded samples
// of the process's allophone pack. It holds at most two waiting commands,
// tells its owner whether it speaks and how many wait, and can hold the CPU's
// WAIT line while it speaks (the Sweet Talker and Vox Box stall the program
// that way instead of offering a status port).
//
// Output is rendered lazily: every command and status query first renders
// the frame's samples up to the current T-state, and the frame end renders
// the rest. The pack's unsigned bytes are scaled by the volume (up to
// 255 x 32) and not centred: silence is 0.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "peripherals/sound/EmulatedAudioDevice.h"

class AllophonePack;
class Machine;

class SP0256AL2 : public EmulatedAudioDevice {
 public:
  static constexpr std::uint32_t kOutputRate = 44100;
  static constexpr std::size_t kQueueLimit = 2;

  // The chip plays from `pack` (the process's pack unless a test gives its
  // own); a pack that is loaded only later is picked up at the next allophone.
  explicit SP0256AL2(Machine& machine);
  SP0256AL2(Machine& machine, const AllophonePack& pack);
  // Logs the text not yet logged. Touches nothing of the machine but what
  // outlives its models: the owner releases WAIT before (ReleaseMachine).
  ~SP0256AL2() override;

  void StartFrame() override;
  // Renders the rest of the frame; after ten silent frames the speech log
  // line is written.
  void EndFrame() override;
  // Adds the frame's samples, saturating at the 16-bit limits.
  void MixInto(std::span<std::int16_t> mix) const override;

  // Silent, pitch 100, the log text dropped; a held WAIT line is released.
  // The queue and the strobe line keep their state.
  void Reset();
  // Playback speed in percent: 100 normal, 107 the raised intonation.
  void SetPitch(std::uint32_t percent);
  // A command byte: its low six bits are the allophone. Ignored without a
  // pack, for a code the pack has no entry for, and while two codes wait. In
  // strobe mode only the write that takes `ald` from high to low counts.
  void WriteAllophone(std::uint8_t value, bool ald);
  // Renders the output up to the machine's current frame T-state (starting
  // the next allophone when one has ended); every status query calls it.
  void Update();
  std::size_t QueuedCount() const { return queueCount_; }
  bool IsSpeaking() const { return position_ >= 0; }

  // The Big Mouth takes commands on the falling edge of its ALD line.
  void SetStrobeMode(bool on) { strobeMode_ = on; }
  // The chip holds the CPU's WAIT line low from each allophone's start to its
  // end; the line is released at the T-state the allophone's last sample is
  // due, through an event of the machine's scheduler.
  void SetWaitMode(bool on);
  // Releases a WAIT line the chip holds and withdraws its pending release
  // event; the owner calls it before it detaches the chip's device.
  void ReleaseMachine();

  void DumpState(std::vector<std::string>& lines) const;
  // This frame's output.
  std::span<const std::int16_t> GetSamples() const { return samples_; }
  std::uint32_t GetPitch() const { return pitch_; }
  double GetStep() const { return step_; }
  std::uint32_t GetCurrent() const { return current_; }

 private:
  // The sample of frame T-state `tState`: 882 x T / frame length, at most 882
  // (the frame's end).
  std::uint32_t SampleIndex(std::uint32_t tState) const;
  std::uint32_t Now() const;
  // Renders the frame's samples before `stop`.
  void RenderTo(std::uint32_t stop);
  // Takes the front code and starts it at frame sample `atSample`.
  void StartNextAllophone(std::uint64_t atSample);
  void EndAllophone();
  void UpdateStep();
  void HoldWait();
  void ReleaseWait();
  void ScheduleWaitRelease(std::uint64_t fromSample);
  void OnWaitReleaseEvent();
  void FlushLogLine();
  void LogDiscarded(std::uint8_t value);

  Machine* machine_;
  const AllophonePack* pack_;
  std::uint64_t renderIndex_ = 0;
  std::uint32_t current_ = 0;
  std::string logText_;
  std::vector<std::int16_t> samples_;
  std::array<std::uint8_t, kQueueLimit> queue_{};
  std::size_t queueCount_ = 0;
  std::uint32_t repeatCount_ = 0;
  std::uint32_t idleFrames_ = 0;
  std::uint32_t pitch_ = 100;
  double step_ = 0;
  std::uint64_t startedAt_ = 0;
  double position_ = -1;  // negative: silent
  std::uint8_t lastLogged_ = 255;
  bool strobeMode_ = false;
  bool aldHigh_ = true;
  bool waitMode_ = false;
  bool holdingWait_ = false;
  std::uint32_t waitEvent_ = 0;  // the scheduler's id of the release, once registered
};
