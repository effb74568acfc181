#pragma once
// What snapshot files read and write of a Jupiter Ace beyond what every
// machine offers: its RAM block, laid out as below, the memory image from
// 0x2000 on and the top of RAM. The Ace model implements it; a machine hands
// it out through Machine::GetJupiterState.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class JupiterState {
 public:
  // The RAM block: 1 KiB of video RAM, 1 KiB of character RAM, 1 KiB of user
  // RAM, then the expansion RAM.
  static constexpr std::size_t kBaseRAM = 3072;
  static constexpr std::size_t kVideoRAM = 0;
  static constexpr std::size_t kCharacterRAM = 0x400;
  static constexpr std::size_t kUserRAM = 0x800;
  static constexpr std::size_t kExpansionRAM = 0xC00;

  virtual ~JupiterState() = default;

  virtual std::span<std::uint8_t> GetRAMBlock() = 0;
  // The memory from 0x2000 to the top of RAM as the CPU reads it.
  virtual void GetMemoryImage(std::vector<std::uint8_t>& image) const = 0;
  virtual std::uint16_t GetRAMTop() const = 0;

 protected:
  JupiterState() = default;
  JupiterState(const JupiterState&) = default;
  JupiterState& operator=(const JupiterState&) = default;
};
