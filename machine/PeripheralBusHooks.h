#pragma once
// The machine's lists of the devices that take part in each bus hook, in the
// order the devices give (MachinePeripheral::GetBusOrder), and the mask of the
// hooks that have any. Rebuilt whenever a device joins or leaves the machine;
// the bus cycles only walk them.
#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/MachinePeripheral.h"

class PeripheralBusHooks {
 public:
  // `slotted`: the devices of the peripheral slots in slot order; `builtIn`:
  // the model's own devices, which follow them where their places are equal.
  void Rebuild(std::span<MachinePeripheral* const> slotted, std::span<MachinePeripheral* const> builtIn);

  std::uint32_t GetMask() const { return mask_; }
  // Whether a device of the ROM-area read hooks watches a read of `address`
  // (below 0x4000), on any cycle or on its opcode fetches.
  bool IsWatchedROMAreaRead(std::uint16_t address) const { return watchedReads_[address & 0x3FFF]; }
  // The 1 KiB blocks of the ROM area (bit n: the block at n KiB) holding an
  // address whose every read a device watches; empty when no device of the
  // ROM-area read hooks is attached.
  std::uint64_t GetWatchedReadBlocks() const { return watchedReadBlocks_; }
  // The other blocks holding an address a device watches only on its opcode
  // fetches: their data reads need no hook, and their fetches only at the
  // addresses set in GetWatchedFetches.
  std::uint64_t GetWatchedFetchBlocks() const { return watchedFetchBlocks_; }
  // One bit per address of the ROM area (bit a % 64 of word a / 64), set
  // where a device watches the opcode fetch.
  const std::uint64_t* GetWatchedFetches() const { return watchedFetches_.data(); }
  std::span<MachinePeripheral* const> Get(BusHook hook) const { return lists_[static_cast<std::uint32_t>(hook)]; }

 private:
  static constexpr std::uint32_t kROMAreaSize = 0x4000;

  void WatchROMAreaReads();

  std::array<std::vector<MachinePeripheral*>, kBusHookCount> lists_;
  std::uint32_t mask_ = 0;
  std::bitset<kROMAreaSize> watchedReads_;
  std::uint64_t watchedReadBlocks_ = 0;
  std::uint64_t watchedFetchBlocks_ = 0;
  std::array<std::uint64_t, kROMAreaSize / 64> watchedFetches_{};
};
