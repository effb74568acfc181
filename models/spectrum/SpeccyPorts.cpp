// The ULA's port: every even port address. Reads return the keyboard
// half-rows selected by the address's high byte in bits 0-4 (a pressed key
// reads 0) and the EAR input in bit 6; writes set the border (bits 0-2), MIC
// (bit 3) and the speaker (bit 4). The attached devices see every port cycle
// first, in their bus order; a device that answers keeps the ULA out of it.
#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "models/spectrum/Speccy.h"

std::uint8_t Speccy::ReadPort(std::uint16_t port) {
  keys_.RefreshIfNewFrame();
  std::uint8_t value = 0xFF;
  // One value passes through all the devices, so a later device can change
  // what an earlier one answered.
  if (const std::span<MachinePeripheral* const> devices = GetBusHooks().Get(BusHook::port_read); !devices.empty()) {
    bool answered = false;
    for (MachinePeripheral* device : devices) answered = device->ReadPort(port, value) || answered;
    if (answered) return value;
  }
  // Nobody answers an odd port: the data bus holds what the ULA is fetching.
  if (port & 1) return GetFloatingBusValue();

  value = ula_.ReadEarBits(issue2_ && descriptor_.issue2Option);

  if (TapeDeckLink* deck = GetTapeDeck()) {
    if (ReadTapeEar(*deck, value)) return value;
  }

  // Keys typed by keyboard assistance; the front end's keys wait until it is done.
  value = ApplyKeyboardAssist(port, value);
  if (!keys_.HasInput() || GetKeyboardAssistState() != KeyboardAssistState::idle) return value;
  return keys_.Read(static_cast<std::uint8_t>(port >> 8), value);
}

void Speccy::WritePort(std::uint16_t port, std::uint8_t value) {
  bool answered = false;
  for (MachinePeripheral* device : GetBusHooks().Get(BusHook::port_write)) {
    answered = device->WritePort(port, value) || answered;
  }
  if (answered || (port & 1)) return;
  WriteULAPort(port, value, cpu_.tStates);
}

std::optional<std::uint8_t> Speccy::GetLastPortWrite(std::uint16_t port) const {
  if (port == 0x7FFD && Is128Class()) return GetLastPort7FFD();
  if (port == 0x1FFD && IsPlus3Class()) return GetLastPort1FFD();
  return std::nullopt;
}
