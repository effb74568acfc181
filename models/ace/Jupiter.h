#pragma once
// The Jupiter Ace: a 3.25 MHz Z80 with an 8 KiB Forth ROM, 1 KiB of video RAM
// (32 x 24 character codes), 1 KiB of write-only character RAM (the bitmaps
// of 128 characters), 1 KiB of user RAM and 0, 16, 32 or 48 KiB of expansion
// RAM. The picture is built once a frame from the two RAM areas; the keys are
// read through any even port, which also drives the one-bit speaker (a read
// moves it low, a write high). Tapes load and save through traps on the
// ROM's tape routines only: the signal never reaches the port.
//
// The RAM block, as the rest of the system sees it:
//   0-1023 video RAM, 1024-2047 character RAM, 2048-3071 user RAM,
//   3072 on expansion RAM (seen from 0x4000).
// Memory map:
//   0x0000-0x1FFF ROM
//   0x2000-0x27FF video RAM, twice
//   0x2800-0x2FFF character RAM, twice; writes only (reads give 0xFF)
//   0x3000-0x3FFF user RAM, four times
//   0x4000-RAM top expansion RAM
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/Canvas.h"
#include "machine/JupiterState.h"
#include "machine/Machine.h"
#include "models/ace/JupiterZ80.h"
#include "peripherals/sound/Beeper.h"

class CassetteDeck;
class Jupiter;

namespace jupiter {
// Runs the ROM of a temporary Ace until it has cleared its screen, then
// takes its character RAM and its user RAM (the system variables at 0x3C00),
// 1024 bytes each; unexpected when the screen is not cleared within 52 frames,
// not_found when the ROM could not be read.
Status CollectROMState(MachineHostServices& host, std::vector<std::uint8_t>& characters,
                       std::vector<std::uint8_t>& userRAM);
// Why CollectROMState failed with `status`: what is wrong with the ROM's file
// for not_found, else the status's text.
std::string CollectFailureText(Status status);
}  // namespace jupiter

class Jupiter final : public Machine, public JupiterState {
 public:
  static constexpr std::uint32_t kClockHz = 3250000;
  static constexpr std::uint32_t kFrameTStates = 65000;
  static constexpr std::uint32_t kINTLength = 1664;
  static constexpr std::uint8_t kInterruptByte = 0x20;
  static constexpr std::uint8_t kPlainAttribute = 0x07;  // white ink on black paper
  // ROM system variables (the ROM keeps IX at their base, 0x3C00).
  static constexpr std::uint16_t kSysVarBase = 0x3C00;
  static constexpr std::uint16_t kCURSOR = 0x3C20;
  static constexpr std::uint16_t kENDBUF = 0x3C22;
  static constexpr std::uint16_t kKEYCOD = 0x3C26;
  static constexpr std::uint16_t kCONTEXT = 0x3C33;
  static constexpr std::uint16_t kERRNO = 0x3C3D;
  // The ROM's tape routines: the IN that reads the tape, and the return
  // address that the byte loader's caller left on the stack.
  static constexpr std::uint16_t kTapeReadIN = 0x191F;
  static constexpr std::uint16_t kLoadCallerReturn = 0x18BD;
  static constexpr std::uint16_t kLoadDone = 0x18F8;
  // The observer event that an internal breakpoint on ERR_NO raises.
  static constexpr std::uint32_t kBreakpointHitEvent = 31;

  explicit Jupiter(Model model, MachineHostServices& host);
  ~Jupiter() override;

