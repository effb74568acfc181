#include "platform/screen/HeadlessBackEnd.h"

#include <cstdio>
#include <span>

#include "foundation/FileUtils.h"
#include "platform/RunInputs.h"
#include "platform/screen/PngWriter.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SoundRing.h"

namespace platform {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// RIFF WAVE: "RIFF", size - 8, "WAVE"; "fmt " 16: PCM 1, 1 channel, rate,
// bytes a second, block align 2, 16 bits; "data", byte count, the samples.
std::vector<std::uint8_t> EncodeWav(std::span<const std::int16_t> samples) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  auto text = [&](const char* id) { out.insert(out.end(), id, id + 4); };
  text("RIFF");
  PutU32(out, 36 + dataBytes);
  text("WAVE");
  text("fmt ");
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, 1);
  PutU32(out, SoundRing::kSampleRate);
  PutU32(out, SoundRing::kSampleRate * 2);
  PutU16(out, 2);
  PutU16(out, 16);
  text("data");
  PutU32(out, dataBytes);
  for (std::int16_t sample : samples) PutU16(out, static_cast<std::uint16_t>(sample));
  return out;
}

}  // namespace

HeadlessBackEnd::HeadlessBackEnd(Options options) : options_(std::move(options)) { QueueFrameEvents(); }

std::filesystem::path HeadlessBackEnd::FrameFileName(std::uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(frame));
  return name;
}

void HeadlessBackEnd::QueueFrameEvents() {
  if (options_.frameLimit != 0 && frame_ >= options_.frameLimit) {
    events_.push_back({WindowEvent::Kind::closed});
    return;
  }
  for (const KeyScriptStep& step : options_.keys.StepsOf(frame_)) {
    keys_[step.dik] = step.down ? 0x80 : 0;
    if (step.down) events_.push_back({WindowEvent::Kind::keyDown, step.vk});
  }
}

bool HeadlessBackEnd::PollEvent(WindowEvent& event) {
  if (events_.empty()) return false;
  event = events_.front();
  // A closed run stays closed however often it is asked.
  if (event.kind != WindowEvent::Kind::closed) events_.pop_front();
  return true;
}

void HeadlessBackEnd::ReadKeys(KeyState& keys) { keys = keys_; }

Status HeadlessBackEnd::Present(const RenderDevice& device) {
  if (options_.stopWhen && options_.stopWhen()) {
    if (events_.empty() || events_.back().kind != WindowEvent::Kind::closed)
      events_.push_back({WindowEvent::Kind::closed});
    return Status::ok;
  }
  const std::filesystem::path path = options_.outputFolder / FrameFileName(frame_);
  // A frame never replaces a file the run reads (a link in the folder may lead to one).
  const Status written = FindRunInput(path).empty() ? WritePng(path, device.Pixels(), device.Width(), device.Height())
                                                    : Status::prohibited;
  if (written != Status::ok && framesNotWritten_++ == 0) firstNotWritten_ = path;
  if (ring_) {
    const std::size_t start = sound_.size();
    sound_.resize(start + kSamplesPerFrame);
    ring_->Pull(std::span(sound_).subspan(start));
  }
  ++frame_;
  QueueFrameEvents();
  return written;
}

bool HeadlessBackEnd::AttachSound(SoundRing* ring) {
  ring_ = ring;
  soundAttached_ = soundAttached_ || ring;
  return true;
}

Status HeadlessBackEnd::Finish() {
  if (!soundAttached_) return Status::ok;
  const std::filesystem::path path = options_.outputFolder / kSoundFileName;
  if (!FindRunInput(path).empty()) return Status::prohibited;
  return utils::WriteFileAtomically(path, EncodeWav(sound_));
}

}  // namespace platform
