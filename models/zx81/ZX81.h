#pragma once
// The ZX80 and the ZX81, 1 to 16 KiB of RAM, one ROM (the ZX80's 4 KiB or the
// ZX81's 8 KiB) mirrored through the address space. The model decides the
// hardware (the ZX81's NMI generator, the devices it takes); the fitted ROM
// decides what the software sees: a ZX80 fitted with the ZX81 ROM runs as a
// ZX81 system.
//
// The picture is made by the CPU executing the display file (ZX81Display.cpp)
// into the back one of two canvases; they swap when the ULA's line counter
// reaches 192 at a display line's interrupt. Keys are read at even port reads
// (ZX81Ports.cpp).
//
// Memory map: the ROM at 0x0000, 0x2000, 0x8000 and 0xA000 (a 4 KiB ROM
// leaves the upper half of each 8 KiB unmapped); RAM of S bytes repeated from
// 0x4000 while a whole copy fits below 0x8000, and again from 0xC000.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/ZX81State.h"
#include "models/zx81/ZX81Z80.h"

class BASICKeywordTable;
struct BASICListingBlock;
class CassetteDeck;
class Chroma81;
struct ModelEntry;

class ZX81 final : public Machine, public ZX81State {
 public:
  static constexpr std::uint32_t kLineTStates = 207;
  static constexpr std::uint32_t kFirstCharacterDelay = 60;
  static constexpr std::uint32_t kDisplayLines = 192;
  static constexpr std::int32_t kTopDisplayLine = 56;
  static constexpr std::uint8_t kPlainAttribute = 0x38;
  // The display file's end-of-line code, executed as HALT.
  static constexpr std::uint8_t kNewline = 0x76;
  // The devices on the memory bus: the QS SoundBoard and the MikroGen
  // analogue joystick.
  static constexpr std::uint32_t kMemoryBusDevices =
      (1u << static_cast<std::uint32_t>(PeripheralType::qsboard)) |
      (1u << static_cast<std::uint32_t>(PeripheralType::mikrogen_analogue_joystick));
  static constexpr std::uint16_t kQSDataAddress = 0x7FFE;
  static constexpr std::uint16_t kQSSelectAddress = 0x7FFF;

  // model: zx80 or zx81.
  ZX81(Model model, MachineHostServices& host);
  ~ZX81() override;

