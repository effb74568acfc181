#pragma once
// The keyboard through which the user plays the running program: the key
// state of the back end (256 bytes by scan code, bit 7 set while a key is
// down), read once a frame.
#include <cstdint>

#include "platform/screen/ScreenBackEnd.h"

class KeyboardInput {
 public:
  // Takes the back end's keyboard; always succeeds (0) here.
  std::uint32_t Init(platform::ScreenBackEnd& backEnd);
  // Lets the keyboard go; safe on one never initialised.
  std::uint32_t Shutdown();
  bool HasDevice() const { return backEnd_ != nullptr; }
  // Clears the key state, then fills it from the device when there is one.
  void Read();
  const platform::KeyState& State() const { return keys_; }
  bool IsDown(std::uint8_t dik) const { return (keys_[dik] & 0x80) != 0; }

 private:
  platform::ScreenBackEnd* backEnd_ = nullptr;
  platform::KeyState keys_{};
};
