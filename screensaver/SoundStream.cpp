#include "screensaver/SoundStream.h"

#include "foundation/ScopedTimer.h"
#include "platform/screen/ScreenBackEnd.h"
#include "platform/screen/SoundRing.h"
#include "screensaver/SoundDevice.h"

SoundStream::SoundStream(SoundDevice& device) : device_(device) {}

SoundStream::~SoundStream() { Stop(); }

bool SoundStream::Create(std::uint32_t streamNumber) {
  ScopedTimer timer("Creating DirectSound stream");
  streamNumber_ = streamNumber;
  playing_ = false;
  writePosition_ = 0;
  queued_ = 0;
  lastPlay_ = 0;
  size_ = kBufferBytes;
  if (!device_.Exists()) return false;
  ring_ = std::make_unique<platform::SoundRing>(size_);
  ScopedTimer play("Playing audio stream buffer");
  if (!device_.BackEnd()->AttachSound(ring_.get())) {
    ring_.reset();
    return false;
  }
  // A new ring is silent: it loops 0.1 s of silence until the first frame.
  ring_->Play();
  playing_ = true;
  return true;
}

void SoundStream::Stop() {
  if (!ring_) return;
  {
    ScopedTimer timer("Stopping DirectSound stream");
    if (playing_) ring_->Stop();
    playing_ = false;
  }
  ScopedTimer timer("Releasing DirectSound stream");
  if (device_.BackEnd()) device_.BackEnd()->AttachSound(nullptr);
  ring_.reset();
}

void SoundStream::Write(std::span<const std::int16_t> samples) {
  if (!ring_) return;
  const auto count = static_cast<std::uint32_t>(samples.size());
  const std::uint32_t bytes = 2 * count;
  const std::uint32_t play = ring_->GetCurrentPosition().play;
  // What is still waiting to play: what was queued at the last write, less
  // what the output has taken since. Positions alone cannot tell a full ring
  // from an empty one, so the queue is counted.
  const std::uint32_t taken = (play + size_ - lastPlay_) % size_;
  const std::uint32_t waiting = queued_ > taken ? queued_ - taken : 0;
  lastPlay_ = play;
  queued_ = waiting;
  // More than one buffer ahead of the play cursor: dropped, never waited for.
  if (waiting + bytes > size_) return;
  // Right behind what waits; at the cursor when nothing does (at the start,
  // or after the output ran dry).
  const std::uint32_t at = (play + waiting) % size_;
  std::vector<std::uint8_t>& data = bytes_;
  data.resize(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::uint16_t>(samples[i]);
    data[2 * i] = static_cast<std::uint8_t>(sample);
    data[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  if (!ring_->Write(at, data)) return;
  queued_ = waiting + bytes;
  writePosition_ = (at + bytes) % size_;
}
