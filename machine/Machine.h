#pragma once
// The base of every emulated computer. It holds what does not depend on the
// model: the 1 KiB memory page tables and the memory maps that fill them, the
// absolute T-state clock and the frame and tape events, the peripheral slots,
// the audio-device list and the ROM and RAM buffers. The models supply the CPU
// object, the screen, timings, paging and everything BASIC-specific through the
// virtual operations below.
//
// A machine is used by one thread at a time, the thread of its host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/Status.h"
#include "foundation/memview.h"
#include "machine/EventScheduler.h"
#include "machine/MemoryMapEntry.h"
#include "machine/PeripheralType.h"
#include "machine/ROMImage.h"

namespace glimz80 {
class Z80;
}
class MachineAudioDevice;
class MachineHostServices;
class MachinePeripheral;
class TapeSoundDevice;

// Level of a CPU input line. High is the inactive level of INT and NMI.
enum class LineState : std::uint8_t { low = 0, high = 1 };
// "low", "high", otherwise "<bad LineState>".
std::string GetLineStateText(LineState state);

// Clock and screen geometry of a model; all 0 until the model sets them.
struct MachineTiming {
  std::uint32_t clockHz = 0;
  std::uint32_t frameTStates = 0;
  std::uint32_t lineTStates = 0;
  std::uint32_t firstPaperLine = 0;
  std::uint32_t linesBeforeTopBorder = 0;
  std::uint32_t topBorderLines = 0;
  std::uint32_t bottomBorderLines = 0;
  std::uint32_t contentionStart = 0;
  std::uint32_t firstPixelTState = 0;
  std::uint32_t paperWidth = 0;
  std::uint32_t totalWidth = 0;
  std::uint32_t paperHeight = 0;
  std::uint32_t visibleHeight = 0;
  std::uint32_t leftBorder = 0;
  std::uint32_t rightBorder = 0;
  std::uint32_t intLength = 0;
};

class Machine {
 public:
  // Observer events the machine sends through its host.
  static constexpr std::uint32_t kPeripheralAttachedEvent = 5;
  static constexpr std::uint32_t kPeripheralDetachedEvent = 6;

  // Ids of the five events every machine registers, in registration order
  // (1 to 5 on a fresh machine; a model's own events follow).
  struct EventIds {
    std::uint32_t setINTLineHigh = 0;
    std::uint32_t frameStart = 0;
    std::uint32_t frameEnd = 0;
    std::uint32_t tapeEdge = 0;
    std::uint32_t startTape = 0;
  };

