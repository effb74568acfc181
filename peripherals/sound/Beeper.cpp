#include "peripherals/sound/Beeper.h"

#include <algorithm>

Beeper::Beeper(AudioDeviceKind kind) : EmulatedAudioDevice(kind), samples_(kSamplesPerFrame, 0) {}

void Beeper::StartFrame() {
  position_ = 0;
  skipFrom_ = 0;
  amplitude_ = static_cast<std::int16_t>(GetVolume() * 8192 / 100);
  loudAmplitude_ = static_cast<std::int16_t>(amplitude_ * 1.1);
  // The level carries over: a speaker left high stays high in the next frame.
}

void Beeper::EndFrame() { FillTo(samples_.size()); }

void Beeper::ChangeLevel(std::uint32_t tState, std::int16_t level) {
  skipFrom_ = tState;
  if (frameTStates_ != 0 && position_ < samples_.size()) {
    // In 32 bits as the hardware frame allows: 69888 x 882 is far below 2^32.
    const std::uint32_t sample = tState * static_cast<std::uint32_t>(kSamplesPerFrame) / frameTStates_;
    const std::uint64_t target = std::min<std::uint64_t>(sample, samples_.size() - 1);
    FillTo(target);
    position_ = target;
  }
  level_ = level;
}

void Beeper::FillTo(std::uint64_t end) {
  if (end > position_) std::fill(samples_.begin() + position_, samples_.begin() + end, level_);
}

void Beeper::MixInto(std::span<std::int16_t> mix) const {
  if (mix.size() != samples_.size()) return;
  MixSaturating(samples_, mix);
}
