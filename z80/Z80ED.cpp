// The ED group: 16-bit arithmetic with carry, loads through memory, port
// access through C, NEG, RETN/RETI, interrupt modes, the I and R transfers,
// RRD/RLD and the block instructions. Undefined opcodes are reported to the
// subclass and otherwise run as an 8-T-state no-operation.
#include <array>
#include <utility>

#include "z80/Z80.h"
#include "z80/Z80Alu.h"

namespace glimz80 {

using namespace alu;

template <Z80::Road R>
void Z80::ExecuteED() {
  kEDHandlers[RoadIndex<R>()][FetchSecondOpcode<R>()](*this);
}
template void Z80::ExecuteED<Z80::Road::masks>();
template void Z80::ExecuteED<Z80::Road::hooks>();

constinit const std::array<Z80::HandlerTable, 2> Z80::kEDHandlers = []<std::size_t... N>(std::index_sequence<N...>) {
  return std::array{HandlerTable{&EDHandler<Road::masks, static_cast<int>(N)>...},
                    HandlerTable{&EDHandler<Road::hooks, static_cast<int>(N)>...}};
}(std::make_index_sequence<256>{});

template <Z80::Road R, int Op>
void Z80::EDHandler(Z80& cpu) {
  cpu.RunED<R, Op>();
}

namespace {

// Flags of INI, IND, OUTI and OUTD: S, Z, 5 and 3 from the new B, N from bit
// 7 of the byte moved, H and C from the carry of `k` (the byte plus C+1, C-1
// or the new L) and P/V from the parity of (k AND 7) XOR B.
std::uint8_t BlockIOFlags(std::uint8_t value, unsigned k, std::uint8_t b) {
  return static_cast<std::uint8_t>(Sz53(b) | ((value >> 6) & kFlagN) | (k > 0xFF ? kFlagH | kFlagC : 0) |
                                   (Sz53p(static_cast<std::uint8_t>((k & 7) ^ b)) & kFlagPV));
}

}  // namespace

// Flag changes of a repeating INIR, INDR, OTIR or OTDR pass beyond those of
// the single step: the internal B decrement of the repeat leaks into P/V and H.
void Z80::BlockIORepeatFlags(std::uint8_t value) {
  const std::uint8_t b = Hi(bc);
  auto f = Lo(af);
  const auto oddParity = [](unsigned v) { return !EvenParity(static_cast<std::uint8_t>(v & 7)); };
  if (f & kFlagC) {
    f &= static_cast<std::uint8_t>(~kFlagH);
    if (value & 0x80) {
      if (oddParity(b - 1u)) f ^= kFlagPV;
      if ((b & 0x0F) == 0x00) f |= kFlagH;
    } else {
      if (oddParity(b + 1u)) f ^= kFlagPV;
      if ((b & 0x0F) == 0x0F) f |= kFlagH;
    }
  } else if (oddParity(b)) {
    f ^= kFlagPV;
  }
  SetF(f);
}

template <Z80::Road R, int Op>
void Z80::RunED() {
  constexpr int x = Op >> 6;
  constexpr int y = (Op >> 3) & 7;
  constexpr int z = Op & 7;
  constexpr int p = y >> 1;
  constexpr int q = y & 1;
  constexpr bool kBlock = x == 2 && y >= 4 && z <= 3;
  constexpr bool kDefined = (x == 1 && !(z == 7 && y >= 6)) || kBlock;
  auto pair = [this]() -> std::uint16_t& { return RegisterPair<0, p>(); };
  const std::uint8_t a = Hi(af);
  const std::uint8_t f = Lo(af);

  if constexpr (!kDefined) {
    OnUnknownEDOpcode(static_cast<std::uint16_t>(pc - 2), static_cast<std::uint8_t>(Op));
  } else if constexpr (x == 1) {
    if constexpr (z == 0) {  // IN r,(C); ED 70 sets the flags only
      const std::uint8_t v = ReadPort(bc);
      wz = static_cast<std::uint16_t>(bc + 1);
      if constexpr (y != 6) SetReg8<0, y>(v);
      SetF(static_cast<std::uint8_t>((f & kFlagC) | Sz53p(v)));
    } else if constexpr (z == 1) {  // OUT (C),r; ED 71 writes 0
      std::uint8_t v = 0;
      if constexpr (y != 6) v = GetReg8<0, y>();
      WritePort(bc, v);
      wz = static_cast<std::uint16_t>(bc + 1);
    } else if constexpr (z == 2) {  // SBC HL,rr; ADC HL,rr
      InternalCycles<R>(7, GetIRAddress());
      std::uint8_t flags = f;
      wz = static_cast<std::uint16_t>(hl + 1);
      hl = q == 0 ? Sbc16(hl, pair(), flags) : Adc16(hl, pair(), flags);
      SetF(flags);
    } else if constexpr (z == 3) {  // LD (nn),rr; LD rr,(nn)
      const std::uint16_t address = ReadOperandWord<R>();
      if constexpr (q == 0) WriteWord<R>(address, pair());
      else pair() = ReadWord<R>(address);
      wz = static_cast<std::uint16_t>(address + 1);
    } else if constexpr (z == 4) {  // NEG
      std::uint8_t flags = 0;
      SetHi(af, Sub8(0, a, 0, flags));
      SetF(flags);
    } else if constexpr (z == 5) {  // RETN; RETI (4D)
      iff1 = iff2;
      pc = Pop<R>();
      wz = pc;
      if constexpr (Op == 0x4D) OnRETI(pc);
    } else if constexpr (z == 6) {  // IM 0/1/2 (y 0,1,4,5: 0; 2,6: 1; 3,7: 2)
      im = (y & 3) <= 1 ? 0 : (y & 3) - 1;
    } else if constexpr (y <= 3) {  // LD I,A; LD R,A; LD A,I; LD A,R
      InternalCycle<R>(1, GetIRAddress());
      if constexpr (y == 0) {
        i = a;
      } else if constexpr (y == 1) {
        r = a;
        r7 = a & 0x80;
      } else {
        const std::uint8_t v = y == 2 ? i : GetR();
        SetHi(af, v);
        SetF(static_cast<std::uint8_t>((f & kFlagC) | Sz53(v) | (iff2 ? kFlagPV : 0)));
        afterLdAIR = 1;
      }
    } else {  // RRD (y 4); RLD (y 5): nibbles rotate between A and (HL)
      const std::uint8_t v = ReadByte<R>(hl);
      InternalCycles<R>(4, hl);
      std::uint8_t memory = 0;
      std::uint8_t result = 0;
      if constexpr (y == 4) {
        memory = static_cast<std::uint8_t>((a << 4) | (v >> 4));
        result = static_cast<std::uint8_t>((a & 0xF0) | (v & 0x0F));
      } else {
        memory = static_cast<std::uint8_t>((v << 4) | (a & 0x0F));
        result = static_cast<std::uint8_t>((a & 0xF0) | (v >> 4));
      }
      WriteByte<R>(hl, memory);
      SetHi(af, result);
      SetF(static_cast<std::uint8_t>((f & kFlagC) | Sz53p(result)));
      wz = static_cast<std::uint16_t>(hl + 1);
    }
  } else {
    // Block instructions: y 4 LDI-style, 5 decrementing, 6 and 7 repeating.
    constexpr int kStep = (y & 1) ? -1 : 1;
    constexpr bool kRepeat = y >= 6;
    // A repeating pass puts the address of the ED byte back in PC; bits 5
    // and 3 then show the high byte of that address.
    const auto repeatPass = [this](std::uint16_t address) {
      InternalCycles<R>(5, address);
      pc = static_cast<std::uint16_t>(pc - 2);
      wz = static_cast<std::uint16_t>(pc + 1);
      SetF(static_cast<std::uint8_t>((Lo(af) & ~kFlags53) | (Hi(pc) & kFlags53)));
    };
    if constexpr (z == 0) {  // LDI LDD LDIR LDDR
      const std::uint8_t v = ReadByte<R>(hl);
      const std::uint16_t target = de;
      WriteByte<R>(target, v);
      InternalCycles<R>(2, target);
      --bc;
      hl = static_cast<std::uint16_t>(hl + kStep);
      de = static_cast<std::uint16_t>(de + kStep);
      const unsigned k = a + v;
      const auto flags = static_cast<std::uint8_t>((f & (kFlagS | kFlagZ | kFlagC)) | (bc != 0 ? kFlagPV : 0) |
                                                   (k & kFlag3) | ((k << 4) & kFlag5));
      SetF(flags);
      if (kRepeat && bc != 0) repeatPass(target);
    } else if constexpr (z == 1) {  // CPI CPD CPIR CPDR
      const std::uint16_t source = hl;
      const std::uint8_t v = ReadByte<R>(source);
      InternalCycles<R>(5, source);
      const auto result = static_cast<std::uint8_t>(a - v);
      const std::uint8_t half = (a ^ v ^ result) & kFlagH;
      const auto k = static_cast<unsigned>(result - (half ? 1 : 0));
      --bc;
      hl = static_cast<std::uint16_t>(hl + kStep);
      wz = static_cast<std::uint16_t>(wz + kStep);
      const auto flags = static_cast<std::uint8_t>((f & kFlagC) | kFlagN | (Sz53(result) & (kFlagS | kFlagZ)) | half |
                                                   (bc != 0 ? kFlagPV : 0) | (k & kFlag3) | ((k << 4) & kFlag5));
      SetF(flags);
      if (kRepeat && bc != 0 && !(flags & kFlagZ)) repeatPass(source);
    } else if constexpr (z == 2) {  // INI IND INIR INDR
      InternalCycle<R>(1, GetIRAddress());
      const std::uint8_t v = ReadPort(bc);
      wz = static_cast<std::uint16_t>(bc + kStep);
      const auto b = static_cast<std::uint8_t>(Hi(bc) - 1);
      SetHi(bc, b);
      const std::uint16_t target = hl;
      WriteByte<R>(target, v);
      hl = static_cast<std::uint16_t>(hl + kStep);
      lastBlockIOByte = v;
      const auto flags = BlockIOFlags(v, v + static_cast<std::uint8_t>(Lo(bc) + kStep), b);
      SetF(flags);
      if (kRepeat && b != 0) {
        BlockIORepeatFlags(v);
        repeatPass(target);
      }
    } else {  // OUTI OUTD OTIR OTDR: B is decremented before the output
      InternalCycle<R>(1, GetIRAddress());
      const std::uint8_t v = ReadByte<R>(hl);
      const auto b = static_cast<std::uint8_t>(Hi(bc) - 1);
      SetHi(bc, b);
      wz = static_cast<std::uint16_t>(bc + kStep);
      WritePort(bc, v);
      hl = static_cast<std::uint16_t>(hl + kStep);
      lastBlockIOByte = v;
      const auto flags = BlockIOFlags(v, v + Lo(hl), b);
      SetF(flags);
      if (kRepeat && b != 0) {
        BlockIORepeatFlags(v);
        repeatPass(bc);
      }
    }
  }
}

}  // namespace glimz80
