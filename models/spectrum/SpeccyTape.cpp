// The Spectrum's tape lines: the EAR input that the ULA port shows in bit 6
// (with flash loading of whole blocks by the ROM loader), and the ROM's SAVE
// routine turned into a block of a recording deck.
#include <utility>

#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "models/spectrum/Speccy.h"
#include "tape/CassetteDeck.h"
#include "tape/FlashLoadDetector.h"

namespace {

constexpr std::uint8_t kEarBit = 0x40;

}  // namespace

bool Speccy::ReadTapeEar(TapeDeckLink& link, std::uint8_t& value) {
  CassetteDeck* deck = link.GetCassetteDeck();
  // A deck without a tape plays nothing and has nothing to flash load.
  if (deck && !deck->loaded) return false;
  const TapeDeckLink::EdgeState& edge = deck ? deck->edge : link.GetEdgeState();
  if (!edge.paused && IsTapeActive(edge.phase)) {
    value = static_cast<std::uint8_t>((value & ~kEarBit) | (edge.earLevel ? kEarBit : 0));
  }
  if (!deck) return false;
  std::uint8_t handledValue = 0;
  if (!flashLoadDetector_->OnEarRead(*deck, handledValue)) return false;
  value = handledValue;
  return true;
}

// The first OUT of SA-BYTES (0x04C2 on): the ROM has exchanged AF (A' holds
// the flag byte), incremented DE (length + 1), decremented IX (start - 1),
// disabled interrupts and counted B down to 0 for the first pilot pulse (the
// port write tested those two before the call). The
// whole block goes to the deck at once and the CPU leaves as SA-BYTES would:
// AF exchanged back, DE and IX at the end of the count and the data, and a
// return to SA/LD-RET, which the routine pushed first.
void Speccy::SaveTrap() {
  TapeDeckLink* link = GetHost().GetTapeDeck();
  if (!link) return;
  CassetteDeck* deck = link->GetCassetteDeck();
  if (!deck || deck->edge.phase != TapePhase::recording) return;
  glimz80::Z80& cpu = cpu_;
  const auto flag = static_cast<std::uint8_t>(cpu.afAlt >> 8);
  if (flag != 0x00 && flag != 0xFF) return;
  const auto start = static_cast<std::uint16_t>(cpu.ix + 1);
  const auto length = static_cast<std::uint16_t>(cpu.de - 1);
  if (std::uint32_t{start} + length > 0x10000) return;
  if (!deck->RecordSpectrumBlock(start, length, (flag & 0x80) != 0)) return;
  std::swap(cpu.af, cpu.afAlt);
  cpu.de = 0xFFFF;
  cpu.ix = static_cast<std::uint16_t>(start + length);
  cpu.pc = PeekWord(cpu.sp);
  cpu.sp = static_cast<std::uint16_t>(cpu.sp + 2);
}
