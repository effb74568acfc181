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
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Enums.h"
#include "base/Status.h"
#include "foundation/memview.h"
#include "machine/AssembledOutput.h"
#include "machine/EventScheduler.h"
#include "machine/MachineBreakpoint.h"
#include "machine/MachineBreakpoints.h"
#include "machine/MachineSpool.h"
#include "machine/MachineState.h"
#include "machine/MemoryMapEntry.h"
#include "machine/PeripheralBusHooks.h"
#include "machine/PortReadSink.h"
#include "machine/ObserverEvents.h"
#include "foundation/PeripheralType.h"
#include "machine/ROMImage.h"
#include "basic/SysVar.h"

namespace glimz80 {
class Z80;
}
class Canvas;
class CassetteDeck;
class FloppyController;
class JupiterState;
class SpectrumState;
class ZX81State;
class MachineAudioDevice;
class MachineHostServices;
class MachinePeripheral;
class TapeDeckLink;
class FrameEndLink;
class TapeSoundDevice;
struct BASICLine;
struct BASICListing;
struct MachineSettings;
struct InputState;
struct MouseState;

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

// The RAM a program can address: from `start` to `top` inclusive. A machine
// that switches RAM pages into a window of the address space also names the
// window, the page shown there now and how many pages it switches between.
struct MemoryLayout {
  struct PagedWindow {
    std::uint16_t start = 0;
    std::uint32_t length = 0;
    std::uint8_t currentPage = 0;
    std::uint8_t pageCount = 0;
    friend bool operator==(const PagedWindow&, const PagedWindow&) = default;
  };
  std::uint16_t start = 0;
  std::uint16_t top = 0;
  std::optional<PagedWindow> paged;
  friend bool operator==(const MemoryLayout&, const MemoryLayout&) = default;
};

// The breakpoint list, the keyboard typer and the state report are parts the
// machine owns (MachineBreakpoints, MachineSpool, MachineState); its calls of
// those names forward to them. The parts reach back into the machine only
// through the narrow Owner interfaces below, which the machine's virtual
// functions of the same names implement, so a model's override serves both.
class Machine : private MachineBreakpoints::Owner, private MachineSpool::Owner {
 public:
  // Observer events the machine sends through its host.
  static constexpr std::uint32_t kPeripheralAttachedEvent = ObserverEventNumber(ObserverEvent::PeripheralAttached);
  static constexpr std::uint32_t kPeripheralDetachedEvent = ObserverEventNumber(ObserverEvent::PeripheralDetached);
  static constexpr std::uint32_t kBreakpointsChangedEvent = ObserverEventNumber(ObserverEvent::BreakpointsChanged);

  using Breakpoint = MachineBreakpoint;
  using BreakpointType = MachineBreakpointType;
  using BreakpointHitMode = MachineBreakpointHitMode;
  // Breakpoints the list holds at most; an internal one is added beyond it.
  static constexpr std::size_t kMaxBreakpoints = MachineBreakpoints::kMaxBreakpoints;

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
  // The last byte the CPU wrote to a paging register of the model (0x7FFD,
  // 0x1FFD) or to its disk controller's data port (0x3FFD), which add-ons
  // such as the Multiface show the software; none when the model has no
  // such register.
  virtual std::optional<std::uint8_t> GetLastPortWrite(std::uint16_t port) const;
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
  // The screen image the machine draws, which recorders and displays read.
  virtual Canvas& GetScreen() = 0;
  virtual const Canvas& GetScreen() const = 0;
  // The addressable RAM; the state report's "RAM Top" is its top.
  virtual MemoryLayout GetMemoryLayout() const = 0;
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
  // The command that loads the tape in `deck`, typed when a tape is opened for
  // automatic loading; none here.
  virtual std::optional<std::string> GetTapeLoadCommand(const CassetteDeck& deck) const;
  virtual void PrepareForTapeLoad();
  // The program name, in the machine's character codes (bit 7 set on the last
  // one), that the ROM's tape loader waits for now: empty when it takes any
  // name, none when no loader waits for a name. A tape that holds a program
  // without a name plays this one in front of it. None here.
  virtual std::optional<std::vector<std::uint8_t>> GetTapeNameAskedFor() const;
  // The machine's floppy disk controller; null for a machine without one.
  virtual FloppyController* GetFloppyController();
  // The state of the model's own hardware that snapshot files hold, for the
  // family the machine belongs to; null for the other families.
  virtual SpectrumState* GetSpectrumState() { return nullptr; }
  virtual const SpectrumState* GetSpectrumState() const { return nullptr; }
  virtual ZX81State* GetZX81State() { return nullptr; }
  virtual const ZX81State* GetZX81State() const { return nullptr; }
  virtual JupiterState* GetJupiterState() { return nullptr; }
  virtual const JupiterState* GetJupiterState() const { return nullptr; }
  // Takes every disk out of the machine's drives before the machine goes (or
  // a tape replaces them): changes are written back or the user is told.
  virtual void EjectMedia();
  virtual std::optional<std::string> GetRunCommand() const;
  // Puts an assembly's pages into memory in the given copy mode; unsupported
  // on machines that take no assembled code.
  virtual Status WriteAssembledPages(const AssembledOutput& output, AssembledCopyMode mode);
  // Writes the tape image the assembly asked for (output.tapePath) that loads
  // and starts the program through the machine's ROM; unsupported on
  // machines without one.
  virtual Status MakeTapeFromAssembledPages(const AssembledOutput& output);
  // Empties the scheduler and schedules the frame's repeating events.
  virtual void ScheduleFrameEvents();
  virtual void RescheduleFrameEvents();
  virtual void SetINTLineLow();
  virtual void SetINTLineHigh();
  virtual void OnFrameStart();
  virtual void OnFrameEnd();
  virtual bool IsSystemErrorCode(std::uint8_t code) const = 0;
  virtual std::string GetSystemErrorText(std::uint8_t code) const = 0;

