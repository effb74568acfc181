#pragma once
// A back end for tests of the screensaver: a fixed-size picture that keeps
// the last presented frame, events and keys handed in per frame, and the
// sound of every frame pulled from the attached ring. Given `screens`, it
// covers several monitors and keeps the last picture of each.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/screen/RenderDevice.h"
#include "platform/screen/ScreenBackEnd.h"
#include "platform/screen/SoundRing.h"

namespace savertest {

class CaptureBackEnd final : public platform::ScreenBackEnd {
 public:
  CaptureBackEnd(std::uint32_t width, std::uint32_t height, std::uint64_t frameLimit)
      : width_(width), height_(height), frameLimit_(frameLimit) {}

  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  bool PollEvent(platform::WindowEvent& event) override {
    if (frames_ >= frameLimit_) {
      event = {platform::WindowEvent::Kind::closed};
      return true;
    }
    auto due = events_.find(frames_);
    if (due == events_.end() || due->second.empty()) return false;
    event = due->second.front();
    due->second.pop_front();
    if (event.kind == platform::WindowEvent::Kind::resized) {
      width_ = static_cast<std::uint32_t>(event.x);
      height_ = static_cast<std::uint32_t>(event.y);
    }
    return true;
  }
  void ReadKeys(platform::KeyState& keys) override {
    keys.fill(0);
    for (const auto& [dik, span] : held_) {
      if (frames_ >= span.first && frames_ < span.second) keys[dik] = 0x80;
    }
  }
  Status Present(const platform::RenderDevice& device) override {
    pixels_.assign(device.Pixels().begin(), device.Pixels().end());
    pictureWidth_ = device.Width();
    pictureHeight_ = device.Height();
    if (ring_) {
      const std::size_t start = sound_.size();
      sound_.resize(start + 882);
      ring_->Pull(std::span(sound_).subspan(start));
    }
    if (onPresent) onPresent(frames_, device);
    ++frames_;
    return Status::ok;
  }
  std::vector<platform::ScreenArea> Screens() const override {
    return screens.empty() ? ScreenBackEnd::Screens() : screens;
  }
  Status PresentScreen(std::size_t index, const platform::RenderDevice& device) override {
    Shot& shot = shots_[index];
    shot.pixels.assign(device.Pixels().begin(), device.Pixels().end());
    shot.width = device.Width();
    ++shot.presents;
    return index == 0 ? Present(device) : Status::ok;
  }
  bool OpenSound(std::string& reason) override {
    if (!hasSound) reason = "the test's back end has none";
    return hasSound;
  }
  bool AttachSound(platform::SoundRing* ring) override {
    ring_ = ring;
    return hasSound;
  }

  // A message at the start of frame `frame` (a resize message carries the
  // new size in x and y).
  void QueueEvent(std::uint64_t frame, platform::WindowEvent event) { events_[frame].push_back(event); }
  // Key `dik` held from frame `from` up to (not including) frame `to`.
  void HoldKey(std::uint8_t dik, std::uint64_t from, std::uint64_t to) { held_[dik] = {from, to}; }

  // The last presented frame's pixel as 0xRRGGBB.
  std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * pictureWidth_ + x) * 4;
    return std::uint32_t{pixels_[at]} << 16 | std::uint32_t{pixels_[at + 1]} << 8 | pixels_[at + 2];
  }
  std::uint32_t PictureWidth() const { return pictureWidth_; }
  std::uint32_t PictureHeight() const { return pictureHeight_; }
  std::uint64_t Frames() const { return frames_; }
  const std::vector<std::int16_t>& Sound() const { return sound_; }

  // Screen `screen`'s last picture: its width, a pixel as 0xRRGGBB, how
  // many pixels are `rgb`, and how many frames it was shown.
  std::uint32_t ScreenWidth(std::size_t screen) const { return Find(screen).width; }
  std::uint32_t ScreenPixel(std::size_t screen, std::uint32_t x, std::uint32_t y) const {
    const Shot& shot = Find(screen);
    const std::size_t at = (std::size_t{y} * shot.width + x) * 4;
    return at + 2 < shot.pixels.size()
               ? std::uint32_t{shot.pixels[at]} << 16 | std::uint32_t{shot.pixels[at + 1]} << 8 | shot.pixels[at + 2]
               : 0xFFFFFFFF;
  }
  std::size_t ScreenCount(std::size_t screen, std::uint32_t rgb) const {
    const Shot& shot = Find(screen);
    std::size_t count = 0;
    for (std::size_t at = 0; at + 3 < shot.pixels.size(); at += 4) {
      count +=
          (std::uint32_t{shot.pixels[at]} << 16 | std::uint32_t{shot.pixels[at + 1]} << 8 | shot.pixels[at + 2]) == rgb;
    }
    return count;
  }
  std::uint64_t ScreenPresents(std::size_t screen) const { return Find(screen).presents; }

  bool hasSound = true;
  std::function<void(std::uint64_t frame, const platform::RenderDevice&)> onPresent;
  std::vector<platform::ScreenArea> screens;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint64_t frameLimit_;
  std::uint64_t frames_ = 0;
  std::map<std::uint64_t, std::deque<platform::WindowEvent>> events_;
  std::map<std::uint8_t, std::pair<std::uint64_t, std::uint64_t>> held_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t pictureWidth_ = 0;
  std::uint32_t pictureHeight_ = 0;
  platform::SoundRing* ring_ = nullptr;
  std::vector<std::int16_t> sound_;
  struct Shot {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint64_t presents = 0;
  };
  const Shot& Find(std::size_t screen) const {
    static const Shot none;
    const auto found = shots_.find(screen);
    return found == shots_.end() ? none : found->second;
  }
  std::map<std::size_t, Shot> shots_;
};

}  // namespace savertest
