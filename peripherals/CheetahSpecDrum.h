#pragma once
// The Cheetah SpecDrum: an 8-bit digital-to-analogue converter on any Spectrum
// port with address bit 5 low. Each byte written holds its level until the
// next one, so the sound is a step function played through a sample beeper.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peripherals/Peripheral.h"
#include "peripherals/sound/Beeper.h"

class CheetahSpecDrum final : public Peripheral {
 public:
  explicit CheetahSpecDrum(Machine& owner);
  ~CheetahSpecDrum() override;

  bool PagesMemory() const override { return false; }
  // Silence at once.
  void Reset() override;
  // Every port with bit 5 clear: the byte is the DAC's new value, centred on 128.
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;

  Beeper& GetBeeper() { return *beeper_; }
  const Beeper& GetBeeper() const { return *beeper_; }
  std::uint8_t GetDAC() const { return dac_; }
  std::optional<std::uint8_t> GetDACLevel() const override { return dac_; }

 private:
  std::unique_ptr<Beeper> beeper_;
  std::uint8_t dac_ = 0;
};

// The factory's builder for cheetah_specdrum.
std::unique_ptr<Peripheral> MakeSpecDrum(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