  // ==== System variables, keyboard assist and spooling, text services, state
  // report and port tracing (MachineSpool.cpp, MachineText.cpp,
  // MachineState.cpp) ====

  // A line of text turned into the model's key codes, typed as one request.
  using KeyboardAssistRequest = MachineSpool::KeyboardAssistRequest;
  using KeyboardAssistState = MachineSpool::KeyboardAssistState;
  static constexpr std::uint16_t kNoKey = MachineSpool::kNoKey;
  static constexpr std::uint32_t kThrottleChangedEvent = ObserverEventNumber(ObserverEvent::ThrottleChanged);
  // The most bytes SpoolFile reads (32 MiB).
  static constexpr std::uintmax_t kMaxSpoolFileSize = MachineSpool::kMaxSpoolFileSize;
  static constexpr std::size_t kMaxTypedLineBytes = MachineSpool::kMaxTypedLineBytes;
  static constexpr std::size_t kMaxSpoolLines = MachineSpool::kMaxSpoolLines;

  // How keys are typed: 0 not at all (here), 1 held until the ROM has taken
  // them (Spectrum family), 2 held for a fixed number of scans (ZX80, ZX81,
  // Jupiter Ace).
  virtual std::uint32_t GetKeyboardAssistMode() const;
  // Fills the request's keys (and its display text) for `text`; bad_param for
  // characters that cannot be typed. unsupported here.
  virtual Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request);
  // Whether the ROM waits in its keyboard loop with no key being processed;
  // false here.
  virtual bool IsSystemReadyForKeyboardAssist();
  // Keyboard scans to wait before and between keys; 0 here.
  virtual std::uint32_t GetKeyboardAssistWaitFrames();
  // A BASIC command in the model's codes, and the text the model lists for
  // those codes; unsupported here.
  virtual Status TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out);
  virtual Status ExpandBASICCommand(const std::string& text, std::string& out);
  // Types the keys that pick item `item` of the start-up menu; unsupported here.
  virtual Status KeyboardAssistSelectSystemMenu(std::uint32_t item);
  // 0 the editor takes the next line, 1 not yet, 2 the editor shows an error
  // (its code in `errorCode` when the model knows it).
  virtual int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) = 0;
  // The program area and the variables in memory, appended; unsupported here.
  // Not const, like the screen text: the models read through the paged read.
  virtual Status DumpBASICArea(std::vector<BASICLine>& lines);
  virtual Status DumpBASICVariables(std::vector<std::pair<std::string, std::string>>& variables);
  // The BASIC programs and arrays stored on the tape in `deck`; unsupported here.
  virtual Status GetBASICProgramsFromTape(const CassetteDeck& deck, BASICListing& listing);
  // The characters on the screen as text lines.
  virtual void GetScreenAsText(std::vector<std::string>& lines) = 0;
  // The model's system-variable tables (GetSysVarTables of the model and the
  // attached mask).
  virtual SysVarTables GetSysVarTables() const;
  // The front end's input, read by the model's keyboard port and by the
  // joystick interfaces; null: no keys, no joystick. The record stays the
  // caller's. Models that read it themselves extend this and call it.
  virtual void SetInputState(InputState* input);
  InputState* GetInputState() const { return input_; }
  // The host's mouse record, read by the mouse interface; null: no mouse. The
  // record stays the caller's.
  void SetMouseState(MouseState* mouse) { mouse_ = mouse; }
  MouseState* GetMouseState() const { return mouse_; }
  // The border colour (0-7) the machine shows now; -1 when it has no border.
  virtual std::int32_t GetBorderColour() const;

  // A fresh value of the process-wide sequence (from 1) that machines take for
  // their peripheral configuration stamps and hosts for their instance
  // numbers; no two values taken in the process are equal.
  static std::uint32_t TakeSequenceNumber();
  // The 1 KiB of 0xFF that unmapped blocks read, shared by every machine.
  static const std::uint8_t* UnmappedReadPage();

  MachineHostServices& GetHost() const { return host_; }
  // The host's settings (GetHost().GetSettings()).
  const MachineSettings& Settings() const;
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
  // Writes a byte to the page the descriptor names: a RAM page of the machine
  // itself (PokePaged), else the first window of an attached device that holds
  // the address in that page (a window without writable bytes swallows it),
  // else through the current write map, with the page fields then set to the
  // pages mapped at the address.
  void WritePagedByte(PageDescriptor& where, std::uint8_t value);
  // Every byte of the RAM block (all RAM pages) becomes `value`.
  void FillRAM(std::uint8_t value);
  // Fills the RAM block with 16-bit little-endian words from its start (an odd
  // last byte stays): each word from `next` when given, else the noise that
  // DRAM holds after power-on, from the machine's seed, which carries on from
  // one fill to the next.
  void FillRAMWithNoise(const std::function<std::uint16_t()>& next = {});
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
  // The whole tables (64 pages of 1 KiB), for a CPU that reads and writes
  // plain memory directly; the tables stay in place as the maps change.
  const std::uint8_t* const* GetReadPages() const { return readPages_.data(); }
  std::uint8_t* const* GetWritePages() const { return writePages_.data(); }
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
  // Around every run of the CPU RunFrame sets the reference to the CPU's
  // counter, runs it, adds the T-states run and sets the reference again.
  void SetTStateReference(std::uint32_t tStates) { tStateReference_ = tStates; }
  void AddAbsoluteTStates(std::uint64_t tStates) { absoluteTStates_ += tStates; }
  // Schedules "Start Tape" `seconds` after T-state 0 of the current frame.
  void ScheduleTapeStart(float seconds);
  // Positions the machine inside its frame (T modulo the frame length) as
  // both the T-state reference and the CPU's counter; the absolute count stays.
  void SetFrameTStates(std::uint32_t tStates);
  // Interrupts that an input recording gave after a frame of four fetches or
  // fewer (taken again at once), counted since the machine was made.
  std::uint32_t GetRetriggeredInterrupts() const { return retriggeredInterrupts_; }
  void CountRetriggeredInterrupt() { ++retriggeredInterrupts_; }
  EventScheduler& GetScheduler() { return scheduler_; }
  const EventScheduler& GetScheduler() const { return scheduler_; }

  // The tape deck that the tape events and the models' tape hardware work
  // with; the host sets it once, before the machine is initialised. Null: no deck.
  void SetTapeDeck(TapeDeckLink* deck) { tapeDeck_ = deck; }
  TapeDeckLink* GetTapeDeck() const { return tapeDeck_; }
  // Who hears of every frame end (the host, set once when it makes the
  // machine). Null: nobody.
  void SetFrameEndLink(FrameEndLink* link) { frameEndLink_ = link; }

  // ---- Running a frame ----
  // Why RunFrame returned.
  enum class FrameStop : std::uint8_t {
    frameEnd,           // "Frame end" completed the frame
    fetchCountReached,  // a recorded frame ran its fetch count; "Frame end" completed it
    breakpoint,         // a breakpoint stopped the CPU; the next call continues the frame
    ddfdGuard,          // 64K DD/FD prefixes in a row; the next call continues the frame
    nothingDue,         // no scheduled entry lies inside the frame
  };
  // Runs the CPU from one scheduled entry to the next and dispatches what
  // falls due, until the frame completes or something stops it. A frame left
  // open (a breakpoint, the DD/FD guard) continues where it stopped.
  FrameStop RunFrame();
  // Starts a recorded frame: from the frame position the machine is at, it
  // ends after `fetchCount` instruction fetches instead of at the frame length.
  void StartRecordedFrame(std::uint32_t fetchCount);
  // Starts a frame of an input recording that is being made: with
  // `takeInterrupt` the CPU takes the frame's interrupt now, if it can; either
  // way the INT line then stays inactive for the rest of the frame.
  // `framesRecorded` (the recording's input frames so far) numbers the frame
  // in the trace lines that EventLogLevel 2 and 3 ask for.
  void BeginRecordingFrame(bool takeInterrupt, std::uint64_t framesRecorded);
  // True between the first dispatch of a frame and its end.
  bool IsFrameOpen() const { return scheduler_.GetCursor() != 0; }
  // The entry at the scheduler's cursor, unless it lies beyond the frame:
  // such entries belong to a later frame, and only the repeating "Frame end"
  // at exactly the frame length is run to.
  const EventScheduler::Entry* GetNextEntryInFrame() const;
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
  // Microdrive count). Attaching a device that installed itself paged in
  // applies the memory maps; detaching a device whose memory is mapped
  // re-applies them before the device goes; otherwise callers that changed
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
  // The attached and built-in devices that take part in each bus hook, in
  // their order; rebuilt whenever a device joins or leaves.
  const PeripheralBusHooks& GetBusHooks() const { return busHooks_; }
  // A device of the model itself (the 128K's sound chip) takes part in the
  // bus hooks beside the slotted ones until it is removed; not owned.
  void AddBuiltInDevice(MachinePeripheral& device);
  void RemoveBuiltInDevice(MachinePeripheral& device);

  // ==== Keyboard assist and spooling (MachineSpool.cpp) ====
  // Queues one request; unsupported when the machine cannot type, the
  // conversion's error when the text cannot be typed (nothing is queued).
  Status KeyboardAssist(const std::string& text, bool withEnter) { return spool_.KeyboardAssist(text, withEnter); }
  // The key to hold down now, or kNoKey; the model's keyboard read asks at
  // every read of the keyboard, which moves the typing on.
  std::uint16_t GetKeyboardAssistKey() { return spool_.GetKeyboardAssistKey(); }
  // Queues a request to be typed before the one waiting to start (the model
  // uses it to get its ROM back to where the typing can go on).
  Status KeyboardAssistFirst(const std::string& text) { return spool_.KeyboardAssistFirst(text); }
  bool IsKeyboardAssistRequestUnstarted() const { return spool_.IsKeyboardAssistRequestUnstarted(); }
  void ClearKeyboardAssistQueue() { spool_.ClearKeyboardAssistQueue(); }
  // Reads the file whole and spools its lines: not_found, too_big (over 32
  // MiB) or incomplete when it cannot be read, and nothing is spooled then.
  Status SpoolFile(const std::filesystem::path& path, bool spoolCommands) {
    return spool_.SpoolFile(path, spoolCommands);
  }
  // Splits the bytes into lines at CR, LF or CR LF and spools them.
  Status Spool(const memview& bytes, bool spoolCommands) { return spool_.Spool(bytes, spoolCommands); }
  Status SpoolLines(const std::vector<std::string>& lines, bool spoolCommands) {
    return spool_.SpoolLines(lines, spoolCommands);
  }
  void StopSpooling() { spool_.StopSpooling(); }
  // Gives the host back the throttle that spooling switched off.
  void NotifyKeyboardAssistState() { spool_.NotifyKeyboardAssistState(); }
  // One step of spooling; the host calls it once per tick, before a frame.
  void SpoolStep() { spool_.SpoolStep(); }
  bool IsSpooling() const { return spool_.IsSpooling(); }
  // Index of the next spool line: the number of lines already typed or skipped.
  std::uint64_t GetSpoolLineIndex() const { return spool_.GetSpoolLineIndex(); }
  Status GetLastSpoolResult() const { return spool_.GetLastSpoolResult(); }
  KeyboardAssistState GetKeyboardAssistState() const { return spool_.GetKeyboardAssistState(); }
  const std::list<KeyboardAssistRequest>& GetKeyboardAssistQueue() const { return spool_.GetKeyboardAssistQueue(); }

  // ==== Machine text and input services (MachineText.cpp) ====
  // The variable's current value as text, read through the page table.
  std::string FormatMemoryDump(const SysVar& variable) const;
  // Frames the program and variables in memory as one listing block.
  Status ListBASICInMemory(BASICListing& listing, bool includeEmpty);
  // The screen's text lines, each ended by CR LF, written whole or not at all;
  // error_saving_file when that fails.
  Status SaveScreenAsText(const std::filesystem::path& path);

  // ==== State report and port tracing (MachineState.cpp) ====
  // Which pages the sections of one report printed.
  using ReferencedPages = MachineState::ReferencedPages;
  void DumpState(std::vector<std::string>& lines) const { state_.DumpState(lines); }
  void DumpSystemMemory(std::vector<std::string>& lines, ReferencedPages& pages) const {
    state_.DumpSystemMemory(lines, pages);
  }
  void DumpMemoryMapEntries(const std::vector<MemoryMapEntry>& entries, std::vector<std::string>& lines,
                            ReferencedPages& pages) const {
    state_.DumpMemoryMapEntries(entries, lines, pages);
  }
  void DumpActiveAddressMapping(std::vector<std::string>& lines, ReferencedPages& pages) const {
    state_.DumpActiveAddressMapping(lines, pages);
  }
  void DumpZ80State(std::vector<std::string>& lines) const { state_.DumpZ80State(lines); }
  void DumpPeripherals(std::vector<std::string>& lines, ReferencedPages& pages) const {
    state_.DumpPeripherals(lines, pages);
  }
  void DumpPortAccessCounts(std::vector<std::string>& lines) const { state_.DumpPortAccessCounts(lines); }
  void DumpKeyboardAssist(std::vector<std::string>& lines) const { state_.DumpKeyboardAssist(lines); }
  void DumpBreakpoints(std::vector<std::string>& lines) const { state_.DumpBreakpoints(lines); }
  // The report, the CPU section or the breakpoints, logged line by line.
  void LogState() const { state_.LogState(); }
  void LogZ80State() const { state_.LogZ80State(); }
  void LogBreakpoints() const { state_.LogBreakpoints(); }
  // Called by the models' CPU port hooks after every port access; counts and
  // logs it as HardwareLogLevel asks (1 counts, 2 also logs reads, 3 writes).
  // Inline: at level 0 it costs one test of the setting.
  void RecordPortRead(std::uint16_t port, std::uint8_t value) {
    state_.RecordPortRead(port, value);
    if (portReadSink_ != nullptr) [[unlikely]] portReadSink_->AddPortRead(value);
  }
  // Receives every port read's byte while an input recording is made; null: none.
  void SetPortReadSink(PortReadSink* sink) { portReadSink_ = sink; }
  void RecordPortWrite(std::uint16_t port, std::uint16_t value) { state_.RecordPortWrite(port, value); }
  const std::map<std::uint16_t, std::uint64_t>& GetPortReadCounts() const { return state_.GetPortReadCounts(); }
  const std::map<std::uint16_t, std::uint64_t>& GetPortWriteCounts() const { return state_.GetPortWriteCounts(); }

  // ---- Breakpoints (MachineBreakpoints.cpp) ----
  // Appends the record under the next id and returns that id. Refused (0)
  // when the list holds 500 breakpoints and the record is not internal, and
  // for a record with no type bit (none).
  std::uint32_t AddBreakpoint(Breakpoint record) { return breakpoints_.Add(std::move(record)); }
  // Copies the user's fields of `record` into the listed breakpoint of the
  // same id; false when there is none or it is internal.
  bool AmendBreakpoint(const Breakpoint& record) { return breakpoints_.Amend(record); }
  // Ids of the breakpoints that are not internal, in list order.
  std::vector<std::uint32_t> GetBreakpointIds() const { return breakpoints_.GetIds(); }
  // Removes every breakpoint that is not internal.
  void DeleteAllBreakpoints() { breakpoints_.DeleteAll(); }
  // Recomputes the kind mask, marks the list changed and notifies the host's
  // observers (event 24).
  void UpdateBreakpointFlags() { breakpoints_.UpdateFlags(); }
  // Called with the new kind mask whenever it is recomputed, so that a model
  // can switch on the CPU hooks that only breakpoints need.
  virtual void OnBreakpointKindsChanged(std::uint32_t /*mask*/) {}
  // Called whenever a device joins or leaves the machine (the attached mask
  // and the bus hooks have been rebuilt).
  virtual void OnAttachedDevicesChanged() {}
  // Stops the CPU's R countdown and removes the r_countdown breakpoints.
  void CancelRCountdown() { breakpoints_.CancelRCountdown(); }
  // Matches an access of `kind` (type bits) against the list; the first
  // breakpoint whose hit logic fires ends the scan.
  void CheckBreakpoints(std::uint32_t kind, std::uint16_t address, std::uint8_t value) {
    breakpoints_.Check(kind, address, value);
  }
  // The CPU hooks' form: the scan runs only when an enabled breakpoint of the
  // kind exists.
  void CheckBreakpointsIfWatched(std::uint32_t kind, std::uint16_t address, std::uint8_t value) {
    if ((breakpoints_.GetKindMask() & kind) != 0) breakpoints_.Check(kind, address, value);
  }
  // CPU events (int_taken, int_retriggered, nmi_taken, di_halt): the enabled
  // breakpoints of exactly that type, in list order, until one fires.
  void CheckEventBreakpoints(BreakpointType event) { breakpoints_.CheckEvent(event); }
  // The hit logic for one matched breakpoint of the list (a reference into
  // it, which may be invalid afterwards); true ends the caller's scan.
  bool TriggerBreakpoint(Breakpoint& breakpoint) { return breakpoints_.Trigger(breakpoint); }
  void UpdateBreakpointConditionValues(Breakpoint& breakpoint) { breakpoints_.UpdateConditionValues(breakpoint); }
  // One line describing the breakpoint, for the state report.
  std::string DescribeBreakpoint(const Breakpoint& breakpoint) const { return breakpoints_.Describe(breakpoint); }
  // Scripts read and write the records' id, type, enabled and internal fields
  // directly; whoever changes the list calls UpdateBreakpointFlags.
  std::vector<Breakpoint>& GetBreakpoints() { return breakpoints_.GetList(); }
  const std::vector<Breakpoint>& GetBreakpoints() const { return breakpoints_.GetList(); }
  std::uint32_t GetBreakpointKindMask() const { return breakpoints_.GetKindMask(); }
  // A copy of the breakpoint that last stopped the CPU; defaults until one has.
  const Breakpoint& GetLastBreakpointHit() const { return breakpoints_.GetLastHit(); }
  std::uint16_t GetLastAccessAddress() const { return breakpoints_.GetLastAccessAddress(); }
  std::uint8_t GetLastAccessValue() const { return breakpoints_.GetLastAccessValue(); }
  void SetLastAccess(std::uint16_t address, std::uint8_t value) { breakpoints_.SetLastAccess(address, value); }
  bool AreBreakpointsChanged() const { return breakpoints_.IsChanged(); }

 protected:
  Machine(Model model, MachineHostServices& host);

  // Registers the five events; each model constructor calls it once.
  void RegisterEvents();

  MachineTiming& Timing() { return timing_; }
  // The model's own windows, rebuilt by UpdateMemoryMap before it applies them.
  std::vector<MemoryMapEntry>& OwnMemoryMap() { return memoryMap_; }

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
  // The first window of an attached device (in attachment order) that holds
  // the address and whose ROM or RAM page is the one the descriptor names.
  const MemoryMapEntry* FindDeviceWindow(const PageDescriptor& where) const;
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
  std::uint32_t retriggeredInterrupts_ = 0;
  std::vector<MachineAudioDevice*> audioDevices_;
  std::unique_ptr<TapeSoundDevice> tapeSound_;
  std::uint32_t attachedMask_ = 0;
  std::uint32_t peripheralConfigStamp_ = 0;
  std::array<std::uint32_t, kPeripheralSlotCount> attachedList_{};
  std::array<std::unique_ptr<MachinePeripheral>, kPeripheralSlotCount> peripherals_;
  std::vector<MachinePeripheral*> builtInDevices_;
  PeripheralBusHooks busHooks_;
  InputState* input_ = nullptr;
  MouseState* mouse_ = nullptr;
  EventScheduler scheduler_;
  EventIds eventIds_;
  ROMPage pagedROM_ = ROMPage::any;
  std::uint32_t ramSeed_ = 0;
  bool screenUpdated_ = false;
  // The DD/FD guard stopped the CPU before what fell due was dispatched; the
  // next RunFrame dispatches it first.
  bool dispatchOnResume_ = false;
  TapeDeckLink* tapeDeck_ = nullptr;
  FrameEndLink* frameEndLink_ = nullptr;
  PortReadSink* portReadSink_ = nullptr;
  // Per machine, not process-wide: machines of folder playback run on several
  // threads at once, and a shared discard page would be written by all of them.
  std::array<std::uint8_t, 1024> discardWritePage_{};

  // ==== The parts (after the host and the block tables they refer to) ====
  MachineBreakpoints breakpoints_{*this, host_, blockROM_, blockRAM_};
  MachineSpool spool_{*this, host_, model_};
  MachineState state_{*this, breakpoints_, spool_};
};
