#pragma once
// The state of a ZX81 colour board with a character generator (the Chroma
// 81) as snapshot files hold it: its RAM (colour attributes, then from byte
// 1024 on the character set), its mode register and its two switches.
// The board implements it; MachinePeripheral::GetChromaState hands it out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Status.h"

class ChromaState {
 public:
  // Bytes of the character set at the end of the board's RAM.
  static constexpr std::size_t kCharacterSetSize = 0x400;

  virtual ~ChromaState() = default;

  // Whether the board offers each switch, and how it stands.
  virtual bool HasColourBoard() const = 0;
  virtual bool HasCharacterGenerator() const = 0;
  virtual bool IsColourEnabled() const = 0;
  virtual bool IsCharacterGeneratorEnabled() const = 0;
  virtual void SetColourEnabled(bool on) = 0;
  virtual void SetCharacterGeneratorEnabled(bool on) = 0;

  virtual const std::vector<std::uint8_t>& GetColourRAM() const = 0;
  // bad_size when `bytes` does not fit the RAM it replaces.
  virtual Status SetColourRAM(std::span<const std::uint8_t> bytes) = 0;
  virtual Status SetCharacterGeneratorRAM(std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint8_t GetModeRegister() const = 0;
  // A write to the mode port, with what it switches.
  virtual void WriteModeRegister(std::uint8_t value) = 0;

 protected:
  ChromaState() = default;
  ChromaState(const ChromaState&) = default;
  ChromaState& operator=(const ChromaState&) = default;
};
