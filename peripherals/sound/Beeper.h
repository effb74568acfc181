#pragma once
// A one-bit (or sampled) sound output: the Spectrum's speaker, the tape noise,
// the Jupiter Ace's speaker, a sample player. The owner sets a level at a
// frame T-state whenever the output changes; the level holds in every sample
// until the next change, so a frame renders as a run of constant stretches.
#include <cstdint>
#include <span>
#include <vector>

#include "peripherals/sound/EmulatedAudioDevice.h"

class Beeper : public EmulatedAudioDevice {
 public:
  explicit Beeper(AudioDeviceKind kind);

  void StartFrame() override;
  void EndFrame() override;
  void MixInto(std::span<std::int16_t> mix) const override;

  // Fills the samples before the one at T-state `tState` with the level held
  // so far, then takes `level`. The sample of T is T x 882 / frame length,
  // at most 881; nothing is filled until the frame length is known.
  //
  // A call that keeps the level, no earlier than the last one that changed
  // it, returns at once: the next change (or the frame end) fills those
  // samples the same way, and busy software writes the port thousands of
  // times a frame with the speaker bit unchanged.
  void SetLevel(std::uint32_t tState, std::int16_t level) {
    if (level == level_ && tState >= skipFrom_) return;
    ChangeLevel(tState, level);
  }
  void SetFrameLength(std::uint32_t tStates) {
    frameTStates_ = tStates;
    skipFrom_ = ~std::uint32_t{0};  // the fill position came from the old length: do the next call
  }

  // The speaker's level at this volume (8192 at 100 %), taken at each frame
  // start, and 1.1 times it, for the speaker with the MIC bit also set.
  std::int16_t GetAmplitude() const { return amplitude_; }
  std::int16_t GetLoudAmplitude() const { return loudAmplitude_; }
  std::int16_t GetLevel() const { return level_; }
  std::span<const std::int16_t> GetSamples() const { return samples_; }

 private:
  void ChangeLevel(std::uint32_t tState, std::int16_t level);
  void FillTo(std::uint64_t end);

  std::vector<std::int16_t> samples_;
  std::int16_t amplitude_ = 0;
  std::int16_t loudAmplitude_ = 0;
  std::int16_t level_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t frameTStates_ = 0;
  // The T-state of the last call that set the level. One that keeps it from
  // this T-state on may be left out; an earlier one (the clock set back by a
  // snapshot) moves the fill's position back, so it is done.
  std::uint32_t skipFrom_ = 0;
};

// A beeper of kind tape as the machine's tape sound: the machine's tape-edge
// handler drives it through the tape-sound interface, and the host mixes it
// from the machine's audio devices like any other. Both bases declare the
// frame, kind and mixing calls; the overrides here serve both.
class TapeBeeper final : public TapeSoundDevice, public Beeper {
 public:
  TapeBeeper() : Beeper(AudioDeviceKind::tape) {}
  void ApplySettings(const MachineSettings& settings) override { Beeper::ApplySettings(settings); }

  void StartFrame() override { Beeper::StartFrame(); }
  void EndFrame() override { Beeper::EndFrame(); }
  AudioDeviceKind GetKind() const override { return Beeper::GetKind(); }
  void MixInto(std::span<std::int16_t> mix) const override { Beeper::MixInto(mix); }
  void SetFrameLength(std::uint32_t tStates) override { Beeper::SetFrameLength(tStates); }
  void SetLevel(std::uint32_t tState, std::int16_t level) override { Beeper::SetLevel(tState, level); }
  std::int16_t GetAmplitude() const override { return Beeper::GetAmplitude(); }
};
