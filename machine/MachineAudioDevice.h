#pragma once
// Sound sources as the machine's frame events drive them: each device is told
// when a frame of samples begins and ends, and afterwards adds the frame's
// samples to the host's mix. The tape sound also follows the tape's EAR level
// edge by edge.
#include <cstddef>
#include <cstdint>
#include <span>

// Which of the host's sound-source switches and volume settings a device
// follows.
enum class AudioDeviceKind : std::int32_t {
  beeper = 0,   // BeeperVolume
  tape = 1,     // TapeVolume
  ay = 2,       // AYVolume
  speech = 3,   // SpeechVolume
  samples = 4,  // SamplesVolume
};

struct MachineSettings;

class MachineAudioDevice {
 public:
  // Samples per frame: 44,100 a second at 50 frames a second.
  static constexpr std::size_t kSamplesPerFrame = 882;

  MachineAudioDevice() = default;
  virtual ~MachineAudioDevice() = default;
  MachineAudioDevice(const MachineAudioDevice&) = delete;
  MachineAudioDevice& operator=(const MachineAudioDevice&) = delete;

  virtual void StartFrame() = 0;
  virtual void EndFrame() = 0;
  virtual AudioDeviceKind GetKind() const = 0;
  // Adds the last frame's sound to `mix`, which must hold exactly
  // kSamplesPerFrame samples (otherwise nothing happens); the sum saturates
  // at the 16-bit limits. A device that renders no samples adds nothing.
  virtual void MixInto(std::span<std::int16_t>) const {}
  // Takes what the device reads of its host's settings (its volume); the
  // machine calls it when the device joins its audio devices.
  virtual void ApplySettings(const MachineSettings&) {}
};

class TapeSoundDevice : public MachineAudioDevice {
 public:
  AudioDeviceKind GetKind() const override { return AudioDeviceKind::tape; }
  // The frame length in T-states that maps T-states to sample positions.
  virtual void SetFrameLength(std::uint32_t tStates) = 0;
  // Fills the frame's samples up to `tState` with the previous level, then
  // takes `level`.
  virtual void SetLevel(std::uint32_t tState, std::int16_t level) = 0;
  // The sample level of a high EAR line at the current volume.
  virtual std::int16_t GetAmplitude() const = 0;
};
