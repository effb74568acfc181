#pragma once
// One looping buffer of 0.1 s (8820 bytes: five frames of 882 16-bit mono
// samples at 44,100 Hz) that the back end plays round and round. Each
// emulated frame's samples are copied right behind those still waiting to
// play (at the play cursor when none wait); a frame that would put more than
// one buffer ahead of the cursor is dropped, so the saver never waits for the
// sound.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {
class SoundRing;
}
class SoundDevice;

class SoundStream {
 public:
  static constexpr std::uint32_t kBufferBytes = 8820;

  explicit SoundStream(SoundDevice& device);
  ~SoundStream();

  // Makes the buffer, fills it with silence and starts it looping. False when
  // the device has no output (the saver then runs silent).
  bool Create(std::uint32_t streamNumber);
  // Stops and releases the buffer.
  void Stop();
  // Copies one frame into the ring just ahead of the cursors.
  void Write(std::span<const std::int16_t> samples);

  bool HasBuffer() const { return ring_ != nullptr; }
  bool IsPlaying() const { return playing_; }
  std::uint32_t WritePosition() const { return writePosition_; }
  // The ring the back end plays; null without a buffer.
  platform::SoundRing* Ring() const { return ring_.get(); }

 private:
  SoundDevice& device_;
  std::unique_ptr<platform::SoundRing> ring_;
  std::uint32_t size_ = kBufferBytes;
  std::uint32_t writePosition_ = 0;
  // Bytes written and not yet played at the last write, and the play cursor then.
  std::uint32_t queued_ = 0;
  std::uint32_t lastPlay_ = 0;
  std::uint32_t streamNumber_ = 0;
  bool playing_ = false;
  // One frame's bytes, kept between frames so that writing allocates nothing.
  std::vector<std::uint8_t> bytes_;
};
