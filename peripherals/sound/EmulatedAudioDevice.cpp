/*
 * Holds what the sound devices share: a volume kept within 0 to 100, its choice from the settings
 * by device kind, and the saturating addition with which devices mix their samples into the host's
 * buffer.
 */
#include "peripherals/sound/EmulatedAudioDevice.h"

#include <algorithm>

#include "foundation/SettingsStore.h"

EmulatedAudioDevice::EmulatedAudioDevice(AudioDeviceKind kind) : kind_(kind) {}

void EmulatedAudioDevice::SetVolume(std::int32_t percent) {
  // A negative percentage from a damaged configuration would turn the wave
  // upside down and scale it; silence is the sensible reading.
  volume_ = std::clamp(percent, 0, 100);
}

// Goes through the virtual SetVolume, so a device that derives data from its volume can refresh it
// here.
void EmulatedAudioDevice::UpdateVolume(const MachineSettings& settings) {
  switch (kind_) {
    case AudioDeviceKind::beeper:
      SetVolume(settings.BeeperVolume);
      return;
    case AudioDeviceKind::tape:
      SetVolume(settings.TapeVolume);
      return;
    case AudioDeviceKind::ay:
      SetVolume(settings.AYVolume);
      return;
    case AudioDeviceKind::speech:
      SetVolume(settings.SpeechVolume);
      return;
    case AudioDeviceKind::samples:
      SetVolume(settings.SamplesVolume);
      return;
  }
  SetVolume(100);
}

void EmulatedAudioDevice::MixSaturating(std::span<const std::int16_t> samples, std::span<std::int16_t> mix) {
  const std::size_t count = std::min(samples.size(), mix.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Added in 32 bits so the sum cannot overflow before the clamp: 30000 + 10000 gives 40000,
    // stored as 32767.
    const std::int32_t sum = std::int32_t{mix[i]} + std::int32_t{samples[i]};
    mix[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, INT16_MIN, INT16_MAX));
  }
}
