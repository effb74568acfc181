#pragma once
// The sound output of the screensaver: the back end's audio device (a real
// one through the window back end, the WAV collector when headless). Streams
// made on it take consecutive numbers from 1.
#include <cstdint>

namespace platform {
class ScreenBackEnd;
}

class SoundDevice {
 public:
  // Takes the back end's sound output; true at once when it already has one.
  bool Init(platform::ScreenBackEnd& backEnd);
  void Release();
  bool Exists() const { return backEnd_ != nullptr; }
  platform::ScreenBackEnd* BackEnd() const { return backEnd_; }
  std::uint32_t TakeStreamNumber() { return nextStreamNumber_++; }

 private:
  platform::ScreenBackEnd* backEnd_ = nullptr;
  std::uint32_t nextStreamNumber_ = 1;
};
