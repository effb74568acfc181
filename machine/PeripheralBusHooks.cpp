#include "machine/PeripheralBusHooks.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kROMAreaBlocks = 0xFFFF;

std::uint64_t BlockBit(std::uint16_t address) { return std::uint64_t{1} << (address >> 10); }

}  // namespace

void PeripheralBusHooks::Rebuild(std::span<MachinePeripheral* const> slotted,
                                 std::span<MachinePeripheral* const> builtIn) {
  mask_ = 0;
  for (std::uint32_t index = 0; index < kBusHookCount; ++index) {
    const auto hook = static_cast<BusHook>(index);
    std::vector<MachinePeripheral*>& list = lists_[index];
    list.clear();
    for (const auto devices : {slotted, builtIn}) {
      for (MachinePeripheral* device : devices) {
        if (device != nullptr && (device->GetBusHooks() & ToBit(hook))) list.push_back(device);
      }
    }
    // Stable: devices of equal place keep the slot order, built-in ones last.
    std::stable_sort(list.begin(), list.end(), [hook](const MachinePeripheral* a, const MachinePeripheral* b) {
      return a->GetBusOrder(hook) < b->GetBusOrder(hook);
    });
    if (!list.empty()) mask_ |= ToBit(hook);
  }
  WatchROMAreaReads();
}

// A block with an address watched on every read leaves the direct paths
// whole; one with addresses watched only on their fetches keeps its data
// reads there, and its fetches everywhere but at those addresses.
void PeripheralBusHooks::WatchROMAreaReads() {
  watchedReads_.reset();
  watchedReadBlocks_ = 0;
  watchedFetchBlocks_ = 0;
  watchedFetches_.fill(0);
  for (const BusHook hook : {BusHook::rom_area_before_read, BusHook::rom_area_after_read}) {
    for (const MachinePeripheral* device : lists_[static_cast<std::uint32_t>(hook)]) {
      const std::span<const std::uint16_t> addresses = device->GetWatchedROMAreaReads();
      if (addresses.empty()) {
        watchedReads_.set();
        watchedReadBlocks_ = kROMAreaBlocks;
        watchedFetchBlocks_ = 0;
        return;
      }
      const bool fetchesOnly = device->WatchesOpcodeFetchesOnly();
      for (const std::uint16_t watched : addresses) {
        const auto address = static_cast<std::uint16_t>(watched & (kROMAreaSize - 1));
        watchedReads_.set(address);
        if (fetchesOnly) {
          watchedFetchBlocks_ |= BlockBit(address);
          watchedFetches_[address / 64] |= std::uint64_t{1} << (address % 64);
        } else {
          watchedReadBlocks_ |= BlockBit(address);
        }
      }
    }
  }
  watchedFetchBlocks_ &= ~watchedReadBlocks_;
}
