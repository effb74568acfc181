#pragma once
// Sound sources as the machine's frame events drive them: each device is told
// when a frame of samples begins and ends. The tape sound also follows the
// tape's EAR level edge by edge.
#include <cstdint>

class MachineAudioDevice {
 public:
  MachineAudioDevice() = default;
  virtual ~MachineAudioDevice() = default;
  MachineAudioDevice(const MachineAudioDevice&) = delete;
  MachineAudioDevice& operator=(const MachineAudioDevice&) = delete;

  virtual void StartFrame() = 0;
  virtual void EndFrame() = 0;
};

class TapeSoundDevice : public MachineAudioDevice {
 public:
  // The frame length in T-states that maps T-states to sample positions.
  virtual void SetFrameLength(std::uint32_t tStates) = 0;
  // Fills the frame's samples up to `tState` with the previous level, then
  // takes `level`.
  virtual void SetLevel(std::uint32_t tState, std::int16_t level) = 0;
  // The sample level of a high EAR line at the current volume.
  virtual std::int16_t GetAmplitude() const = 0;
};
