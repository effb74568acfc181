#pragma once
// What every ZX Spectrum shares: the Z80 with the ULA's contention, the ULA
// port (keyboard, EAR, MIC, speaker, border), the screen image with its border
// list and FLASH, the frame events that drive the INT line and the speaker.
// The models supply their paging; their timings, ROMs, RAM size, snapshot
// types and devices come from their row of the model table. The ULA and the
// keyboard are parts of their own that the machine holds.
//
// One frame is one pass of the CPU's T-state counter from 0 to the frame
// length. The ULA asserts INT at the end of a frame and releases it after the
// model's INT length into the next one; the screen image is copied from
// display memory at the frame start and kept up to date by display writes
// that the beam has not reached yet.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/memview.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "machine/Canvas.h"
#include "machine/InputState.h"
#include "basic/KeyNames.h"
#include "models/ModelTable.h"
#include "models/spectrum/SpecZ80.h"
#include "models/spectrum/SpeccyKeyMatrix.h"
#include "models/spectrum/SpeccyULA.h"

class Beeper;
class CassetteDeck;
class SpectrumTapeTraps;
class TapeDeckLink;
class ZX128AY;
class BASICKeywordTable;

class SnapshotReaderLink;

class Speccy : public Machine, public SpectrumState {
 public:
  using HalfRows = SpeccyKeyMatrix::HalfRows;

  ~Speccy() override;

