// Display generation of the ZX80 and ZX81 and the CPU binding that carries it.
//
// Timing, in T-states: a display line is 207 long, which is also the period
// of the ZX81's NMI generator. The first character of a line is fetched 60
// T-states after the line's interrupt was accepted and each further one 4
// later (the NOP the CPU is fed). The line number counts from the first
// interrupt after VSYNC began (the display origin); the top display line, 56
// after a frame whose picture began at line 0, is lowered to the first line
// on which a character is drawn, so a picture starting within 56 lines is
// drawn from canvas row 0.
#include <algorithm>

#include "foundation/Enums.h"
#include "machine/MachineBreakpoint.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"
#include "models/zx81/ZX81.h"
#include "models/zx81/ZX81Z80.h"
#include "peripherals/ColourBoards.h"

namespace {

using Type = MachineBreakpointType;

constexpr std::uint32_t kInstructionKinds = ToBits(Type::op_read) | ToBits(Type::condition);

// A Chroma 81 colour byte: paper in bits 4-6, ink in bits 0-2; bit 3 or bit
// 7 makes the cell BRIGHT.
std::uint8_t ChromaAttribute(std::uint8_t colour) {
  auto attribute = static_cast<std::uint8_t>(((colour >> 1) & 0x38) | (colour & 0x07));
  if ((colour & 0x88) != 0) attribute |= 0x40;
  return attribute;
}

}  // namespace

// ---- The CPU's hooks ----

ZX81Z80::ZX81Z80(ZX81& machine) : machine_(machine) {
  intFollowsR = 1;
  UpdateDirectPaths(0);
}

void ZX81Z80::UpdateDirectPaths(std::uint32_t breakpointKinds) {
  directReadPages = machine_.GetReadPages();
  directWritePages = machine_.GetWritePages();
  plainMemoryBlocks = ~std::uint64_t{0};
  plainInternalBlocks = ~std::uint64_t{0};
  const bool busDevices = (machine_.GetAttachedMask() & ZX81::kMemoryBusDevices) != 0;
  const bool reads = !busDevices && (breakpointKinds & ToBits(Type::mem_read)) == 0;
  const bool writes = !busDevices && (breakpointKinds & ToBits(Type::mem_write)) == 0;
  directReadBlocks = reads ? ~std::uint64_t{0} : 0;
  directFetchBlocks = reads ? 0xFFFF'FFFF : 0;
  trapFetchBlocks = reads ? 0xFFFF'FFFF'0000'0000 : 0;
  directWriteBlocks = writes ? ~std::uint64_t{0} : 0;
  watchedReads_ = !reads;
  instructionHook = (breakpointKinds & kInstructionKinds) != 0 ? 1 : 0;
  RefreshFastBlocks();
}

void ZX81Z80::OnInstructionStart(std::uint16_t address) {
  machine_.CheckBreakpointsIfWatched(kInstructionKinds, address, 0);
}

void ZX81Z80::OnInterruptAccepted() { machine_.OnHSync(); }

void ZX81Z80::OnNMIAccepted() { machine_.OnNMIAccepted(); }

void ZX81Z80::OnHaltWithInterruptsDisabled(std::uint16_t) {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::di_halt)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::di_halt);
  }
}

// The halted CPU's refresh reads are not opcode fetches (notM1 stays high),
// so they draw nothing.
// The common path (no device on the memory bus, no data-read breakpoint) is
// a page-table read and, for an opcode fetch, the display test.
std::uint8_t ZX81Z80::ReadMemory(std::uint16_t address) {
  if (watchedReads_) [[unlikely]] return ReadMemoryWatched(address);
  return notM1 == 0 ? machine_.FetchDisplayByte(address) : machine_.ReadByte(address);
}

std::uint8_t ZX81Z80::FetchTrap(std::uint16_t address) { return machine_.FetchDisplayByte(address); }

std::uint32_t ZX81Z80::FetchTrapNops(std::uint16_t address, std::uint32_t limit) {
  return machine_.DrawDisplayRun(address, limit);
}

