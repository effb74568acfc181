#include "snapshot/SnapshotROM.h"

#include <algorithm>
#include <vector>

#include "machine/Machine.h"
#include "machine/CartridgeSlot.h"
#include "machine/MachinePeripheral.h"
#include "snapshot/SnapshotHost.h"

SnapshotROM::SnapshotROM(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::rom, std::move(image)) {}

SnapshotROM::~SnapshotROM() = default;

Status SnapshotROM::Parse() {
  if (!CreateMachine(Model::spectrum_48k)) return Status::unsupported_hardware;
  AttachPeripheral(PeripheralType::zx_if2, 0);

  const std::span<const std::uint8_t> bytes = Bytes();
  std::vector<std::uint8_t> cartridge(CartridgeSlot::kCartridgeSize, 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), cartridge.size()), cartridge.begin());

  // The machine may have refused the device; the 48K then runs its own ROM.
  Machine* machine = GetHost().GetMachine();
  if (MachinePeripheral* device = machine->GetPeripheral(PeripheralType::zx_if2)) {
    if (CartridgeSlot* slot = device->GetCartridgeSlot()) slot->InsertROM(cartridge);
  }
  return Status::ok;
}
