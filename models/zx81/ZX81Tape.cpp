// The tapes of the ZX80 and ZX81. Their ROMs read the tape as bit 7 of an
// even port; this machine serves tapes two ways. With the host's flash
// loading on, two traps watch the ROM's SAVE and LOAD routines at each port
// read and move whole memory images between RAM and the deck. With it off,
// a playing tape's level is bit 7 and the ROM reads the signal itself. SAVE
// is trapped either way while the deck records.
#include "basic/BASICKeywordTable.h"
#include "basic/KeywordTables.h"
#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "models/zx81/ZX81.h"
#include "tape/CassetteDeck.h"

namespace {

// The tape input bit of an even port read.
constexpr std::uint8_t kTapeBit = 0x80;
constexpr std::uint8_t kLastCharacter = 0x80;
constexpr std::size_t kMaxNameLength = 128;

// ZX80 ROM: the IN of SAVE's first pass (0x01BC) and of LOAD's wait for
// silence (0x020C); both routines end by jumping to 0x0203 after popping
// their return address.
constexpr std::uint16_t kZX80SaveIn = 0x01BC;
constexpr std::uint16_t kZX80LoadIn = 0x020C;
constexpr std::uint16_t kZX80Return = 0x0203;
constexpr std::uint16_t kZX80ELine = 0x400A;
constexpr std::uint16_t kZX80ImageStart = 0x4000;

// ZX81 ROM: SAVE calls BREAK-1 (which reads the keyboard) from 0x02FF, so
// 0x0302 on the stack marks its first pass; LOAD counts a bit's pulses with
// the IN at 0x038B. Both go on at 0x0207 (the SLOW/FAST restore).
constexpr std::uint16_t kZX81SaveReturn = 0x0302;
constexpr std::uint16_t kZX81LoadIn = 0x038B;
constexpr std::uint16_t kZX81Return = 0x0207;
constexpr std::uint16_t kZX81ELine = 0x4014;
constexpr std::uint16_t kZX81ImageStart = 0x4009;
// The ROM saves nothing below this E_LINE (no program at all).
constexpr std::uint16_t kZX81LowestSaveELine = 0x4100;
// LOAD's loop from NEXT-PROG (0x0347) through IN-BYTE and GET-BIT to BREAK-4
// (0x03A7): DE points at the name asked for; bit 7 of D set for "".
constexpr std::uint16_t kZX81LoadFirst = 0x0347;
constexpr std::uint16_t kZX81LoadLast = 0x03A7;

bool StopsTheTape(TapePhase phase) {
  return phase == TapePhase::stopped_by_block || phase == TapePhase::stopped || phase == TapePhase::recording;
}

}  // namespace

void ZX81::ServeTape(std::uint8_t& value) {
  TapeDeckLink* link = GetTapeDeck();
  CassetteDeck* deck = link ? link->GetCassetteDeck() : nullptr;
  if (!deck) return;
  if (deck->IsLoaded() && !deck->GetImage().IsFlashLoad()) {
    const TapeDeckLink::EdgeState& edge = deck->GetEdgeState();
    const bool high = !edge.paused && IsTapeActive(edge.phase) && edge.earLevel != 0;
    value = static_cast<std::uint8_t>(high ? value | kTapeBit : value & ~kTapeBit);
  }
  SaveTrap(*deck);
  if (deck->GetImage().IsFlashLoad()) LoadTrap(*deck);
}

void ZX81::SaveTrap(CassetteDeck& deck) {
  if (cpu_.iff1) return;
  if (IsZX80System()) {
    if (cpu_.lastPC != kZX80SaveIn) return;
    const std::uint16_t eLine = PeekWord(kZX80ELine);
    if (!deck.RecordZX80Block(static_cast<std::uint16_t>(eLine - kZX80ImageStart))) return;
    cpu_.sp = static_cast<std::uint16_t>(cpu_.sp + 2);
    cpu_.pc = kZX80Return;
    return;
  }
  if (PeekWord(cpu_.sp) != kZX81SaveReturn) return;
  const std::uint16_t eLine = PeekWord(kZX81ELine);
  if (eLine < kZX81LowestSaveELine) return;
  if (!deck.RecordZX81Block(static_cast<std::uint16_t>(eLine - kZX81ImageStart), ReadTapeName(cpu_.hl))) return;
  cpu_.sp = static_cast<std::uint16_t>(cpu_.sp + 2);
  cpu_.pc = kZX81Return;
}

void ZX81::LoadTrap(CassetteDeck& deck) {
  if (!deck.IsLoaded()) return;
  const bool zx80 = IsZX80System();
  if (cpu_.lastPC != (zx80 ? kZX80LoadIn : kZX81LoadIn)) return;
  if (StopsTheTape(deck.GetEdgeState().phase)) deck.Play();
  const std::uint64_t current = deck.GetTransport().GetCurrentBlock();
  if (deck.GetEdges().GetData() == nullptr || current >= deck.GetBlockCount()) return;
  const CassetteBlock& block = deck.GetBlocks()[current];
  const std::vector<std::uint8_t>* data = block.GetData();
  if (data == nullptr) return;
  const auto n = static_cast<std::uint16_t>(data->size());

  // A TZX generalised-data block starts with the program's name.
  bool inName = !zx80 && block.kind == CassetteBlock::kTZXGeneralisedData;
  auto address = zx80 ? kZX80ImageStart : kZX81ImageStart;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t byte = deck.ReadNextByte();
    if (StopsTheTape(deck.GetEdgeState().phase)) break;
    if (inName) {
      inName = (byte & kLastCharacter) == 0;
      continue;
    }
    WriteByte(address++, byte);
  }
  cpu_.sp = static_cast<std::uint16_t>(cpu_.sp + (zx80 ? 2 : 4));
  cpu_.pc = zx80 ? kZX80Return : kZX81Return;
  deck.MoveToNextBlock();
  if (!StopsTheTape(deck.GetEdgeState().phase)) deck.Stop();
}

std::string ZX81::ReadTapeName(std::uint16_t address) const {
  std::vector<std::uint8_t> codes;
  for (;;) {
    const std::uint8_t byte = ReadByte(address++);
    codes.push_back(byte & 0x7F);
    if (byte & kLastCharacter) break;
    // The ROM ends every name it saves; memory without an end is not a name
    // the deck should wait 64 KiB for.
    if (codes.size() >= 0x10000) break;
  }
  return zx81::GetKeywordTable()->Detokenise(codes.data(), codes.size());
}

std::optional<std::vector<std::uint8_t>> ZX81::GetTapeNameAskedFor() const {
  if (IsZX80System()) return std::nullopt;
  const std::uint16_t pc = cpu_.pc;
  if (pc < kZX81LoadFirst || pc > kZX81LoadLast) return std::nullopt;
  // Past the name (IN-PROG) D is 0.
  const auto d = static_cast<std::uint8_t>(cpu_.de >> 8);
  if (d & 0x80) return std::vector<std::uint8_t>{};
  if (d < 0x40) return std::nullopt;
  std::vector<std::uint8_t> name;
  for (std::uint16_t address = cpu_.de; name.size() < kMaxNameLength; ++address) {
    name.push_back(ReadByte(address));
    if (name.back() & kLastCharacter) return name;
  }
  return std::nullopt;
}