std::uint8_t ZX81Z80::ReadMemoryWatched(std::uint16_t address) {
  std::uint8_t value = notM1 == 0 ? machine_.FetchDisplayByte(address) : machine_.ReadByte(address);
  if (machine_.GetAttachedMask() & ZX81::kMemoryBusDevices) machine_.ReadMemoryBus(address, value);
  if (machine_.GetBreakpointKindMask() & ToBits(Type::mem_read)) {
    if (notM1 != 0 && halted == 0) machine_.CheckBreakpoints(ToBits(Type::mem_read), address, value);
  }
  return value;
}

void ZX81Z80::WriteMemory(std::uint16_t address, std::uint8_t value) {
  machine_.CheckBreakpointsIfWatched(ToBits(Type::mem_write), address, value);
  if (machine_.GetAttachedMask() & ZX81::kMemoryBusDevices) [[unlikely]] machine_.WriteMemoryBus(address, value);
  machine_.WriteByte(address, value);
}

std::uint8_t ZX81Z80::ReadPort(std::uint16_t port) {
  tStates += 4;
  const std::uint8_t value = machine_.ReadPort(port);
  machine_.RecordPortRead(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_read), port, value);
  return value;
}

void ZX81Z80::WritePort(std::uint16_t port, std::uint8_t value) {
  tStates += 4;
  machine_.WritePort(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_write), port, value);
}

// ---- The machine's side ----

// The end of a display line. At line 192 the finished picture becomes the
// front canvas; the new back canvas starts blank unless the host has switched
// its canvases off (then characters are drawn over the old picture).
void ZX81::OnHSync() {
  if (lineCounter_ == kDisplayLines) {
    front_ ^= 1;
    SetScreenUpdated(true);
    if (GetHost().IsCanvasEnabled()) ClearCanvas(canvases_[front_ ^ 1]);
  }
  ++lineCounter_;
  lineStart_ = GetTotalTStates();
  if (displayOrigin_ == 0 && !originAwaitsVSync_) displayOrigin_ = lineStart_;
  drawSpan_ = 0;
  if (GetBreakpointKindMask() & ToBits(Type::int_taken)) [[unlikely]] CheckEventBreakpoints(Type::int_taken);
}

// Each accepted NMI orders the next one line later, whatever the generator's
// flag says: a port write that switches it off withdraws the order.
void ZX81::OnNMIAccepted() {
  if (nmiEvent_ != 0) GetScheduler().Schedule(nmiEvent_, cpu_.tStates + kLineTStates, false);
  ++lineCounter_;
  if (GetBreakpointKindMask() & ToBits(Type::nmi_taken)) [[unlikely]] CheckEventBreakpoints(Type::nmi_taken);
}

void ZX81::GenerateNMI() { cpu_.nmiPending = 1; }

// The QS SoundBoard answers 0x7FFE (its chip's data) and selects a register
// at 0x7FFF; the MikroGen analogue joystick sees every memory cycle.
void ZX81::ReadMemoryBus(std::uint16_t address, std::uint8_t& value) {
  if (address == kQSDataAddress) {
    if (MachinePeripheral* board = GetPeripheral(PeripheralType::qsboard)) board->ReadPort(address, value);
  }
  if (MachinePeripheral* joystick = GetPeripheral(PeripheralType::mikrogen_analogue_joystick)) {
    joystick->ReadPort(address, value);
  }
}

void ZX81::WriteMemoryBus(std::uint16_t address, std::uint8_t value) {
  if (address == kQSDataAddress || address == kQSSelectAddress) {
    if (MachinePeripheral* board = GetPeripheral(PeripheralType::qsboard)) board->WritePort(address, value);
  }
  if (MachinePeripheral* joystick = GetPeripheral(PeripheralType::mikrogen_analogue_joystick)) {
    joystick->WritePort(address, value);
  }
}

void ZX81::SetVSync(bool on) {
  if (on) {
    if (vsync_) return;
    vsync_ = true;
    originAwaitsVSync_ = false;
    displayOrigin_ = 0;
    lineCounter_ = 0;
    drawSpan_ = 0;
    return;
  }
  if (topLine_ == 0) topLine_ = kTopDisplayLine;
  drawSpan_ = 0;
  vsync_ = false;
}

