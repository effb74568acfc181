#pragma once
// The base of every add-on device a machine can carry: joystick and mouse
// interfaces, paging interfaces, sound, speech and colour boards, the ZX
// Printer, Interface 1. A machine holds its devices in its peripheral slots,
// offers them the bus cycles of the hooks they name (port accesses and, for
// devices on the memory bus, the ROM area's memory cycles), lays their memory
// windows over its own while they are paged in, resets them with itself and
// asks them for state text.
//
// A device's life: Create (construction, then Install, once), any number of
// port, reset, paging, feature and state calls from the machine, the host or
// a script, then Detach, then destruction. All of it on the host's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "foundation/PeripheralType.h"
#include "machine/MachinePeripheral.h"
#include "machine/MemoryMapEntry.h"
#include "machine/ROMImage.h"
#include "peripherals/PeripheralFeature.h"

class Machine;

class Peripheral : public MachinePeripheral {
 public:
  // Constructs the class of one type. The parameter is already resolved: the
  // Microdrive count for Interface 1, the MultifaceModel number for the
  // Multiface, nothing for every other type.
  using Builder = std::function<std::unique_ptr<Peripheral>(Machine& machine, PeripheralType type,
                                                            const std::optional<int>& parameter)>;

  // Makes and installs the device of `type` for `machine`; none when it cannot
  // be made, with the reason in `status` when one is given:
  //   bad_param            type above 30, or a Multiface model above 2
  //   unsupported_hardware the type has no device class
  //   not_found            the device's installation failed (a ROM or a sound
  //                        file it needs is missing); the device is gone again
  //                        and `reason`, when given, names what was missing
  // `parameter` is the Multiface model for multiface (default: the machine's,
  // GetDefaultMultifaceModel) and the number of Microdrive units for zx_if1
  // (default: the setting IF1Microdrives); other types ignore it.
  // Create never applies the memory maps: the caller does that after
  // attaching a device that pages memory.
  static std::unique_ptr<Peripheral> Create(Machine& machine, PeripheralType type,
                                            const std::optional<int>& parameter = std::nullopt,
                                            Status* status = nullptr, std::string* reason = nullptr);
  // The same steps with the class that `builder` constructs in place of the
  // type's own (which Create takes from its table of classes).
  static std::unique_ptr<Peripheral> CreateWith(const Builder& builder, Machine& machine, PeripheralType type,
                                                const std::optional<int>& parameter = std::nullopt,
                                                Status* status = nullptr, std::string* reason = nullptr);

  // ---- Virtual operations, in the order the device classes know them ----
  // Frees the memory windows and the ROM image.
  ~Peripheral() override;
  // GetPeripheralName of the type.
  virtual std::string GetName() const;
  // Whether the device has memory windows to lay over the machine's map.
  bool PagesMemory() const override = 0;
  // Called once by the factory after construction; false refuses the device.
  virtual bool Install();
  void Reset() override;
  // The device's port decoders (MachinePeripheral's hooks). A read that the
  // device answers stores its byte into `value` (which may hold what an
  // earlier device answered) and returns true; false leaves it alone. The
  // machine calls them only when GetBusHooks names the hook.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  // The hooks the type's row names and its place in each (PeripheralBusOrder).
  std::uint32_t GetBusHooks() const override;
  std::int32_t GetBusOrder(BusHook hook) const override;
  // Stores a changed paging state and rebuilds the machine's page tables.
  void SetPagingState(std::uint8_t state) override;
  // Appends the device's own state lines (DumpState writes the common ones).
  virtual void DumpDeviceState(std::vector<std::string>& lines) const;
  // Whether attaching or detaching the device needs a hard reset of the machine.
  virtual bool RequiresHardReset() const;
  void Detach() override;
  // A momentary feature (a button) pressed.
  virtual void TriggerFeature(PeripheralFeature feature, std::uint8_t value);
  // A stateful feature (a switch) set by SetFeatureState.
  virtual void OnFeatureStateChanged(PeripheralFeature feature, bool on);

  // ---- What the machine reads of its slots ----
  PeripheralType GetPeripheralType() const override { return type; }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const override { return memory_map; }
  std::uint8_t GetPagingState() const override { return paging_state; }

  // ---- Features: bit n of each mask is feature n ----
  bool IsFeatureSupported(PeripheralFeature feature) const { return HasBit(supported_features, feature); }
  bool IsFeatureStateful(PeripheralFeature feature) const { return HasBit(stateful_features, feature); }
  bool GetFeatureState(PeripheralFeature feature) const { return HasBit(feature_state, feature); }
  // The supported feature numbers, ascending.
  std::vector<std::uint32_t> GetSupportedFeatures() const;
  // Switches a stateful feature and tells the device; a momentary or
  // unsupported feature is ignored.
  void SetFeatureState(PeripheralFeature feature, bool on);

  // Overwrites the start of a loaded ROM image with a snapshot's copy of it
  // (at most the image's length) and marks it custom; does nothing when the
  // ROM was never loaded. The image keeps its size, so the memory windows
  // that point into it stay whole.
  void SetROMImage(std::span<const std::uint8_t> bytes) override;
  const ROMImage& GetROM() const { return rom; }
  const ROMImage* GetROMImage() const override { return &rom; }
  bool IsInstalled() const { return installed; }

  // The common description: name, paged-in line (for devices that page
  // memory), hard-reset line, the features with their states, then the
  // device's own lines.
  void DumpState(std::vector<std::string>& lines) const override;

 protected:
  Peripheral(Machine& owner, PeripheralType created);

  // Loads the device's ROM image into `rom`. When the file cannot be read the
  // image is left unloaded and the refusal reason names the file looked for
  // and what is wrong with it (ROMFailureText: "ROM not found: <path>",
  // "<path> has 8000 bytes of the 8192 it needs"), for the factory to hand
  // on; false then.
  bool LoadDeviceROM(ROMPage id);
  // Raises the CPU's non-maskable interrupt as a device on the bus does: it
  // becomes pending when the NMI line is at its idle high level, and the line
  // is left high.
  void RequestNMI();
  // Whether the host is playing an input recording back; paging interfaces
  // then keep their paging as the recording had it.
  bool IsPlayingRecording() const;

  static bool HasBit(std::uint32_t mask, PeripheralFeature feature) {
    const auto bit = static_cast<std::uint32_t>(feature);
    return bit < 32 && ((mask >> bit) & 1u) != 0;
  }

  Machine* machine;                       // the owner; not owned
  PeripheralType type;                    // as created: tells the Kempston variants apart
  std::uint32_t supported_features = 0;   // bit n: feature n exists on this device
  std::uint32_t feature_state = 0;        // bit n: stateful feature n is on
  std::uint32_t stateful_features = 0;    // bit n: feature n is a switch, else a button
  std::vector<MemoryMapEntry> memory_map; // the windows shown while paged in
  ROMImage rom;                           // as the ROM cache filled it; id any until then
  std::uint8_t paging_state = 0;          // 0 paged out, else paged in
  bool installed = false;
  std::string refusal;                    // why Install refused, for the user
};
