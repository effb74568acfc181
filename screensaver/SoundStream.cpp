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
  const platform::SoundRing::Cursors cursors = ring_->GetCurrentPosition();
  // Positions compare as if the ring were unrolled past the play cursor.
  const std::uint32_t play = cursors.play;
  const std::uint32_t write = cursors.write < play ? cursors.write + size_ : cursors.write;
  std::uint32_t at = writePosition_ < write ? writePosition_ + size_ : writePosition_;
  // Catching up after a pause steps by the sample count, as the stream
  // always has.
  while (at < write) at += count == 0 ? 1 : count;
  if (at + bytes > play + size_) return;  // would overtake the play cursor
  at %= size_;
  std::vector<std::uint8_t>& data = bytes_;
  data.resize(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto sample = static_cast<std::uint16_t>(samples[i]);
    data[2 * i] = static_cast<std::uint8_t>(sample);
    data[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  if (!ring_->Write(at, data)) return;
  writePosition_ = (at + bytes) % size_;
}