void ZX81::EnableNMIGenerator(bool on) {
  if (GetModel() == Model::zx81 && nmiEvent_ != 0) {
    if (on) {
      GetScheduler().Schedule(nmiEvent_, cpu_.tStates + kLineTStates, false);
    } else {
      GetScheduler().RemoveEvent(nmiEvent_);
    }
  }
  nmiGenerator_ = on;
}

// GetTotalTStates without the virtual call for the frame T-state.
std::uint64_t ZX81::AbsoluteNow() const {
  return GetAbsoluteTStates() + static_cast<std::uint32_t>(cpu_.tStates - GetTStateReference());
}

// A row of the picture that draws nothing still belongs to it: an empty row
// of a collapsed display file (1 KiB of RAM) is a lone NEWLINE that directly
// follows the NEWLINE of the row before. The first such fetch lowers the top
// display line as a drawn character does, so that the cursor of a 1 KiB
// machine, below empty rows, sits where a 16 KiB machine's does. A NEWLINE
// fetched again at the same address (the same row's next pixel line, or the
// margin lines that FAST mode makes from the file's last NEWLINE) does not;
// nor does one fetched before the first line of the frame.
void ZX81::NoteDisplayLine(std::uint16_t address) {
  const bool nextRow = address == static_cast<std::uint16_t>(lastNewline_ + 1);
  lastNewline_ = address;
  if (!nextRow || displayOrigin_ == 0) return;
  const std::uint64_t line = (AbsoluteNow() - displayOrigin_) / kLineTStates;
  if (line < static_cast<std::uint64_t>(topLine_)) {
    topLine_ = static_cast<std::int32_t>(line);
    drawSpan_ = 0;
  }
}

std::uint8_t ZX81::FetchDisplayByte(std::uint16_t address) {
  const std::uint8_t byte = ReadByte(address & 0x7FFF);
  if (address < 0x8000) return byte;
  if ((byte & 0x40) != 0) {
    if (byte == kNewline) [[unlikely]] NoteDisplayLine(address);
    return byte;
  }
  DrawCharacter(address, byte, AbsoluteNow());
  return 0;
}

std::uint32_t ZX81::DrawDisplayRun(std::uint16_t address, std::uint32_t limit) {
  std::uint64_t now = AbsoluteNow();
  std::uint32_t count = 0;
  for (; count < limit; ++count) {
    const auto fetched = static_cast<std::uint16_t>(address + count);
    if (fetched < 0x8000) break;
    const std::uint8_t byte = ReadByte(fetched & 0x7FFF);
    if ((byte & 0x40) != 0) break;
    now += 4;
    DrawCharacter(fetched, byte, now);
  }
  return count;
}

// Codes 0x80-0xBF are the inverse forms of 0x00-0x3F: the ROM's character set
// holds 64 patterns (bits 0-5 of the code); a Chroma 81's set holds 128, the
// inverse codes using 64-127.
// The place of a character follows from the T-state of its fetch: the line
// from the display origin, the column from the line's interrupt. Both stay
// the same (the column advancing by one every 4 T-states) over a stretch of
// T-states that the first character of a line finds, so the rest of the line
// takes the place from that stretch; whatever moves the origin, the line's
// start or the top line forgets it (drawSpan_ 0). The plain path (no Chroma
// 81) is then one pattern read and two stores.
void ZX81::DrawCharacter(std::uint16_t address, std::uint8_t byte, std::uint64_t now) {
  if (now - drawFrom_ >= drawSpan_ ||
      (GetAttachedMask() & (1u << static_cast<std::uint32_t>(PeripheralType::chroma_81))) != 0) [[unlikely]] {
    DrawCharacterFully(address, byte, now);
    return;
  }
  DrawPlainCharacter(CanvasCell(now), byte);
}