  using PageDigests = std::vector<std::pair<std::uint8_t, std::string>>;

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Virtual operations, in the order the models know them by.
  virtual ~Machine();
  // Second-stage set-up after construction (ROM images, RAM contents, timings).
  virtual Status Initialise();
  virtual std::uint8_t GetPagedRAMPage() const;
  // Rebuilds the model's own memory map for the current paging and applies it
  // (ApplyMemoryMaps).
  virtual void UpdateMemoryMap() = 0;
  // The CPU's T-state counter within the current frame.
  virtual std::uint32_t GetFrameTStates() const = 0;
  // Appends the machine's RAM page numbers.
  virtual void GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const;
  virtual bool IsRAMPageable() const;
  virtual bool SetCustomROMs(const memview& buffer);
  virtual bool GetCustomROMs(std::vector<std::uint8_t>& buffer) const;
  // One RAM page's bytes: here the whole RAM block for page 0, nothing for others.
  virtual memview GetRAMPage(std::uint8_t page) const;
  virtual void RefreshScreen();
  // Beam column and line for the current T-state; -1 and -1 here.
  virtual void GetBeamPosition(int& column, int& line) const;
  virtual FileFormat GetNativeSnapshotType() const = 0;
  virtual bool IsROMPageable() const;
  virtual std::uint8_t GetRAMPageAtC000() const;
  virtual bool SetRAMSize(std::size_t bytes);
  virtual bool UpdatesWhilePaused() const;
  virtual bool IsSpectrumFamily() const;
  virtual bool CanRecordRZX() const;
  virtual void OnSnapshotApplied();
  virtual void AdvanceFlash();
  virtual void Reset() = 0;
  virtual bool CanSaveSnapshotType(FileFormat format) const = 0;
  virtual void DumpModelState(std::vector<std::string>& lines) const;
  virtual void UpdateScreen();
  virtual const glimz80::Z80& GetZ80() const = 0;
  virtual glimz80::Z80& GetZ80() = 0;
  // Reads or writes a byte of a named page of the machine itself; false when
  // the machine does not hold that page.
  virtual bool PeekPaged(const PageDescriptor& where, std::uint8_t& value) const;
  virtual bool PokePaged(const PageDescriptor& where, std::uint8_t value);
  virtual bool IsDifferentPage(const PageDescriptor& first, const PageDescriptor& second) const;
  virtual std::optional<std::string> GetSystemErrorReport();
  virtual bool IsPeripheralSupported(PeripheralType type) const = 0;
  virtual std::optional<std::string> GetTapeLoadCommand() const;
  virtual void PrepareForTapeLoad();
  virtual std::optional<std::string> GetRunCommand() const;
  // Empties the scheduler and schedules the frame's repeating events.
  virtual void ScheduleFrameEvents();
  virtual void RescheduleFrameEvents();
  virtual void SetINTLineLow();
  virtual void SetINTLineHigh();
  virtual void OnFrameStart();
  virtual void OnFrameEnd();
  virtual bool IsSystemErrorCode(std::uint8_t code) const = 0;
  virtual std::string GetSystemErrorText(std::uint8_t code) const = 0;

  // A fresh value of the process-wide sequence (from 1) that machines take for
  // their peripheral configuration stamps and hosts for their instance
  // numbers; no two values taken in the process are equal.
  static std::uint32_t TakeSequenceNumber();
  // The 1 KiB of 0xFF that unmapped blocks read, shared by every machine.
  static const std::uint8_t* UnmappedReadPage();

  MachineHostServices& GetHost() const { return host_; }
  Model GetModel() const { return model_; }
  std::string GetModelName() const;
  const MachineTiming& GetTiming() const { return timing_; }
  std::uint32_t GetRAMSeed() const { return ramSeed_; }
  bool IsScreenUpdated() const { return screenUpdated_; }
  void SetScreenUpdated(bool updated) { screenUpdated_ = updated; }

  // ---- Memory: page tables and memory maps ----
  // The CPU's memory accesses: one indexed load through the page tables.
  std::uint8_t ReadByte(std::uint16_t address) const { return readPages_[address >> 10][address & 0x3FF]; }
  void WriteByte(std::uint16_t address, std::uint8_t value) { writePages_[address >> 10][address & 0x3FF] = value; }

  // Rebuilds both tables from the own memory map and then the windows of every
  // paged-in device, in ascending type order; later windows win.
  void ApplyMemoryMaps();
  // The byte at the descriptor's address in the page it names, or in the
  // current mapping when it names none; the descriptor's page fields are set
  // to the pages actually read.
  std::uint8_t ReadPagedByte(PageDescriptor& where);
  std::uint16_t PeekWord(std::uint16_t address) const;
  // Copies bytes into the address space through the write table (no timing,
  // no hooks); returns the number of bytes written.
  std::size_t WriteMemoryBlock(const memview& data, std::uint16_t start);
  // SHA-1 (40 lower-case hex digits) of `count` bytes (at most 65536) read
  // through the read table from `start` on, wrapping at 0xFFFF.
  std::string GetMemorySHA1(std::uint16_t start, std::uint32_t count) const;
  // Rebuilds the referenced ROM and RAM lists when the peripheral
  // configuration changed since they were last built.
  void UpdatePageLists();
  // Appends (page, SHA-1 of the page's bytes) for every ROM or RAM page held
  // by the machine and its devices.
  void GetROMPages(PageDigests& pages);
  void GetRAMPages(PageDigests& pages);

