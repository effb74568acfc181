#pragma once
// A sound source of an emulated machine: the speaker, the tape noise, the AY
// and speech chips, sampled drums. The machine tells each device when a frame
// starts and ends; after the frame the host mixes the device's 882 samples
// (44,100 Hz at 50 frames a second) into its own buffer.
#include <cstdint>
#include <span>

#include "foundation/SettingsStore.h"
#include "machine/MachineAudioDevice.h"

class EmulatedAudioDevice : public MachineAudioDevice {
 public:
  // Percent, 0-100; values above 100 are taken as 100, below 0 as 0.
  virtual void SetVolume(std::int32_t percent);
  // Every emulated device renders its frame (MachineAudioDevice::MixInto).
  void MixInto(std::span<std::int16_t> mix) const override = 0;

  // Takes the volume from the setting of the device's kind (100 for a kind
  // without one).
  void UpdateVolume(const MachineSettings& settings);
  void ApplySettings(const MachineSettings& settings) override { UpdateVolume(settings); }

  AudioDeviceKind GetKind() const override { return kind_; }
  std::int32_t GetVolume() const { return volume_; }

 protected:
  // The volume is 100 until the machine applies its settings.
  explicit EmulatedAudioDevice(AudioDeviceKind kind);

  // Adds `samples` to `mix` sample by sample, saturating at the 16-bit limits
  // (a sum of loud devices clips rather than wrapping to the opposite sign).
  static void MixSaturating(std::span<const std::int16_t> samples, std::span<std::int16_t> mix);

 private:
  AudioDeviceKind kind_;
  std::int32_t volume_ = 100;
};