  // ---- Machine operations ----
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  // All ROM records take a 16 KiB slice of the buffer each, in list order,
  // while whole slices remain; the new images are mapped at once.
  bool SetCustomROMs(const memview& buffer) override;
  bool GetCustomROMs(std::vector<std::uint8_t>& buffer) const override;
  memview GetRAMPage(std::uint8_t page) const override;
  // Column in 4-T-state steps along the line; line counted from the first
  // paper line (negative in the top border).
  void GetBeamPosition(int& column, int& line) const override;
  // From 0 to the RAM top (0x7FFF on the 16K, 0xFFFF on the others).
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = ramTop_, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return descriptor_.nativeSnapshot; }
  bool CanSaveSnapshotType(FileFormat format) const override;
  bool IsPeripheralSupported(PeripheralType type) const override;
  // 0x7FFD on the 128K class, 0x1FFD on the +2A and +3 (whose class adds
  // the disk controller's data port 0x3FFD).
  std::optional<std::uint8_t> GetLastPortWrite(std::uint16_t port) const override;
  bool UpdatesWhilePaused() const override { return true; }
  bool IsSpectrumFamily() const override { return true; }
  SpectrumState* GetSpectrumState() override { return this; }
  const SpectrumState* GetSpectrumState() const override { return this; }
  bool CanRecordRZX() const override { return true; }
  void AdvanceFlash() override;
  void Reset() override;
  void DumpModelState(std::vector<std::string>& lines) const override;
  void UpdateScreen() override;
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsDifferentPage(const PageDescriptor& first, const PageDescriptor& second) const override;
  void ScheduleFrameEvents() override;
  void RescheduleFrameEvents() override;
  void SetINTLineLow() override;
  void SetINTLineHigh() override;
  void OnFrameStart() override;
  void OnFrameEnd() override;
  bool IsSystemErrorCode(std::uint8_t code) const override;
  std::string GetSystemErrorText(std::uint8_t code) const override;
  // The editor's readiness for the next spooled line (SpeccySpool.cpp).
  int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) override;
  // Keyboard assistance (SpeccyKeyboard.cpp). The 128K editor's forms serve
  // every 128K-class model until its paging is locked; from then on it runs
  // 48K BASIC and is typed on like a 48K.
  std::uint32_t GetKeyboardAssistMode() const override { return 1; }
  Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) override;
  bool IsSystemReadyForKeyboardAssist() override;
  std::uint32_t GetKeyboardAssistWaitFrames() override;
  Status TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) override;
  Status ExpandBASICCommand(const std::string& text, std::string& out) override;
  Status KeyboardAssistSelectSystemMenu(std::uint32_t item) override;
  std::optional<std::string> GetTapeLoadCommand(const CassetteDeck& deck) const override;
  std::optional<std::string> GetRunCommand() const override;
  // BASIC in memory and on tape as text (SpeccyBASIC.cpp).
  Status DumpBASICArea(std::vector<BASICLine>& lines) override;
  Status DumpBASICVariables(std::vector<std::pair<std::string, std::string>>& variables) override;
  Status GetBASICProgramsFromTape(const CassetteDeck& deck, BASICListing& listing) override;

  // Assembled code: into memory, and onto an auto-loading tape
  // (SpeccyAssembled.cpp).
  Status WriteAssembledPages(const AssembledOutput& output, AssembledCopyMode mode) override;
  Status MakeTapeFromAssembledPages(const AssembledOutput& output) override;

  Canvas& GetScreen() override { return screen_; }
  const Canvas& GetScreen() const override { return screen_; }
  void SetInputState(InputState* input) override {
    Machine::SetInputState(input);
    keys_.SetInput(input);
  }
  std::int32_t GetBorderColour() const override { return ula_.GetLastPortFE() & 7; }
  // Presses `key` in a half-row array; returns the key's bit number.
  static std::uint8_t SetKeyInMatrix(HalfRows& halfRows, KeyboardKey key) {
    return SpeccyKeyMatrix::SetKey(halfRows, key);
  }
  // The 24 lines of 32 characters that the screen shows in the current font
  // (the system variable CHARS): a cell reads as the first code 32-127 whose
  // glyph it shows, plain or inverse, else as a space; the pound sign reads
  // as "$" and the copyright sign as "C".
  void GetScreenAsText(std::vector<std::string>& lines) override;

  // The BASIC vocabulary of the model: 48K BASIC on the 16K and 48K, 128K
  // BASIC on the others.
  const BASICKeywordTable* GetKeywordTable() const;
  // Whether the tape's first standard header (of all blocks but the last) is
  // one of Bytes, loaded with LOAD ""CODE.
  static bool TapeIsCodeLoader(const CassetteDeck& deck);
  // A 128K-class model whose paging is not locked: its own editor takes keys.
  bool Uses128Editor() const;
  // Whether one of the machine's ROMs is the free replacement BASIC
  // (opense.rom of Debian's opense-basic), known by its SHA-1. Its editor
  // takes keywords spelt out letter by letter, and on the 128K-class models
  // its stub hands over to it at once, with no menu.
  // Hashed on the first question after the ROMs change, not when they are
  // loaded: most runs never ask.
  bool RunsFreeBASIC() const;
  // The keys that keyboard assistance holds, cleared from a ULA port read's
  // value where the port selects their half-rows.
  std::uint8_t ApplyKeyboardAssist(std::uint16_t port, std::uint8_t value);
  // Whether a report of the 128K editor waits for the key that only clears
  // it: in BASIC that key leads back to the editor, after a program that a
  // loader of the menu started it leads back to the menu.
  bool ReportAwaitsKey();
  // The key to hold down now while keyboard assistance types.
  std::uint16_t NextAssistKey();
  // The keys that pick `item` of the 128K menu: cursor down from the
  // highlighted item when the menu is shown (else from the first, where a
  // menu about to come up starts), Enter, then three cursor-right keys as a
  // pause while the ROM leaves the menu.
  std::string MenuSelectionText(std::uint32_t item, bool menuShown);

  // ---- Family operations ----
  // Copies a memory image from 0x4000 on through the write table.
  void LoadRAMImage(const memview& image) override;
  // The model as software sees it.
  virtual Model GetEffectiveModel() const { return GetModel(); }
  // Extra T-states of a contended access at `offset` T-states into a paper
  // line's contended stretch, by its low three bits.
  virtual std::uint8_t GetContentionDelay(std::uint32_t offset) const;
  // Whether the LateTimings setting applies to this model.
  bool IsOriginalModel() const override { return true; }
  bool Is128Class() const override { return false; }
  bool IsPlus3Class() const override { return false; }
  void WritePort7FFD(std::uint8_t) override {}
  void WritePort1FFD(std::uint8_t) override {}
  std::uint8_t GetLastPort7FFD() const override { return 255; }
  std::uint8_t GetLastPort1FFD() const override { return 255; }
  // Start of a 16 KiB RAM page of the model; null when it has no such page.
  const std::uint8_t* GetRAMPagePointer(std::uint8_t page) const override = 0;
  // The RAM page that the ULA displays.
  const std::uint8_t* GetDisplayMemory() const override = 0;
  // The ROM that holds 48K BASIC.
  ROMPage GetBASIC48ROMIndex() const { return descriptor_.basic48ROM; }
  // The ULA's ports, reached through the CPU at the T-state of the port cycle
  // at which the hardware samples or latches the data bus.
  virtual std::uint8_t ReadPort(std::uint16_t port);
  virtual void WritePort(std::uint16_t port, std::uint8_t value);
  // What an unanswered port read sees: the byte the ULA is fetching for the
  // display at this T-state, 255 while it fetches nothing.
  virtual std::uint8_t GetFloatingBusValue() const;
  // Called for the CPU's writes below 0x5B00 before the byte is stored (all
  // but those the CPU follows the beam for itself, FollowDisplayWritesInCPU):
  // a write to display memory that the beam has not drawn yet goes into the
  // screen image at once.
  virtual void HasBeamPassedAddress(std::uint16_t address, std::uint8_t value) = 0;

  // ---- Operations of the family that other parts call ----
  // The model's clock and geometry from its row, with the LateTimings
  // adjustment, and the contention table for them.
  void InitialiseTimings() override;
  void InitialiseCommon();
  // Replaces the border bits (0-2) of the last port 0xFE value.
  void SetBorderColour(std::uint8_t colour) override { ula_.SetBorderColour(colour); }
  // Restores the last port 0xFE value as a snapshot stored it (no port
  // cycle: the speaker and the border list are not told).
  void SetLastPortFE(std::uint8_t value) override { ula_.SetLastPortFE(value); }
  // The Issue 2 keyboard flag (the EAR bit the keyboard port reads on the
  // 16K and 48K), as the Issue2 setting gave it or a snapshot set it.
  bool IsIssue2() const override { return issue2_; }
  void SetIssue2(bool issue2) override { issue2_ = issue2; }
  // The alternate-timings flag an SZX file's header carried (bit 0 of its
  // flags byte); kept so that a save writes it back. The timings themselves
  // follow the LateTimings setting.
  bool GetAlternateTimings() const override { return alternateTimings_; }
  void SetAlternateTimings(bool alternate) override { alternateTimings_ = alternate; }
  // A level request of the running program (ED FB): decoded into memory
  // from `address` on by the host's current reader when that read an SLT
  // file; the user hears of a failure. Nothing happens for other readers.
  void LoadSLTLevel(std::uint16_t address, std::uint8_t level);
  // The host's reader while it plays an input recording, else null: the
  // recording then supplies every port read and the frame's interrupt.
  SnapshotReaderLink* GetPlayingRecording() const;
  // Marks the R countdown that ends each frame of a recording's playback as
  // an internal breakpoint, so that the breakpoint list shows it.
  void AddRCountdownBreakpoint() override;
  // Pages of the RAM block in its stored order, whatever the model's page
  // numbering (the snapshot loaders fill the block this way).
  bool HasRAMBlockPage(std::size_t page) const override { return page < GetRAM().size() / 0x4000; }
  std::uint8_t* GetRAMBlockPage(std::size_t page) override { return RAMBytes().data() + page * 0x4000; }
  // Rebuilds the readable half-rows of `input` from its raw rows and extra keys.
  void RefreshKeyboardMatrix(InputState& input) { keys_.Refresh(input); }
  // The display byte the ULA fetches at frame T-state `tState`, or -1 when it
  // fetches none then.
  int GetULAFetch(std::uint32_t tState) const {
    return SpeccyULA::GetFetch(GetTiming(), GetDisplayMemory(), tState);
  }

  bool IsContendedBlock(std::uint16_t address) const { return cpu_.IsContendedBlock(address); }
  std::span<const std::uint8_t> GetContentionTable() const { return ula_.GetContentionTable(); }

  std::uint8_t GetLastPortFE() const override { return ula_.GetLastPortFE(); }
  Beeper& GetBeeper() { return *ula_.GetBeeper(); }
  // The model's row of the model table.
  const ModelEntry& GetDescriptor() const { return descriptor_; }
  // The sound chip built into the 128K, +2, +2A and +3; null on the others.
  ZX128AY* GetBuiltInAY() const { return builtInAY_.get(); }
  AYRegisterState* GetBuiltInAYRegisters() const override;
  std::uint8_t GetContendedBusLatch() const { return contendedBusLatch_; }
  bool WasInterruptTaken() const { return interruptTaken_; }
  ROMPage GetERRNRWriterROM() const { return errNrWriterROM_; }
  std::uint16_t GetRAMTop() const override { return ramTop_; }

 protected:
  Speccy(Model model, MachineHostServices& host);

  // The start-up that every model's Initialise shares: the ROMs, RAM top and
  // contended blocks of its row, timings and contention table, sound devices
  // and frame events, then a reset, which maps the memory.
  void StartUp();
  void SetRAMTop(std::uint16_t top) { ramTop_ = top; }
  void SetContendedBlocks(const std::array<bool, 8>& blocks) { cpu_.SetContendedBlocks(blocks); }
  // Loads the ROM images into the ROM list, in order; a ROM that cannot be
  // read stands as 0xFF bytes, and the user hears of it once per process.
  void LoadModelROMs(std::span<const ROMPage> ids);
  // A write to the displayed page at `offset` (below 0x1B00) goes into the
  // screen image when the beam has not drawn it yet. A bitmap byte in the
  // beam's own column counts as drawn when `ownColumnDrawn` is set (the 128K
  // models' ULA), else as not drawn (the 48K's).
  void FollowDisplayWrite(std::uint32_t offset, std::uint8_t value, bool ownColumnDrawn);
  // The floating bus of the +2A and +3 holds the last byte that crossed the
  // contended bus, display fetches included, so a port read refreshes it.
  void LatchContendedBus(std::uint8_t value) const { contendedBusLatch_ = value; }
  // Has the CPU follow the beam itself for direct writes to `blocks` (1 KiB
  // blocks of the address space), which hold a display file that stays there:
  // FollowDisplayWrite's work for bitmap bytes, with `ownColumnDrawn` as it
  // takes it. Takes effect from the next InitialiseTimings.
  void FollowDisplayWritesInCPU(std::uint64_t blocks, bool ownColumnDrawn) {
    cpuFollowedDisplayBlocks_ = blocks;
    cpuFollowsOwnColumnDrawn_ = ownColumnDrawn;
  }
  // The address lines that are all low on every port write the model decodes
  // itself besides the ULA (its paging and disk ports); 0 while it has none.
  void SetOwnPortLowLines(std::uint16_t lines) { ownPortLowLines_ = lines; }

 private:
  friend class SpecZ80;

  // The bus hooks of devices that watch the ROM area's reads (paging
  // interfaces page in on the addresses they watch, the Currah units decode
  // addresses as ports).
  static constexpr std::uint32_t kROMAreaReadHooks =
      ToBit(BusHook::rom_area_before_read) | ToBit(BusHook::rom_area_after_read);

  // The CPU's memory cycles (reads latch the contended bus).
  std::uint8_t ReadMemory(std::uint16_t address) {
    if (address < 0x4000 && (GetBusHooks().GetMask() & kROMAreaReadHooks) &&
        GetBusHooks().IsWatchedROMAreaRead(address)) {
      return ReadROMArea(address);
    }
    return ReadLatched(address);
  }
  std::uint8_t ReadLatched(std::uint16_t address) {
    const std::uint8_t value = ReadByte(address);
    if (cpu_.IsContendedBlock(address)) contendedBusLatch_ = value;
    return value;
  }
  // A read below 0x4000 with devices watching: their hooks before and after
  // the byte is read, in their order.
  std::uint8_t ReadROMArea(std::uint16_t address);
  void WriteMemory(std::uint16_t address, std::uint8_t value);
  // A write below 0x4000 offered to the devices that watch them.
  [[gnu::noinline]] void WriteROMArea(std::uint16_t address, std::uint8_t value);
  // The middle of a port cycle, by the ULA's pattern for the port's address.
  void ApplyIOContention(std::uint16_t port) { ula_.ApplyIOContention(port); }
  std::uint32_t AfterIOContention(std::uint16_t port, std::uint32_t t) const { return ula_.AfterIOContention(port, t); }
  // A port write that reaches the ULA alone: an even port that no device
  // watches and that is none of the model's own ports (those of the 128K
  // class and the +3 all have A1 low), so the CPU skips the device list and
  // the model's decoding.
  bool IsULAOnlyPortWrite(std::uint16_t port) const {
    return (port & 1) == 0 && (ownPortLowLines_ == 0 || (port & ownPortLowLines_) != 0) &&
           (GetBusHooks().GetMask() & ToBit(BusHook::port_write)) == 0;
  }
  // The ULA's part of a port write at T-state `now`.
  void WriteULAPort(std::uint16_t port, std::uint8_t value, std::uint32_t now) {
    ula_.WritePortFE(value, now);
    // SA-BYTES writes its first pulse with MIC (bit 3) low, interrupts off and
    // B counted down to 0; the register tests keep the deck out of other OUTs.
    if ((port & 0xFF) == 0xFE && !(value & 0x08) && cpu_.iff1 == 0 && (cpu_.bc >> 8) == 0) [[unlikely]] SaveTrap();
  }
  void OnInterruptAccepted() { interruptTaken_ = true; }
  // One T-state before the frame end on a late-timing 48K: the ULA raises INT
  // already now when the CPU's refresh signal was active in the T-state just
  // gone, which is so when the step that has just ended finished with an
  // opcode fetch.
  void OnEarlyINTCheck();
  void OnBreakpointKindsChanged(std::uint32_t mask) override { cpu_.WatchBreakpointKinds(mask); }
  void OnAttachedDevicesChanged() override { cpu_.UpdateDirectPaths(); }
  // The tape side of a ULA port read, done by the tape traps: the EAR level
  // into bit 6 of `value`, then the flash-load detector; true when the
  // detector handled the read and `value` is its byte.
  bool ReadTapeEar(TapeDeckLink& link, std::uint8_t& value);
  // The ROM's SAVE routine caught at its first OUT to a recording deck.
  void SaveTrap();
  void ResetCPU();
  // A byte of RAM page 7, where the 128K editor keeps its state.
  std::uint8_t ReadPage7(std::uint16_t address);
  void CountFlash();
  // The built-in AY leaves the bus hooks and the sound before it goes.
  void RemoveBuiltInAY();

  const ModelEntry& descriptor_;
  std::unique_ptr<ZX128AY> builtInAY_;
  // The flash-load detector and the SAVE trap (SpectrumTapeTraps.h).
  std::unique_ptr<SpectrumTapeTraps> tapeTraps_;
  SpecZ80 cpu_;
  Canvas screen_;
  SpeccyULA ula_;
  SpeccyKeyMatrix keys_;
  std::uint16_t ramTop_ = 0;
  std::uint16_t ownPortLowLines_ = 0;
  std::uint64_t cpuFollowedDisplayBlocks_ = 0;
  bool cpuFollowsOwnColumnDrawn_ = false;
  // The host's canvas switch as the last screen update found it (once a
  // frame, at its start): while it is off, neither the frame-start copy nor
  // the writes before the beam reach the screen image.
  bool canvasEnabled_ = true;
  std::uint32_t flashCounter_ = 0;
  mutable std::uint8_t contendedBusLatch_ = 255;
  // Set when the CPU takes an interrupt, cleared when INT is asserted.
  bool interruptTaken_ = false;
  // Keyboard assistance holds the key that clears a report of the 128K
  // editor, and has had it read before the request's first key.
  bool clearingReport_ = false;
  bool reportCleared_ = false;
  // The key keyboard assistance held last, still held for a few reads after
  // the typing let it go.
  static constexpr std::uint32_t kReadsHeldAfterTaken = 32;
  std::uint16_t heldKey_ = kNoKey;
  std::uint32_t readsSinceHeld_ = 0;
  // A late-timing 48K ULA: INT may come one T-state early (OnEarlyINTCheck).
  bool earlyINTAfterRefresh_ = false;
  // INT was raised early this frame; the frame end leaves it as it is.
  bool intRaisedEarly_ = false;
  std::uint32_t earlyINTEvent_ = 0;
  bool issue2_ = false;
  bool alternateTimings_ = false;
  // ROM of the code that last wrote ERR_NR (0x5C3A); 0 for code in page zero.
  ROMPage errNrWriterROM_ = ROMPage::any;
  // RunsFreeBASIC's answer for the current ROM images; empty until asked
  // after they were last replaced.
  mutable std::optional<bool> freeBASIC_;
  void NoteFreeBASIC() { freeBASIC_.reset(); }
};
