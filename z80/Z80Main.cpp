// The instruction step and the unprefixed opcodes, also in their DD and FD
// forms (HL, H, L and (HL) becoming IX, IXH, IXL and (IX+d), or the IY ones).
// Each opcode is a template instance decoded at compile time from its bit
// fields x (7-6), y (5-3) and z (2-0), so a handler holds only its own work.
#include <array>
#include <utility>

#include "z80/Z80.h"
#include "z80/Z80Alu.h"

namespace glimz80 {

using namespace alu;

constinit const std::array<std::array<Z80::HandlerTable, 3>, 2> Z80::kMainHandlers =
    []<std::size_t... N>(std::index_sequence<N...>) {
      const auto road = []<Road R>() {
        return std::array<HandlerTable, 3>{HandlerTable{&MainHandler<R, 0, static_cast<int>(N)>...},
                                           HandlerTable{&MainHandler<R, 1, static_cast<int>(N)>...},
                                           HandlerTable{&MainHandler<R, 2, static_cast<int>(N)>...}};
      };
      return std::array{road.template operator()<Road::masks>(), road.template operator()<Road::hooks>()};
    }(std::make_index_sequence<256>{});

template <Z80::Road R, int Mode, int Op>
void Z80::MainHandler(Z80& cpu) {
  cpu.RunMain<R, Mode, Op>();
  if constexpr (Op != 0xDD && Op != 0xFD) {
    cpu.indexMode = 0;
    cpu.affectedflags = cpu.flagsChanged;
  }
}

// The operand address of an (HL) form: HL itself, or IX+d / IY+d with the
// displacement read after the opcode and five internal cycles on its address.
template <Z80::Road R, int Mode>
std::uint16_t Z80::IndexedAddress() {
  if constexpr (Mode == 0) {
    return hl;
  } else {
    const std::uint16_t at = pc;
    const auto d = static_cast<std::int8_t>(ReadOperand<R>());
    InternalCycles<R>(5, at);
    const auto address = static_cast<std::uint16_t>(IndexRegister<Mode>() + d);
    wz = address;
    return address;
  }
}

// DJNZ and JR: a jump taken reads the offset and spends five internal
// cycles on its address; one not taken steps over the offset in a 3-T-state
// cycle without memory request, never reading it.
template <Z80::Road R>
inline void Z80::JumpRelative(bool taken) {
  if (taken) {
    const auto e = static_cast<std::int8_t>(ReadOperand<R>());
    InternalCycles<R>(5, static_cast<std::uint16_t>(pc - 1));
    pc = static_cast<std::uint16_t>(pc + e);
    wz = pc;
  } else {
    InternalCycle<R>(3, pc);
    ++pc;
  }
}

namespace {

// Condition codes NZ Z NC C PO PE P M.
template <int Condition>
bool Holds(std::uint8_t f) {
  constexpr std::uint8_t kMasks[4] = {kFlagZ, kFlagC, kFlagPV, kFlagS};
  const bool set = (f & kMasks[Condition >> 1]) != 0;
  return (Condition & 1) ? set : !set;
}

}  // namespace

template <Z80::Road R, int Mode, int Op>
void Z80::RunMain() {
  constexpr int x = Op >> 6;
  constexpr int y = (Op >> 3) & 7;
  constexpr int z = Op & 7;
  constexpr int p = y >> 1;
  constexpr int q = y & 1;
  std::uint16_t& xy = IndexRegister<Mode>();
  auto pair = [this]() -> std::uint16_t& { return RegisterPair<Mode, p>(); };
  const std::uint8_t a = Hi(af);
  const std::uint8_t f = Lo(af);

  if constexpr (x == 0) {
    if constexpr (z == 0) {
      if constexpr (y == 0) {
        // NOP
      } else if constexpr (y == 1) {
        std::swap(af, afAlt);
      } else if constexpr (y == 2) {  // DJNZ e
        InternalCycle<R>(1, GetIRAddress());
        const auto b = static_cast<std::uint8_t>(Hi(bc) - 1);
        SetHi(bc, b);
        JumpRelative<R>(b != 0);
      } else if constexpr (y == 3) {  // JR e
        JumpRelative<R>(true);
      } else {  // JR NZ/Z/NC/C,e
        JumpRelative<R>(Holds<y - 4>(f));
      }
    } else if constexpr (z == 1) {
      if constexpr (q == 0) {  // LD rr,nn
        pair() = ReadOperandWord<R>();
      } else {  // ADD HL,rr
        InternalCycles<R>(7, GetIRAddress());
        const std::uint16_t operand = pair();
        std::uint8_t flags = f;
        wz = static_cast<std::uint16_t>(xy + 1);
        xy = Add16(xy, operand, flags);
        SetF(flags);
      }
    } else if constexpr (z == 2) {
      if constexpr (Op == 0x02 || Op == 0x12) {  // LD (BC),A; LD (DE),A
        const std::uint16_t address = pair();
        WriteByte<R>(address, a);
        wz = static_cast<std::uint16_t>((a << 8) | ((address + 1) & 0xFF));
      } else if constexpr (Op == 0x0A || Op == 0x1A) {  // LD A,(BC); LD A,(DE)
        const std::uint16_t address = pair();
        SetHi(af, ReadByte<R>(address));
        wz = static_cast<std::uint16_t>(address + 1);
      } else if constexpr (Op == 0x22) {  // LD (nn),HL
        const std::uint16_t address = ReadOperandWord<R>();
        WriteWord<R>(address, xy);
        wz = static_cast<std::uint16_t>(address + 1);
      } else if constexpr (Op == 0x2A) {  // LD HL,(nn)
        const std::uint16_t address = ReadOperandWord<R>();
        xy = ReadWord<R>(address);
        wz = static_cast<std::uint16_t>(address + 1);
      } else if constexpr (Op == 0x32) {  // LD (nn),A
        const std::uint16_t address = ReadOperandWord<R>();
        WriteByte<R>(address, a);
        wz = static_cast<std::uint16_t>((a << 8) | ((address + 1) & 0xFF));
      } else {  // LD A,(nn)
        const std::uint16_t address = ReadOperandWord<R>();
        SetHi(af, ReadByte<R>(address));
        wz = static_cast<std::uint16_t>(address + 1);
      }
    } else if constexpr (z == 3) {  // INC rr; DEC rr
      InternalCycles<R>(2, GetIRAddress());
      pair() = static_cast<std::uint16_t>(pair() + (q == 0 ? 1 : -1));
    } else if constexpr (z == 4 || z == 5) {  // INC r; DEC r
      const auto step = [this, f](std::uint8_t v) {
        if constexpr (z == 4) {
          ++v;
          SetF(static_cast<std::uint8_t>((f & kFlagC) | kTables.inc[v]));
        } else {
          --v;
          SetF(static_cast<std::uint8_t>((f & kFlagC) | kTables.dec[v]));
        }
        return v;
      };
      if constexpr (y == 6) {
        const std::uint16_t address = IndexedAddress<R, Mode>();
        const std::uint8_t v = step(ReadByte<R>(address));
        InternalCycle<R>(1, address);
        WriteByte<R>(address, v);
      } else {
        SetReg8<Mode, y>(step(GetReg8<Mode, y>()));
      }
    } else if constexpr (z == 6) {  // LD r,n
      if constexpr (y == 6) {
        if constexpr (Mode == 0) {
          const std::uint8_t n = ReadOperand<R>();
          WriteByte<R>(hl, n);
        } else {
          // LD (IX+d),n: d and n are read before the two internal cycles.
          const auto d = static_cast<std::int8_t>(ReadOperand<R>());
          const std::uint16_t at = pc;
          const std::uint8_t n = ReadOperand<R>();
          InternalCycles<R>(2, at);
          const auto address = static_cast<std::uint16_t>(xy + d);
          wz = address;
          WriteByte<R>(address, n);
        }
      } else {
        SetReg8<Mode, y>(ReadOperand<R>());
      }
    } else {  // z == 7: accumulator rotates and flag operations
      if constexpr (y == 0) {  // RLCA
        const auto result = static_cast<std::uint8_t>((a << 1) | (a >> 7));
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | (result & (kFlags53 | kFlagC))));
      } else if constexpr (y == 1) {  // RRCA
        const auto result = static_cast<std::uint8_t>((a >> 1) | (a << 7));
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | (result & kFlags53) | (a & kFlagC)));
      } else if constexpr (y == 2) {  // RLA
        const auto result = static_cast<std::uint8_t>((a << 1) | (f & kFlagC));
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | (result & kFlags53) | (a >> 7)));
      } else if constexpr (y == 3) {  // RRA
        const auto result = static_cast<std::uint8_t>((a >> 1) | (f << 7));
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | (result & kFlags53) | (a & kFlagC)));
      } else if constexpr (y == 4) {  // DAA
        std::uint8_t correction = 0;
        std::uint8_t carry = 0;
        if ((f & kFlagH) || (a & 0x0F) > 9) correction = 0x06;
        if ((f & kFlagC) || a > 0x99) {
          correction |= 0x60;
          carry = kFlagC;
        }
        const auto result =
            static_cast<std::uint8_t>((f & kFlagN) ? a - correction : a + correction);
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>(kTables.sz53p[result] | (f & kFlagN) | ((a ^ result) & kFlagH) | carry));
      } else if constexpr (y == 5) {  // CPL
        const auto result = static_cast<std::uint8_t>(~a);
        SetHi(af, result);
        SetF(static_cast<std::uint8_t>((f & (kFlagsSZPV | kFlagC)) | (result & kFlags53) | kFlagH | kFlagN));
      } else {
        // SCF and CCF: bits 5 and 3 come from A alone when the previous
        // instruction wrote F, from F OR A otherwise.
        const std::uint8_t bits53 = (affectedflags ? a : (f | a)) & kFlags53;
        if constexpr (y == 6) {
          SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | bits53 | kFlagC));
        } else {
          SetF(static_cast<std::uint8_t>((f & kFlagsSZPV) | bits53 | ((f & kFlagC) ? kFlagH : kFlagC)));
        }
      }
    }
  } else if constexpr (x == 1) {
    if constexpr (y == 6 && z == 6) {  // HALT
      pc = static_cast<std::uint16_t>(pc - 1);
      halted = 1;
      if (iff1 == 0) OnHaltWithInterruptsDisabled(pc);
    } else if constexpr (z == 6) {  // LD r,(HL): r is the real register
      SetReg8<0, y>(ReadByte<R>(IndexedAddress<R, Mode>()));
    } else if constexpr (y == 6) {  // LD (HL),r
      const std::uint16_t address = IndexedAddress<R, Mode>();
      WriteByte<R>(address, GetReg8<0, z>());
    } else {  // LD r,r'
      SetReg8<Mode, y>(GetReg8<Mode, z>());
    }
  } else if constexpr (x == 2) {  // ALU A,r
    std::uint8_t v = 0;
    if constexpr (z == 6) v = ReadByte<R>(IndexedAddress<R, Mode>());
    else v = GetReg8<Mode, z>();
    std::uint8_t flags = f;
    SetHi(af, Operate(y, a, v, flags));
    SetF(flags);
  } else {  // x == 3
    if constexpr (z == 0) {  // RET cc
      InternalCycle<R>(1, GetIRAddress());
      if (Holds<y>(f)) {
        pc = Pop<R>();
        wz = pc;
      }
    } else if constexpr (z == 1) {
      if constexpr (q == 0) {  // POP rr (AF in place of SP)
        const std::uint16_t value = Pop<R>();
        if constexpr (p == 3) af = value;
        else pair() = value;
      } else if constexpr (p == 0) {  // RET
        pc = Pop<R>();
        wz = pc;
      } else if constexpr (p == 1) {  // EXX
        std::swap(bc, bcAlt);
        std::swap(de, deAlt);
        std::swap(hl, hlAlt);
      } else if constexpr (p == 2) {  // JP (HL)
        pc = xy;
      } else {  // LD SP,HL
        InternalCycles<R>(2, GetIRAddress());
        sp = xy;
      }
    } else if constexpr (z == 2 || Op == 0xC3) {  // JP cc,nn; JP nn
      const std::uint16_t address = ReadOperandWord<R>();
      wz = address;
      if constexpr (Op == 0xC3) pc = address;
      else if (Holds<y>(f)) pc = address;
    } else if constexpr (z == 3) {
      if constexpr (y == 1) {  // CB prefix
        ExecuteCB<R>();
      } else if constexpr (y == 2) {  // OUT (n),A
        const std::uint8_t n = ReadOperand<R>();
        WritePort(static_cast<std::uint16_t>((a << 8) | n), a);
        wz = static_cast<std::uint16_t>((a << 8) | ((n + 1) & 0xFF));
      } else if constexpr (y == 3) {  // IN A,(n)
        const auto port = static_cast<std::uint16_t>((a << 8) | ReadOperand<R>());
        SetHi(af, ReadPort(port));
        wz = static_cast<std::uint16_t>(port + 1);
      } else if constexpr (y == 4) {  // EX (SP),HL
        const std::uint16_t low = ReadByte<R>(sp);
        const auto above = static_cast<std::uint16_t>(sp + 1);
        const auto value = static_cast<std::uint16_t>(low | (ReadByte<R>(above) << 8));
        InternalCycle<R>(1, above);
        WriteByte<R>(above, Hi(xy));
        WriteByte<R>(sp, Lo(xy));
        InternalCycles<R>(2, sp);
        xy = value;
        wz = value;
      } else if constexpr (y == 5) {  // EX DE,HL, never IX or IY
        std::swap(de, hl);
      } else if constexpr (y == 6) {  // DI
        iff1 = 0;
        iff2 = 0;
      } else {  // EI: the next boundary takes no maskable interrupt
        iff1 = 1;
        iff2 = 1;
        postei = 1;
      }
    } else if constexpr (z == 4 || Op == 0xCD) {  // CALL cc,nn; CALL nn
      const std::uint16_t address = ReadOperandWord<R>();
      wz = address;
      bool taken = true;
      if constexpr (Op != 0xCD) taken = Holds<y>(f);
      if (taken) {
        InternalCycle<R>(1, static_cast<std::uint16_t>(pc - 1));
        Push<R>(pc);
        pc = address;
      }
    } else if constexpr (z == 5) {
      if constexpr (q == 0) {  // PUSH rr (AF in place of SP)
        InternalCycle<R>(1, GetIRAddress());
        if constexpr (p == 3) Push<R>(af);
        else Push<R>(pair());
      } else if constexpr (p == 1) {  // DD: a later prefix replaces an earlier one
        indexMode = 1;
        affectedflags = flagsChanged;
      } else if constexpr (p == 2) {  // ED: an index prefix before it has no effect
        indexMode = 0;
        ExecuteED<R>();
      } else {  // FD
        indexMode = 2;
        affectedflags = flagsChanged;
      }
    } else if constexpr (z == 6) {  // ALU A,n
      std::uint8_t flags = f;
      SetHi(af, Operate(y, a, ReadOperand<R>(), flags));
      SetF(flags);
    } else {  // RST p
      InternalCycle<R>(1, GetIRAddress());
      Push<R>(pc);
      pc = static_cast<std::uint16_t>(y * 8);
      wz = pc;
    }
  }
}

}  // namespace glimz80
