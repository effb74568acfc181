#pragma once
// The instruction sets of the Z80, the Z180 and the Game Boy processor as
// data: for every opcode of the main, CB and ED groups its mnemonic, up to two
// operands and what the instruction does to the flow of control and to the
// reference lists. The disassembler decodes through these tables and an
// assembler encodes through the same ones, so a spelling exists only here.
//
// The index-prefixed forms (DD, FD) are not listed: they are the main and CB
// entries with (hl) read as (ix+d), hl as ix and h, l as ixh, ixl
// (IndexedOperand below says exactly how).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tramlo {

enum class CpuType : std::uint8_t { z80gb = 0, z80 = 1, z180 = 2 };

// One operand. Registers, conditions and fixed texts stand for themselves;
// the rest take their value from the instruction's bytes.
enum class Operand : std::uint8_t {
  none,
  // 8-bit registers in opcode order, then the ones no opcode field selects.
  b, c, d, e, h, l, hlIndirect, a, f, i, r,
  ixh, ixl, iyh, iyl,
  // Register pairs.
  bc, de, hl, sp, af, afAlternate, ix, iy,
  // Fixed memory and port operands.
  bcIndirect, deIndirect, spIndirect, portC, hlIncrement, hlDecrement, highPageC,
  ixIndirect, iyIndirect,  // the jump targets jp (ix), jp (iy): no displacement
  // Conditions (c is condCarry so that it stays apart from register c).
  condNZ, condZ, condNC, condCarry, condPO, condPE, condP, condM,
  // Digits: bit numbers, interrupt modes, out (c),0.
  digit0, digit1, digit2, digit3, digit4, digit5, digit6, digit7,
  // Values taken from the bytes after the opcode.
  byte,           // n: an 8-bit immediate
  word,           // nn: a 16-bit immediate (low byte first)
  address,        // (nn)
  port,           // (n)
  relative,       // e: a signed byte, shown as its target address
  restart,        // the rst target, bits 3-5 of the opcode times 8
  highPageByte,   // ($ff00+n) on the Game Boy processor
  signedByte,     // d: a signed byte shown as [-]magnitude (Game Boy add sp / ldhl sp)
  indexed,        // (ix+d) or (iy+d): only through IndexedOperand
};

// What an opcode means besides its text.
enum OpcodeFlag : std::uint16_t {
  kEndsFlow = 0x1,          // jump or return: the code after it is not reached from here
  kLabelTarget = 0x2,       // its word or relative operand is a jump or call target
  kInputPortRef = 0x4,      // in a,(n)
  kOutputPortRef = 0x8,     // out (n),a
  kDirectRef = 0x10,        // ld rr,nn
  kIndirectRef = 0x20,      // loads and stores through (nn)
  kUndocumented = 0x40,     // decoded, commented "Undocumented"
  kZ180Only = 0x80,         // commented "Z180 instruction"
  kUnknown = 0x100,         // no instruction: shown as data bytes
  kUnpadded = 0x200,        // mnemonic written without padding
  kIgnoresIndex = 0x400,    // a DD/FD prefix leaves its hl alone (ex de,hl)
  kPrefix = 0x800,          // CB, DD, ED, FD: the next byte selects the instruction
};

// A mnemonic kept inside its table entry. The tables then hold no pointers:
// nothing in them is relocated when the program loads, so their pages stay
// read-only and shared instead of being copied into every process.
class MnemonicText {
 public:
  constexpr MnemonicText() = default;
  constexpr MnemonicText(std::string_view text) : size_(static_cast<std::uint8_t>(text.size())) {
    // A longer text stops a constant table from compiling.
    if (text.size() > text_.size()) throw "mnemonic longer than an entry holds";
    for (std::size_t i = 0; i < text.size(); ++i) text_[i] = text[i];
  }
  constexpr MnemonicText(const char* text) : MnemonicText(std::string_view(text)) {}
  constexpr operator std::string_view() const { return {text_.data(), size_}; }
  friend constexpr bool operator==(const MnemonicText& a, std::string_view b) { return std::string_view(a) == b; }

 private:
  std::array<char, 7> text_{};
  std::uint8_t size_ = 0;
};

struct OpcodeEntry {
  MnemonicText mnemonic;
  Operand first = Operand::none;
  Operand second = Operand::none;
  std::uint16_t flags = 0;
};

using OpcodeGroup = std::array<OpcodeEntry, 256>;

// The main group, the group after CB and the group after ED of a processor.
// On the Game Boy processor DD, ED and FD are one-byte undocumented NOPs of
// the main group, and its ED group is all unknown.
const OpcodeGroup& MainGroup(CpuType cpu);
const OpcodeGroup& CBGroup(CpuType cpu);
const OpcodeGroup& EDGroup(CpuType cpu);

// The text of an operand that stands for itself ("hl", "(c)", "nz", "af'"),
// empty for the operands that carry a value.
std::string_view OperandText(Operand operand);

// An operand of a main or CB entry under a DD (useIY false) or FD prefix:
// (hl) becomes `indexed` (jp (hl) becomes (ix)), hl becomes ix, and h and l
// become ixh and ixl unless the entry also has (hl), in which case they stay.
Operand IndexedOperand(const OpcodeEntry& entry, Operand operand, bool useIY);

// The first opcode of `group` whose entry has this mnemonic and these operands
// and is not marked undocumented, or -1. The encoder takes its opcode values
// from here, so the two directions cannot drift apart.
int FindOpcode(const OpcodeGroup& group, std::string_view mnemonic, Operand first = Operand::none,
               Operand second = Operand::none);

// "Z80GB", "Z80" or "Z180".
std::string_view CpuTypeName(CpuType cpu);

}  // namespace tramlo