  // ---- Machine operations ----
  void UpdateMemoryMap() override;
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  Canvas& GetScreen() override { return canvases_[front_]; }
  const Canvas& GetScreen() const override { return canvases_[front_]; }
  // From 0 to the RAM top, which follows the RAM size.
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = ramTop_, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z81; }
  // Sizes of 1 to 16 KiB in whole KiB; any other gives 16 KiB and a warning.
  // Refills the RAM with power-on noise and resets.
  bool SetRAMSize(std::size_t bytes) override;
  void OnSnapshotApplied() override;
  // The CPU and the devices; RAM and the display state stay as they are.
  void Reset() override;
  bool CanSaveSnapshotType(FileFormat format) const override { return format == FileFormat::z81; }
  void DumpModelState(std::vector<std::string>& lines) const override;
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType type) const override;
  // The frame's only repeating events: start and end.
  void ScheduleFrameEvents() override;
  void RescheduleFrameEvents() override { ScheduleFrameEvents(); }
  bool IsSystemErrorCode(std::uint8_t code) const override;
  std::string GetSystemErrorText(std::uint8_t code) const override;
  // The display file as 24 lines of 32 characters.
  void GetScreenAsText(std::vector<std::string>& lines) override;

  // ---- BASIC and system support (ZX81Basic.cpp, ZX81Typing.cpp) ----
  // Keys are held for a fixed number of keyboard scans.
  std::uint32_t GetKeyboardAssistMode() const override { return 2; }
  Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) override;
  bool IsSystemReadyForKeyboardAssist() override;
  std::uint32_t GetKeyboardAssistWaitFrames() override;
  int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) override;
  Status TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) override;
  Status ExpandBASICCommand(const std::string& text, std::string& out) override;
  // A BASIC report, once, when the ROM comes to rest at its prompt with it.
  std::optional<std::string> GetSystemErrorReport() override;
  std::optional<std::string> GetTapeLoadCommand(const CassetteDeck& deck) const override;
  Status DumpBASICArea(std::vector<BASICLine>& lines) override;
  // A program file of the assembled code (ZX81Assembled.cpp).
  Status MakeTapeFromAssembledPages(const AssembledOutput& output) override;
  Status DumpBASICVariables(std::vector<std::pair<std::string, std::string>>& variables) override;
  Status GetBASICProgramsFromTape(const CassetteDeck& deck, BASICListing& listing) override;
  // The tables of the system the ROM makes: the ZX81's for a ZX80 fitted
  // with the ZX81 ROM.
  SysVarTables GetSysVarTables() const override;
  // The ROM's keyword table: the ZX80's on a ZX80 system, else the ZX81's.
  const BASICKeywordTable& GetKeywordTable() const;
  // Whether the ROM waits in its editor.
  bool IsAtCommandPrompt() const;

  // ---- Tape traps (ZX81Tape.cpp) ----
  std::optional<std::vector<std::uint8_t>> GetTapeNameAskedFor() const override;
  // SAVE: the memory image goes to a recording deck and the ROM's routine is
  // skipped. LOAD: the deck's current block is copied into memory.
  void SaveTrap(CassetteDeck& deck);
  void LoadTrap(CassetteDeck& deck);
  // The name at `address` (ZX81 codes up to the first with bit 7 set) as text.
  std::string ReadTapeName(std::uint16_t address) const;

  // ---- Operations of its own ----
  // Key numbers: half-row x 5 + bit (zx80::KeyFromName). Returns the bit.
  static std::uint8_t SetKeyInMatrix(std::array<std::uint8_t, 8>& halfRows, std::uint8_t key);
  // VSYNC on (unless already on) resets the display origin and the line
  // counter; off sets the top display line to 56 when it is 0.
  void SetVSync(bool on) override;
  // The ZX81's NMI generator: on orders an NMI one line from now, off
  // withdraws the pending one. The ZX80 only keeps the flag.
  void EnableNMIGenerator(bool on) override;
  std::uint8_t ReadPort(std::uint16_t port);
  void WritePort(std::uint16_t port, std::uint8_t value);
  // Rebuilds the readable half-rows: raw keys, extra keys, joysticks as keys.
  void RefreshKeyboardMatrix(InputState& input) const;

  // Whether the fitted ROM is the ZX80's (else the software is a ZX81's).
  bool IsZX80System() const { return romId_ == ROMPage::zx80; }
  std::uint16_t GetRAMTop() const override { return ramTop_; }
  std::uint32_t GetLineCounter() const override { return lineCounter_; }
  // Snapshots restore it modulo 192.
  void SetLineCounter(std::uint32_t value) override { lineCounter_ = value % kDisplayLines; }
  bool IsVSyncActive() const override { return vsync_; }
  bool IsNMIGeneratorEnabled() const override { return nmiGenerator_; }
  ZX81State* GetZX81State() override { return this; }
  const ZX81State* GetZX81State() const override { return this; }
  std::int32_t GetTopDisplayLine() const { return topLine_; }
  std::uint32_t GetColourMode() const { return colourMode_; }
  // The canvas being drawn.
  const Canvas& GetBackCanvas() const { return canvases_[front_ ^ 1]; }

 private:
  friend class ZX81Z80;

  // The CPU's hooks (ZX81Display.cpp).
  void OnHSync();
  void OnNMIAccepted();
  void GenerateNMI();
  void OnBreakpointKindsChanged(std::uint32_t mask) override { cpu_.UpdateDirectPaths(mask); }
  void OnAttachedDevicesChanged() override { cpu_.UpdateDirectPaths(GetBreakpointKindMask()); }
  // A memory cycle offered to the devices on the memory bus.
  void ReadMemoryBus(std::uint16_t address, std::uint8_t& value);
  void WriteMemoryBus(std::uint16_t address, std::uint8_t value);
  // The opcode fetch of both models: a display-file byte above 0x7FFF with
  // bit 6 clear is drawn and the CPU gets a NOP; a NEWLINE there ends a
  // display line (the CPU halts on it). It and DrawCharacter are defined in
  // ZX81Display.cpp, where the CPU's fetch hook calls them, so that they
  // inline into it: they run for every character of the picture.
  inline std::uint8_t FetchDisplayByte(std::uint16_t address);
  // The fetches from `address` on that FetchDisplayByte would draw and
  // answer with a NOP, one every 4 T-states from now, up to `limit`: draws
  // them and returns how many (stopping before any other fetch).
  std::uint32_t DrawDisplayRun(std::uint16_t address, std::uint32_t limit);
  // Draws the character fetched at `address` whose fetch ends at `now`.
  [[gnu::always_inline]] inline void DrawCharacter(std::uint16_t address, std::uint8_t byte, std::uint64_t now);
  // DrawCharacter's other paths: the first character of a stretch and any
  // with a Chroma 81 attached.
  [[gnu::noinline]] void DrawCharacterFully(std::uint16_t address, std::uint8_t byte, std::uint64_t now);
  // The back canvas's bitmap byte of the character fetched at `now`, within
  // the known stretch.
  std::uint8_t* CanvasCell(std::uint64_t now);
  void DrawPlainCharacter(std::uint8_t* cell, std::uint8_t byte);
  // Works out the stretch of T-states around `now` that draws into one
  // canvas row (see DrawCharacter); false when `now` draws nothing.
  [[gnu::noinline]] bool FindDrawStretch(std::uint64_t now);
  // The same with a Chroma 81 attached, into the canvas cell already found.
  [[gnu::noinline]] void DrawColourCharacter(std::uint8_t* cell, std::uint16_t address, std::uint8_t byte);
  [[gnu::noinline]] void NoteDisplayLine(std::uint16_t address);
  std::uint64_t AbsoluteNow() const;
  void ClearCanvas(Canvas& canvas);
  // The attached Chroma 81, looked up again when the devices change.
  Chroma81* GetChroma();
  // Offers a port write to the printer, the Chroma 81 and the ZON X-81.
  void WriteDevicePorts(std::uint16_t port, std::uint8_t value);

  // Tape input and traps at an even port read.
  void ServeTape(std::uint8_t& value);

  // Marks that let a report be told, and the ZX80's ROM be typed into, once
  // the ROM has come to rest (ZX81Basic.cpp).
  struct Mark {
    std::uint16_t value = 0;
    bool valid = false;
  };
  // The ZX80's FRAMES has moved on more than 5 frames since the mark.
  bool ZX80FramesMovedOn();

  const ModelEntry* descriptor_ = nullptr;
  Mark zx80FrameMark_;
  Mark zx80ReportMark_;
  Mark zx81ReportMark_;
  std::uint32_t lastInputFrame_ = 0;
  ZX81Z80 cpu_;
  std::array<Canvas, 2> canvases_;
  ROMPage romId_ = ROMPage::zx81;
  std::uint16_t ramTop_ = 0;
  std::uint32_t nmiEvent_ = 0;
  std::uint64_t lineStart_ = 0;
  std::uint64_t displayOrigin_ = 0;
  // After a snapshot is applied outside VSYNC the machine is in the middle
  // of a picture whose start it never saw: the origin waits for the next
  // VSYNC, or the lines so far would be taken for the top of the picture.
  bool originAwaitsVSync_ = false;
  std::uint32_t lineCounter_ = 0;
  std::uint32_t front_ = 0;
  std::int32_t topLine_ = 0;
  std::uint16_t lastNewline_ = 0;  // the address of the last NEWLINE fetched above 0x7FFF
  // The stretch of T-states [drawFrom_, drawFrom_ + drawSpan_) whose fetches
  // draw into the back canvas's row at byte drawRowOffset_, column (T-state -
  // drawColumnOrigin_) / 4. drawSpan_ 0: none known.
  std::uint64_t drawFrom_ = 0;
  std::uint64_t drawSpan_ = 0;
  std::uint64_t drawColumnOrigin_ = 0;
  std::size_t drawRowOffset_ = 0;
  bool nmiGenerator_ = false;
  bool vsync_ = false;
  std::uint32_t colourMode_ = 0;
  Chroma81* chroma_ = nullptr;
  std::uint32_t chromaStamp_ = 0;
};

namespace zx81 {
// Lists the program and variables of a ZX81 tape image whose byte `offset`
// holds VERSN (0x4009) into the block's lines; nothing for an image too short
// or inconsistent to hold them.
void ListTapeImage(std::span<const std::uint8_t> bytes, std::size_t offset, BASICListingBlock& block);
}  // namespace zx81