  const std::uint8_t* GetReadPage(std::size_t block) const { return readPages_[block]; }
  const std::uint8_t* GetWritePage(std::size_t block) const { return writePages_[block]; }
  ROMPage GetBlockROM(std::size_t block) const { return blockROM_[block]; }
  RAMPage GetBlockRAM(std::size_t block) const { return blockRAM_[block]; }
  // ROM of the last ROM block applied; any (255) when none.
  ROMPage GetPagedROM() const { return pagedROM_; }
  // This machine's 1 KiB that takes writes to ROM and unmapped blocks.
  const std::uint8_t* GetDiscardWritePage() const { return discardWritePage_.data(); }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const { return memoryMap_; }
  const std::vector<std::uint8_t>& GetReferencedROMs() const { return referencedROMs_; }
  const std::vector<std::uint8_t>& GetReferencedRAMPages() const { return referencedRAMPages_; }
  const std::vector<ROMImage>& GetROMs() const { return roms_; }
  const std::vector<std::uint8_t>& GetRAM() const { return ram_; }

  // ---- Time: the absolute clock and the frame and tape events ----
  // T-states executed since construction: the absolute count up to the
  // reference plus the CPU's progress since (a 32-bit difference).
  std::uint64_t GetTotalTStates() const;
  std::uint64_t GetAbsoluteTStates() const { return absoluteTStates_; }
  std::uint32_t GetTStateReference() const { return tStateReference_; }
  // Around every run of the CPU the host sets the reference to the CPU's
  // counter, runs it, adds the T-states run and sets the reference again.
  void SetTStateReference(std::uint32_t tStates) { tStateReference_ = tStates; }
  void AddAbsoluteTStates(std::uint64_t tStates) { absoluteTStates_ += tStates; }
  // Schedules "Start Tape" `seconds` after T-state 0 of the current frame.
  void ScheduleTapeStart(float seconds);
  // Positions the machine inside its frame (T modulo the frame length) as
  // both the T-state reference and the CPU's counter; the absolute count stays.
  void SetFrameTStates(std::uint32_t tStates);
  EventScheduler& GetScheduler() { return scheduler_; }
  const EventScheduler& GetScheduler() const { return scheduler_; }
  const EventIds& GetEventIds() const { return eventIds_; }

  // ---- Audio devices ----
  // The devices told of every frame start and end, the tape sound first. A
  // device is listed once; the machine owns only the tape sound.
  const std::vector<MachineAudioDevice*>& GetAudioDevices() const { return audioDevices_; }
  void AddAudioDevice(MachineAudioDevice* device);
  void RemoveAudioDevice(MachineAudioDevice* device);
  TapeSoundDevice* GetTapeSound() const { return tapeSound_.get(); }

  // ---- Peripheral slots ----
  // Attaches or detaches the device of `type`; true exactly when the slot
  // changed. `extra` goes to the device's creation (Multiface model,
  // Microdrive count). Detaching a device whose memory is mapped re-applies
  // the memory maps before the device goes; otherwise callers that changed
  // the paging apply the maps themselves.
  bool AttachPeripheral(PeripheralType type, bool attach, const std::optional<int>& extra = std::nullopt);
  // Bits (1 << type) of the joystick interfaces that the selected input
  // profiles need and the model supports; attaches nothing.
  std::uint32_t GetPeripheralsForInputProfiles() const;
  MachinePeripheral* GetPeripheral(PeripheralType type) const;
  // Bit n set when type n is attached.
  std::uint32_t GetAttachedMask() const { return attachedMask_; }
  // The attached types in ascending order, then 31 in every remaining place.
  const std::array<std::uint32_t, kPeripheralSlotCount>& GetAttachedList() const { return attachedList_; }
  std::uint32_t GetPeripheralConfigStamp() const { return peripheralConfigStamp_; }

