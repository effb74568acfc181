#pragma once
// The Microdrive units of a device that drives them (the Interface 1), as the
// front ends reach them to list and insert cartridges. The device implements
// it; MachinePeripheral::GetMicrodriveUnits hands it out.
#include <cstdint>
#include <memory>

#include "base/Status.h"

class DataSource;
class MicrodriveUnit;

class MicrodriveUnits {
 public:
  virtual ~MicrodriveUnits() = default;

  // Unit `number`, counted from 1; null when there is no such unit.
  virtual MicrodriveUnit* GetUnit(std::uint32_t number) const = 0;
  // How many units there are (numbered 1 to the count).
  virtual std::uint32_t GetUnitCount() const = 0;
  virtual Status InsertCartridge(std::uint32_t unit, std::shared_ptr<DataSource> image, bool writeProtect) = 0;

 protected:
  MicrodriveUnits() = default;
  MicrodriveUnits(const MicrodriveUnits&) = default;
  MicrodriveUnits& operator=(const MicrodriveUnits&) = default;
};
