#pragma once
// The Multiface One, 128 and 3: a red button that stops any program through
// the NMI, and 8 KiB of ROM plus 8 KiB of RAM that page in over 0x0000-0x3FFF
// when the CPU fetches the NMI routine's first opcode at 0x0066. The software
// in its ROM then talks to the interface through its ports: it learns which
// screen the 128K shows, acknowledges the button and hides the interface or
// keeps it visible, and pages it out again on the way back to the program.
//
// The 128 and 3 start hidden and become visible when they page in; a hidden
// Multiface One (the setting Multiface1Visible off) ignores its button and its
// ports for good. While the host plays an input recording back the interface
// changes neither its paging nor its visibility, and its button does nothing:
// an NMI the recording does not hold would put the playback out of step.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/MultifaceState.h"
#include "peripherals/MultifaceModel.h"
#include "peripherals/Peripheral.h"

class Multiface final : public Peripheral, public MultifaceState {
 public:
  static constexpr std::size_t kRAMSize = MultifaceState::kRAMSize;

  Multiface(Machine& owner, MultifaceModel model);

  bool PagesMemory() const override { return true; }
  // Clears the paging and the button latch, sizes the RAM to 8 KiB (keeping
  // what it holds) and loads the model's ROM; false, with the file named in
  // the refusal, when the ROM cannot be read.
  bool Install() override;
  void Reset() override;
  // "Romantic Robot Multiface " and the model: "1", "128" or "3".
  std::string GetName() const override;
  // The model's port decoding (One: (port AND 0x72) = 0x12; 128: (port AND
  // 0x72) = 0x32; 3: (port AND 0x74) = 0x34). Reads page the interface in or
  // out by address bit 7; writes acknowledge the button.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  // Pages in before the opcode fetch at 0x0066 (PagingTriggers).
  void BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) override;
  std::span<const std::uint16_t> GetWatchedROMAreaReads() const override;
  bool WatchesOpcodeFetchesOnly() const override;
  // Paging in also makes a 128 or 3 visible; nothing changes during playback.
  void SetPagingState(std::uint8_t state) override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;
  // The button: one NMI until the software acknowledges it by a port write.
  void TriggerFeature(PeripheralFeature feature, std::uint8_t value) override;

  const std::vector<std::uint8_t>& GetRAM() const { return ram_; }
  MultifaceModel GetModel() const { return model_; }
  bool IsVisible() const { return visible_; }
  bool IsNMILatched() const { return nmiLatch_; }

  MultifaceState* GetMultifaceState() override { return this; }
  std::int32_t GetModelNumber() const override { return static_cast<std::int32_t>(model_); }
  bool IsEnabled() const override { return visible_; }
  void SetEnabled(bool enabled) override { visible_ = enabled; }
  bool IsButtonLatched() const override { return nmiLatch_; }
  void SetButtonLatched(bool latched) override { nmiLatch_ = latched; }
  std::span<const std::uint8_t> GetRAMImage() const override { return ram_; }
  // Copies into the RAM in place: the memory window points into it.
  bool SetRAMImage(std::span<const std::uint8_t> image) override;

 private:
  MultifaceModel model_;
  bool nmiLatch_ = false;
  bool visible_ = false;
  std::vector<std::uint8_t> ram_;
};

// The factory's builder for multiface; the parameter is the MultifaceModel.
std::unique_ptr<Peripheral> MakeMultiface(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