 protected:
  Machine(Model model, MachineHostServices& host);

  // Registers the five events; each model constructor calls it once.
  void RegisterEvents();

  MachineTiming& Timing() { return timing_; }
  // The model's own windows, rebuilt by UpdateMemoryMap before it applies them.
  std::vector<MemoryMapEntry>& OwnMemoryMap() { return memoryMap_; }
  std::uint32_t& RAMSeed() { return ramSeed_; }

  // RAM and ROM bytes may be changed in place. Buffers are replaced or resized
  // only through the calls below, which rebuild the memory map (through
  // UpdateMemoryMap) when the old buffer was mapped, before it is freed; a
  // model that calls them from its constructor must do so before it first
  // maps memory.
  std::span<std::uint8_t> RAMBytes() { return ram_; }
  std::span<std::uint8_t> ROMBytes(std::size_t index) { return roms_.at(index).image; }
  // New bytes are `fill`; the first min(old, new) bytes are kept.
  void ResizeRAM(std::size_t bytes, std::uint8_t fill = 0);
  void SetROMs(std::vector<ROMImage> roms);
  void SetROM(std::size_t index, ROMImage rom);

  // Gives the machine its tape sound, which goes first in the audio-device list.
  void InstallTapeSound(std::unique_ptr<TapeSoundDevice> sound);

 private:
  struct ByteRange {
    const std::uint8_t* begin = nullptr;
    std::size_t size = 0;
  };

  void ApplyMemoryMapEntries(const std::vector<MemoryMapEntry>& entries);
  void RebuildAttachedList();
  bool IsMapped(std::span<const ByteRange> ranges) const;
  void RemapIfMapped(std::span<const ByteRange> ranges);

  // Event handlers, called only by the scheduler.
  void OnSetINTLineHighEvent();
  void OnFrameStartEvent();
  void OnFrameEndEvent();
  void OnTapeEdge();
  void OnStartTape();

  // Declaration order is construction order; destruction runs in reverse, so
  // the devices go (slot 30 first) before the audio-device list, the RAM, the
  // ROMs and the memory map they may point into.
  std::vector<MemoryMapEntry> memoryMap_;
  std::array<const std::uint8_t*, 64> readPages_{};
  std::array<std::uint8_t*, 64> writePages_{};
  std::array<ROMPage, 64> blockROM_{};
  std::array<RAMPage, 64> blockRAM_{};
  std::vector<std::uint8_t> referencedROMs_;
  std::vector<std::uint8_t> referencedRAMPages_;
  MachineHostServices& host_;
  Model model_;
  std::uint32_t pageListStamp_ = 0;
  MachineTiming timing_;
  std::vector<ROMImage> roms_;
  std::vector<std::uint8_t> ram_;
  std::uint32_t tStateReference_ = 0;
  std::uint64_t absoluteTStates_ = 0;
  std::vector<MachineAudioDevice*> audioDevices_;
  std::unique_ptr<TapeSoundDevice> tapeSound_;
  std::uint32_t attachedMask_ = 0;
  std::uint32_t peripheralConfigStamp_ = 0;
  std::array<std::uint32_t, kPeripheralSlotCount> attachedList_{};
  std::array<std::unique_ptr<MachinePeripheral>, kPeripheralSlotCount> peripherals_;
  EventScheduler scheduler_;
  EventIds eventIds_;
  ROMPage pagedROM_ = ROMPage::any;
  std::uint32_t ramSeed_ = 0;
  bool screenUpdated_ = false;
  // Per machine, not process-wide: machines of folder playback run on several
  // threads at once, and a shared discard page would be written by all of them.
  std::array<std::uint8_t, 1024> discardWritePage_{};
};
