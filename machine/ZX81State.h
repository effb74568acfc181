#pragma once
// What snapshot files read and write of a ZX80 or ZX81 beyond what every
// machine offers: the display logic's VSYNC and line counter, the NMI
// generator and the top of RAM. The ZX80/ZX81 model implements it; a machine
// hands it out through Machine::GetZX81State.
#include <cstdint>

class ZX81State {
 public:
  virtual ~ZX81State() = default;

  virtual bool IsVSyncActive() const = 0;
  virtual void SetVSync(bool on) = 0;
  virtual bool IsNMIGeneratorEnabled() const = 0;
  virtual void EnableNMIGenerator(bool on) = 0;
  // Switching VSYNC on clears the line counter.
  virtual std::uint32_t GetLineCounter() const = 0;
  virtual void SetLineCounter(std::uint32_t value) = 0;
  virtual std::uint16_t GetRAMTop() const = 0;

 protected:
  ZX81State() = default;
  ZX81State(const ZX81State&) = default;
  ZX81State& operator=(const ZX81State&) = default;
};