// Every call after it is a tail call, so that the inlined fast path above
// keeps no registers across calls.
void ZX81::DrawCharacterFully(std::uint16_t address, std::uint8_t byte, std::uint64_t now) {
  if (now - drawFrom_ >= drawSpan_ && !FindDrawStretch(now)) return;
  if (GetAttachedMask() & (1u << static_cast<std::uint32_t>(PeripheralType::chroma_81))) {
    DrawColourCharacter(CanvasCell(now), address, byte);
  } else {
    DrawPlainCharacter(CanvasCell(now), byte);
  }
}

std::uint8_t* ZX81::CanvasCell(std::uint64_t now) {
  return canvases_[front_ ^ 1].pixels.data() + drawRowOffset_ + ((now - drawColumnOrigin_) >> 2);
}

void ZX81::DrawPlainCharacter(std::uint8_t* cell, std::uint8_t byte) {
  const std::uint8_t pixels =
      ReadByte(static_cast<std::uint16_t>((cpu_.i * 256 + (byte & 0x3F) * 8 + (lineCounter_ & 7)) & 0x7FFF));
  // Bit 7 of the code inverts the pattern.
  cell[0] = static_cast<std::uint8_t>(pixels ^ static_cast<std::uint8_t>(static_cast<std::int8_t>(byte) >> 7));
  cell[Canvas::kAttributeOffset] = kPlainAttribute;
}

bool ZX81::FindDrawStretch(std::uint64_t now) {
  drawSpan_ = 0;
  // No line of this picture has ended yet: there is no place to draw at.
  if (displayOrigin_ == 0) return false;
  const std::uint64_t sinceOrigin = now - displayOrigin_;
  const std::uint64_t line = sinceOrigin / kLineTStates;
  if (line < static_cast<std::uint64_t>(topLine_)) topLine_ = static_cast<std::int32_t>(line);
  const std::uint64_t row = line - static_cast<std::uint64_t>(topLine_);
  if (row >= kDisplayLines) return false;
  // An interval shorter than 60 wraps to a huge offset and draws nothing.
  const std::uint64_t intoColumns = now - lineStart_ - kFirstCharacterDelay;
  if (intoColumns >= 32 * 4) return false;
  // The stretch around `now` within both the line and the 32 columns (all
  // sums modulo 2^64, as the checks above).
  const std::uint64_t intoLine = sinceOrigin % kLineTStates;
  const std::uint64_t back = std::min(intoLine, intoColumns);
  drawFrom_ = now - back;
  drawSpan_ = back + std::min(kLineTStates - intoLine, 32 * 4 - intoColumns);
  drawColumnOrigin_ = lineStart_ + kFirstCharacterDelay;
  drawRowOffset_ = row * Canvas::kRowBytes;
  return true;
}

void ZX81::DrawColourCharacter(std::uint8_t* cell, std::uint16_t address, std::uint8_t byte) {
  const auto code = static_cast<std::uint8_t>(byte < 0x80 ? byte : byte - 0x40);
  const std::uint32_t pixelRow = lineCounter_ & 7;
  Chroma81* chroma = GetChroma();
  std::uint16_t pattern = 0;
  if (chroma && chroma->GetFeatureState(PeripheralFeature::character_generator)) {
    pattern = static_cast<std::uint16_t>(0x8400 + code * 8 + pixelRow);
  } else {
    pattern = static_cast<std::uint16_t>((cpu_.i * 256 + (byte & 0x3F) * 8 + pixelRow) & 0x7FFF);
  }
  std::uint8_t pixels = ReadByte(pattern);
  if (byte & 0x80) pixels = static_cast<std::uint8_t>(~pixels);

  std::uint8_t attribute = kPlainAttribute;
  if (chroma && chroma->GetFeatureState(PeripheralFeature::colour_board)) {
    if (colourMode_ == static_cast<std::uint32_t>(ChromaColourMode::character_code)) {
      attribute = ChromaAttribute(ReadByte(static_cast<std::uint16_t>(0xC000 + code * 8 + pixelRow)));
    } else if (colourMode_ == static_cast<std::uint32_t>(ChromaColourMode::attribute_file)) {
      attribute = ChromaAttribute(ReadByte(static_cast<std::uint16_t>(address | 0x8000)));
    }
  }
  cell[0] = pixels;
  cell[Canvas::kAttributeOffset] = attribute;
}
