#pragma once
// The sound output of the screensaver: the back end's audio device (a real
// one through the window back end, the WAV collector when headless). Streams
// made on it take consecutive numbers from 1.
#include <cstdint>
#include <string>

namespace platform {
class ScreenBackEnd;
}

class SoundDevice {
 public:
  // Opens the back end's sound output; true at once when it already has
  // one. False, with the reason in Failure(), when there is none.
  bool Init(platform::ScreenBackEnd& backEnd);
  const std::string& Failure() const { return failure_; }
  void Release();
  bool Exists() const { return backEnd_ != nullptr; }
  platform::ScreenBackEnd* BackEnd() const { return backEnd_; }
  std::uint32_t TakeStreamNumber() { return nextStreamNumber_++; }

 private:
  platform::ScreenBackEnd* backEnd_ = nullptr;
  std::uint32_t nextStreamNumber_ = 1;
  std::string failure_;
};
