#pragma once
// The Spectrum keyboard as the ULA reads it: eight half-rows of five keys,
// built each input frame from the front end's keys, its extra keys, the
// joysticks that play keys and the input profiles that press keys, and read
// through the high byte of a ULA port address. The last read is cached until
// the input changes, since software polls the same half-rows many times a
// frame.
#include <array>
#include <cstddef>
#include <cstdint>

#include "basic/KeyNames.h"
#include "foundation/Enums.h"
#include "machine/InputState.h"

class SpeccyKeyMatrix {
 public:
  using HalfRows = std::array<std::uint8_t, 8>;

  // `model` resolves the profiles' key names.
  explicit SpeccyKeyMatrix(Model model) : model_(model) {}

  // Presses `key` in a half-row array; returns the key's bit number.
  static std::uint8_t SetKey(HalfRows& halfRows, KeyboardKey key);

  // The front end's input record; null: no keys are read.
  void SetInput(InputState* input) { input_ = input; }
  bool HasInput() const { return input_ != nullptr; }
  // Rebuilds the readable half-rows of `input` from its raw rows and extra keys.
  void Refresh(InputState& input) const;
  // At each ULA port read: a new input frame rebuilds the half-rows and
  // forgets the cached read.
  void RefreshIfNewFrame() {
    if (input_ && input_->frame != lastInputFrame_) {
      Refresh(*input_);
      lastInputFrame_ = input_->frame;
      cacheValid_ = false;
    }
  }
  // `value` with the key bits (0-4) of every half-row whose address line in
  // `highByte` is low cleared where a key is pressed. Needs an input record.
  std::uint8_t Read(std::uint8_t highByte, std::uint8_t value) {
    if (cacheValid_ && highByte == cacheHighByte_) return static_cast<std::uint8_t>((value & 0xE0) | cacheBits_);
    // Every half-row whose address line is low is read at once.
    for (std::uint32_t row = 0; row < 8; ++row) {
      if (!(highByte & (1u << row))) value = static_cast<std::uint8_t>(value & ~input_->halfRows[row]);
    }
    cacheValid_ = true;
    cacheHighByte_ = highByte;
    cacheBits_ = value & 0x1F;
    return value;
  }

 private:
  Model model_;
  InputState* input_ = nullptr;
  std::uint32_t lastInputFrame_ = 0;
  // The last keyboard read: its address high byte and the five key bits, valid
  // until the input changes.
  std::uint8_t cacheHighByte_ = 0;
  bool cacheValid_ = false;
  std::uint8_t cacheBits_ = 0;
};
