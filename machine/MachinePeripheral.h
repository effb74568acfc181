#pragma once
// What a machine needs of an add-on device held in one of its peripheral
// slots: its type, the memory it can lay over the machine's map, whether that
// memory is paged in now, its bus decoders and a last call before the device
// is detached; and, for the snapshot files and the front ends, its paging and
// ROM and the state interface of its kind. The device classes implement it;
// nothing above the devices knows more of them.
//
// A device owns its bus decoding and its paging. It names the bus hooks it
// takes part in and its place among the devices of each; the machine keeps one
// list per hook of the devices that want it, in that order, and offers every
// cycle of the hook's kind to the list. A machine whose devices want no hook
// of a kind pays one test of an empty list for it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/PeripheralType.h"
#include "machine/MemoryMapEntry.h"

class AYRegisterState;
class CartridgeSlot;
class ChromaState;
class MicrodriveUnits;
class MultifaceState;
class PrinterOutput;
struct ROMImage;

// The bus cycles a device can watch. The ROM-area hooks see the CPU's memory
// cycles below 0x4000, where the Spectrum's devices that sit on the memory bus
// (paging interfaces, the Currah units) decode addresses.
enum class BusHook : std::uint32_t {
  port_read = 0,             // ReadPort
  port_write = 1,            // WritePort
  rom_area_before_read = 2,  // BeforeROMAreaRead: may page in before the byte is read
  rom_area_after_read = 3,   // AfterROMAreaRead: sees, and may change, the byte read
  rom_area_write = 4,        // WriteROMArea
};
inline constexpr std::uint32_t kBusHookCount = 5;
constexpr std::uint32_t ToBit(BusHook hook) { return 1u << static_cast<std::uint32_t>(hook); }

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
  // The machine's reset reaches its devices.
  virtual void Reset() {}

  // ---- Paging and ROM, as snapshot files restore them ----
  // Whether the device has memory windows to lay over the machine's map.
  virtual bool PagesMemory() const { return false; }
  // Stores a changed paging state and rebuilds the machine's page tables.
  virtual void SetPagingState(std::uint8_t) {}
  // Overwrites the start of the device's loaded ROM image with a snapshot's
  // copy of it; does nothing for a device without a ROM.
  virtual void SetROMImage(std::span<const std::uint8_t>) {}
  // The device's ROM image as it holds it now; null for a device without one.
  virtual const ROMImage* GetROMImage() const { return nullptr; }
  // The last byte written to a sound device's DAC; none for other devices.
  virtual std::optional<std::uint8_t> GetDACLevel() const { return std::nullopt; }

  // ---- The state of a kind of device; null for the other kinds ----
  virtual AYRegisterState* GetAYRegisters() { return nullptr; }
  virtual ChromaState* GetChromaState() { return nullptr; }
  virtual CartridgeSlot* GetCartridgeSlot() { return nullptr; }
  virtual MicrodriveUnits* GetMicrodriveUnits() { return nullptr; }
  virtual PrinterOutput* GetPrinterOutput() { return nullptr; }
  virtual MultifaceState* GetMultifaceState() { return nullptr; }

  // ---- Bus hooks ----
  // ToBit(hook) for each hook the device takes part in. Read when the device
  // joins or leaves the machine, so it must not change in between.
  virtual std::uint32_t GetBusHooks() const { return 0; }
  // The device's place among the devices of `hook`: lower goes first; equal
  // places keep the order of the slots (by type), built-in devices last.
  virtual std::int32_t GetBusOrder(BusHook) const { return 0; }
  // The ROM-area addresses whose reads the device's two read hooks need to
  // see (a paging interface watches only the addresses it pages at); empty:
  // every address. Read with GetBusHooks, so it must not change in between.
  // The machine skips the read hooks for addresses no device watches.
  virtual std::span<const std::uint16_t> GetWatchedROMAreaReads() const { return {}; }
  // True when the two read hooks act only on the opcode fetches (M1) of the
  // watched addresses, as a paging interface that decodes M1 does: the
  // machine then keeps the other reads of those addresses, and every cycle
  // at the addresses it does not watch, on the CPU's direct paths. Read with
  // GetBusHooks.
  virtual bool WatchesOpcodeFetchesOnly() const { return false; }
  // A port cycle. A read that the device answers stores its byte into `value`
  // (which holds what the devices before it answered, 0xFF when none did) and
  // returns true; false leaves it alone. A write returns true when the device
  // took it, which keeps the machine's own ports out of it.
  virtual bool ReadPort(std::uint16_t, std::uint8_t&) { return false; }
  virtual bool WritePort(std::uint16_t, std::uint8_t) { return false; }
  // A memory cycle below 0x4000: before the byte is read (a device that pages
  // in here gives the cycle its own byte), after it with the byte read, and a
  // write (which the ROM itself ignores). `opcodeFetch` tells an M1 cycle.
  virtual void BeforeROMAreaRead(std::uint16_t, bool /*opcodeFetch*/) {}
  virtual void AfterROMAreaRead(std::uint16_t, bool /*opcodeFetch*/, std::uint8_t& /*value*/) {}
  virtual void WriteROMArea(std::uint16_t, std::uint8_t) {}
};
