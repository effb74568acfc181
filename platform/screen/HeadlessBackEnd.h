#pragma once
// The back end of runs without a display (tests, batch pictures): every
// presented frame is written as a PNG, the sound that would have played is
// collected and written as a WAV file by Finish, and keys come from a key
// script. Time is counted in frames of 1/50 second, so a run gives the same
// files every time.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/screen/KeyScript.h"
#include "platform/screen/ScreenBackEnd.h"

namespace platform {

class HeadlessBackEnd final : public ScreenBackEnd {
 public:
  static constexpr std::uint32_t kFrameRate = 50;
  static constexpr std::uint32_t kSamplesPerFrame = 882;  // 44,100 / 50

  struct Options {
    std::uint32_t width = 600;  // the test window's client size
    std::uint32_t height = 400;
    // The run reports its window closed after this many frames; 0: never.
    std::uint64_t frameLimit = 0;
    // Frames go to frame_00000.png, frame_00001.png, ...; sound to sound.wav.
    std::filesystem::path outputFolder = ".";
    KeyScript keys;
    // Once this returns true the run reports its window closed and writes no
    // further frame (an interrupt, a program that could not start).
    std::function<bool()> stopWhen;
  };

  explicit HeadlessBackEnd(Options options);

  std::uint32_t Width() const override { return options_.width; }
  std::uint32_t Height() const override { return options_.height; }
  bool PollEvent(WindowEvent& event) override;
  void ReadKeys(KeyState& keys) override;
  // Writes the frame's PNG and takes one frame of sound from the ring.
  Status Present(const RenderDevice& device) override;
  bool AttachSound(SoundRing* ring) override;
  // Frames go to files as fast as they come: there is no retrace to wait for.
  void SetVerticalSync(bool /*wait*/) override {}

  // Writes the collected sound (16-bit mono PCM at 44,100 Hz) when any ring
  // was attached. error_saving_file when the file cannot be written.
  Status Finish();

  std::uint64_t FramesPresented() const { return frame_; }
  // How many frame files could not be written, and the first of them.
  std::uint64_t FramesNotWritten() const { return framesNotWritten_; }
  const std::filesystem::path& FirstFrameNotWritten() const { return firstNotWritten_; }
  static std::filesystem::path FrameFileName(std::uint64_t frame);
  static constexpr const char* kSoundFileName = "sound.wav";

 private:
  void QueueFrameEvents();

  Options options_;
  std::uint64_t frame_ = 0;
  std::uint64_t framesNotWritten_ = 0;
  std::filesystem::path firstNotWritten_;
  KeyState keys_{};
  std::deque<WindowEvent> events_;
  SoundRing* ring_ = nullptr;
  bool soundAttached_ = false;
  std::vector<std::int16_t> sound_;
};

}  // namespace platform
