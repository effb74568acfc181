#pragma once
// What a machine needs of an add-on device held in one of its peripheral
// slots: its type, the memory it can lay over the machine's map, whether that
// memory is paged in now, and a last call before the device is detached. The
// device classes implement it; the machine knows no more of them.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/MemoryMapEntry.h"
#include "machine/PeripheralType.h"

class MachinePeripheral {
 public:
  MachinePeripheral() = default;
  virtual ~MachinePeripheral() = default;
  MachinePeripheral(const MachinePeripheral&) = delete;
  MachinePeripheral& operator=(const MachinePeripheral&) = delete;

  virtual PeripheralType GetPeripheralType() const = 0;
  // The windows the device shows while it is paged in. The bytes they point to
  // belong to the device and live as long as it does.
  virtual const std::vector<MemoryMapEntry>& GetMemoryMap() const = 0;
  // 0: paged out. Anything else: the device's windows lie over the machine's.
  virtual std::uint8_t GetPagingState() const = 0;
  // Called once just before the machine destroys a detached device (not when
  // the machine itself is destroyed).
  virtual void Detach() = 0;
  // Appends the device's own lines to the machine's state report.
  virtual void DumpState(std::vector<std::string>& lines) const = 0;
};