  // ---- Machine operations ----
  void UpdateMemoryMap() override;
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  Canvas& GetScreen() override { return canvas_; }
  const Canvas& GetScreen() const override { return canvas_; }
  // From 0 to the RAM top, which follows the RAM size.
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = ramTop_, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::ace; }
  // 3 KiB plus a multiple of 16 KiB, counted in 16 bits; any other size
  // becomes 3 KiB. Kept bytes stay, new ones are 0; the CPU is reset.
  bool SetRAMSize(std::size_t bytes) override;
  // The CPU and the devices; RAM, the speaker and the picture are kept.
  void Reset() override;
  bool CanSaveSnapshotType(FileFormat format) const override { return format == FileFormat::ace; }
  void DumpModelState(std::vector<std::string>& lines) const override;
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  std::optional<std::string> GetSystemErrorReport() override;
  bool IsPeripheralSupported(PeripheralType type) const override;
  // "load" and the name of the tape's first Ace header, as a bytes load
  // ("0 0 bload") when the file is not a dictionary.
  std::optional<std::string> GetTapeLoadCommand(const CassetteDeck& deck) const override;
  void ScheduleFrameEvents() override;
  void RescheduleFrameEvents() override { ScheduleFrameEvents(); }
  void SetINTLineLow() override { cpu_.intLine = 0; }
  void SetINTLineHigh() override { cpu_.intLine = 1; }
  void OnFrameStart() override { SetINTLineLow(); }
  void OnFrameEnd() override;
  bool IsSystemErrorCode(std::uint8_t code) const override { return (code >= 1 && code <= 14) || code >= 128; }
  std::string GetSystemErrorText(std::uint8_t code) const override;
  std::uint32_t GetKeyboardAssistMode() const override { return 2; }
  Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) override;
  bool IsSystemReadyForKeyboardAssist() override;
  std::uint32_t GetKeyboardAssistWaitFrames() override { return 48; }
  Status TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) override;
  Status ExpandBASICCommand(const std::string& text, std::string& out) override;
  int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) override;
  // The names of the dictionary's words: a count line and packed name lines
  // for the ROM's words, then the same for the words in RAM.
  Status DumpBASICArea(std::vector<BASICLine>& lines) override;
  // The 24 rows of video RAM as text.
  void GetScreenAsText(std::vector<std::string>& lines) override;
  // Assembled code into memory, with the ROM's character set kept where the
  // code does not replace it, and onto an auto-starting tape
  // (JupiterAssembled.cpp).
  Status WriteAssembledPages(const AssembledOutput& output, AssembledCopyMode mode) override;
  Status MakeTapeFromAssembledPages(const AssembledOutput& output) override;

  // ---- Operations of its own ----
  // Key numbers as on the Spectrum: (4 - bit) x 8 + (7 - half-row). Returns the bit.
  static std::uint8_t SetKeyInMatrix(std::array<std::uint8_t, 8>& halfRows, std::uint8_t key);
  std::uint8_t ReadPort(std::uint16_t port);
  void WritePort(std::uint16_t port, std::uint8_t value);
  // Rebuilds the readable half-rows: raw keys, extra keys, joysticks as keys.
  void RefreshKeyboardMatrix(InputState& input) const;
  // Runs the ROM's block loader on the deck's current block at once.
  void LoadTrap(CassetteDeck& deck);
  // The memory an .ace snapshot holds: RAM top + 1 bytes addressed as the CPU
  // sees them, 0x0000-0x1FFF zero, every mirror filled.
  void GetMemoryImage(std::vector<std::uint8_t>& image) const override;
  std::uint16_t GetRAMTop() const override { return ramTop_; }
  // The RAM block, for snapshot readers to fill.
  std::span<std::uint8_t> GetRAMBlock() override { return RAMBytes(); }
  JupiterState* GetJupiterState() override { return this; }
  const JupiterState* GetJupiterState() const override { return this; }
  Beeper& GetBeeper() { return beeper_; }

  // A notification of the host's kind; a breakpoint hit (31) on ERR_NO
  // inside the ROM's error restart stores the error for the next report.
  // The machine sits below the host's observer list, so its CPU hook makes
  // this call itself when the error breakpoint fires.
  void Notify(std::uint32_t event, std::int64_t value);

 private:
  friend class JupiterZ80;

  void ResetPeripherals();
  // The SAVE trap at a port write of 0 with the ROM's save registers.
  void SaveTrap(std::uint8_t value);

  std::uint32_t lastInputFrame_ = 0;
  JupiterZ80 cpu_;
  Canvas canvas_;
  Beeper beeper_;
  std::uint16_t ramTop_ = 0x3FFF;
  std::atomic<std::uint8_t> pendingError_{255};
  std::atomic<std::uint32_t> errorBreakpoint_{0};
};

namespace jupiter {
// Walks the context vocabulary from its newest word, newest first: the
// callback gets each word's name (bit 7 of each byte dropped) and whether it
// lies in ROM, and returns false to stop. bad_param (and a logged warning)
// when the chain visits a word twice.
Status ForEachDictionaryWord(const Machine& machine, const std::function<bool(const std::string&, bool)>& callback);
}  // namespace jupiter
