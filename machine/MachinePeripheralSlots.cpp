// One slot per PeripheralType. Beside the slots the machine keeps a bit mask
// and an ascending list of the attached types, which the memory map, the state
// report and the system-variable tables walk, and the devices' bus-hook lists,
// which the model's bus cycles walk.
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"

namespace {

// The joystick interfaces an input profile can ask for, with the emulated
// joystick numbers of the profiles (kempston 5, kempston '55' 9, fuller 6,
// boldfield 7).
struct JoystickInterface {
  PeripheralType type;
  std::int32_t emulatedJoystick;
};
constexpr JoystickInterface kJoystickInterfaces[] = {
    {PeripheralType::kempston_joystick, 5},
    {PeripheralType::kempston_55_joystick, 9},
    {PeripheralType::fuller_box, 6},
    {PeripheralType::boldfield_joystick, 7},
};

}  // namespace

MachinePeripheral* Machine::GetPeripheral(PeripheralType type) const {
  const auto index = static_cast<std::uint32_t>(type);
  return index < kPeripheralSlotCount ? peripherals_[index].get() : nullptr;
}

void Machine::RebuildAttachedList() {
  attachedMask_ = 0;
  attachedList_.fill(static_cast<std::uint32_t>(PeripheralType::none));
  std::size_t next = 0;
  for (std::uint32_t type = 0; type < kPeripheralSlotCount; ++type) {
    if (!peripherals_[type]) continue;
    attachedList_[next++] = type;
    attachedMask_ |= 1u << type;
  }
  std::array<MachinePeripheral*, kPeripheralSlotCount> slotted{};
  for (std::uint32_t type = 0; type < kPeripheralSlotCount; ++type) slotted[type] = peripherals_[type].get();
  busHooks_.Rebuild(slotted, builtInDevices_);
  OnAttachedDevicesChanged();
}

void Machine::AddBuiltInDevice(MachinePeripheral& device) {
  builtInDevices_.push_back(&device);
  RebuildAttachedList();
}

void Machine::RemoveBuiltInDevice(MachinePeripheral& device) {
  std::erase(builtInDevices_, &device);
  RebuildAttachedList();
}

bool Machine::AttachPeripheral(PeripheralType type, bool attach, const std::optional<int>& extra) {
  const auto index = static_cast<std::uint32_t>(type);
  if (index >= kPeripheralSlotCount || !IsPeripheralSupported(type)) return false;
  std::unique_ptr<MachinePeripheral>& slot = peripherals_[index];
  if ((slot != nullptr) == attach) return false;

  std::unique_ptr<MachinePeripheral> detached;
  if (attach) {
    slot = host_.CreatePeripheral(*this, type, extra);
    if (!slot) return false;  // no such device, or its installation refused
  } else {
    slot->Detach();
    detached = std::move(slot);
  }
  peripheralConfigStamp_ = TakeSequenceNumber();
  RebuildAttachedList();
  if (detached) {
    // Its windows may still be in the page tables: take them out before the
    // memory they point to is freed with the device.
    std::vector<ByteRange> windows;
    for (const MemoryMapEntry& entry : detached->GetMemoryMap()) {
      windows.push_back({entry.read, entry.readSize});
      windows.push_back({entry.write, entry.writeSize});
    }
    if (IsMapped(windows)) ApplyMemoryMaps();
    detached.reset();
  } else if (slot->GetPagingState() != 0) {
    // A device that installs itself paged in (a colour board's RAM) shows its
    // windows from the moment it is attached, whoever attached it.
    ApplyMemoryMaps();
  }
  host_.NotifyObservers(attach ? kPeripheralAttachedEvent : kPeripheralDetachedEvent, index);
  return true;
}

std::uint32_t Machine::GetPeripheralsForInputProfiles() const {
  std::uint32_t mask = 0;
  for (const JoystickInterface& joystick : kJoystickInterfaces) {
    if (IsPeripheralSupported(joystick.type) && host_.IsJoystickEmulated(joystick.emulatedJoystick)) {
      mask |= 1u << static_cast<std::uint32_t>(joystick.type);
    }
  }
  return mask;
}
