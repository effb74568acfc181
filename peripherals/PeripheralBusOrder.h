#pragma once
// Which bus hooks each device type takes part in and where it stands among
// the devices of each (MachinePeripheral::GetBusHooks, GetBusOrder): one row
// per type, lower first. The value of a port read passes through every device
// in turn, so the last device that answers wins; the order is the hardware's,
// as the expansion bus chains the devices.
#include <cstdint>

#include "foundation/PeripheralType.h"
#include "machine/MachinePeripheral.h"

// The place of `type` among the devices of `hook`; types that no Spectrum
// device list names stand after all of them, in type order.
std::int32_t GetPeripheralBusOrder(PeripheralType type, BusHook hook);
// ToBit(hook) for every hook the row of `type` gives a place in.
std::uint32_t GetPeripheralBusHooks(PeripheralType type);
