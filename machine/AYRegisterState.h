#pragma once
// The register file of an AY-3-8912 sound chip as snapshot files hold it:
// the selected register and the sixteen registers. The chip implements it;
// a Spectrum hands out its built-in chip's (SpectrumState), a sound board
// its own (MachinePeripheral::GetAYRegisters).
#include <cstdint>

class AYRegisterState {
 public:
  virtual ~AYRegisterState() = default;

  virtual std::uint8_t GetSelectedRegister() const = 0;
  virtual void SelectRegister(std::uint8_t reg) = 0;
  // The register as stored (masked to its width).
  virtual std::uint8_t GetRegister(std::uint8_t reg) const = 0;
  // Sets a register and the generators at once.
  virtual void SetRegister(std::uint8_t reg, std::uint8_t value) = 0;

 protected:
  AYRegisterState() = default;
  AYRegisterState(const AYRegisterState&) = default;
  AYRegisterState& operator=(const AYRegisterState&) = default;
};
