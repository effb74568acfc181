// The CB group: rotates and shifts, BIT, RES and SET on a register or (HL),
// and the DD CB d op / FD CB d op forms on (IX+d) or (IY+d).
#include <array>
#include <utility>

#include "z80/Z80.h"
#include "z80/Z80Alu.h"

namespace glimz80 {

using namespace alu;

namespace {

// The operation of a CB opcode on a byte: a rotate or shift (x = 0), RES
// (x = 2) or SET (x = 3). BIT is handled apart because it only sets flags.
template <int Op>
std::uint8_t Transform(std::uint8_t v, std::uint8_t& f) {
  constexpr int x = Op >> 6;
  constexpr int y = (Op >> 3) & 7;
  if constexpr (x == 0) return Shift(y, v, f);
  else if constexpr (x == 2) return static_cast<std::uint8_t>(v & ~(1u << y));
  else return static_cast<std::uint8_t>(v | (1u << y));
}

// BIT y: Z and P/V when the bit is clear, S only for a set bit 7, H set, C
// kept; bits 5 and 3 from `source`, which depends on the addressing form.
template <int Op>
std::uint8_t BitFlags(std::uint8_t v, std::uint8_t f, std::uint8_t source) {
  constexpr int y = (Op >> 3) & 7;
  const std::uint8_t bit = v & (1u << y);
  return static_cast<std::uint8_t>((f & kFlagC) | kFlagH | (source & kFlags53) | (bit == 0 ? kFlagZ | kFlagPV : 0) |
                                   (bit & kFlagS));
}

}  // namespace

template <Z80::Road R>
void Z80::ExecuteCB() {
  if (indexMode == 0) {
    cbDisplacement = 0;
    kCBHandlers[RoadIndex<R>()][FetchSecondOpcode<R>()](*this);
    return;
  }
  // DD CB d op: the displacement and the opcode arrive as plain memory
  // reads, so the fourth byte does not count in R.
  cbDisplacement = static_cast<std::int8_t>(ReadOperand<R>());
  const std::uint16_t at = pc;
  const std::uint8_t op = ReadOperand<R>();
  InternalCycles<R>(2, at);
  wz = static_cast<std::uint16_t>((indexMode == 1 ? ix : iy) + cbDisplacement);
  kIndexedCBHandlers[RoadIndex<R>()][op](*this);
}
template void Z80::ExecuteCB<Z80::Road::masks>();
template void Z80::ExecuteCB<Z80::Road::hooks>();

constinit const std::array<Z80::HandlerTable, 2> Z80::kCBHandlers = []<std::size_t... N>(std::index_sequence<N...>) {
  return std::array{HandlerTable{&CBHandler<Road::masks, static_cast<int>(N)>...},
                    HandlerTable{&CBHandler<Road::hooks, static_cast<int>(N)>...}};
}(std::make_index_sequence<256>{});

constinit const std::array<Z80::HandlerTable, 2> Z80::kIndexedCBHandlers =
    []<std::size_t... N>(std::index_sequence<N...>) {
      return std::array{HandlerTable{&IndexedCBHandler<Road::masks, static_cast<int>(N)>...},
                        HandlerTable{&IndexedCBHandler<Road::hooks, static_cast<int>(N)>...}};
    }(std::make_index_sequence<256>{});

template <Z80::Road R, int Op>
void Z80::CBHandler(Z80& cpu) {
  constexpr int x = Op >> 6;
  constexpr int z = Op & 7;
  std::uint8_t f = Lo(cpu.af);
  if constexpr (z == 6) {
    const std::uint16_t address = cpu.hl;
    const std::uint8_t v = cpu.ReadByte<R>(address);
    cpu.InternalCycle<R>(1, address);
    if constexpr (x == 1) {
      // BIT n,(HL) shows bits 5 and 3 of the internal MEMPTR.
      cpu.SetF(BitFlags<Op>(v, f, Hi(cpu.wz)));
    } else {
      const std::uint8_t result = Transform<Op>(v, f);
      cpu.WriteByte<R>(address, result);
      if constexpr (x == 0) cpu.SetF(f);
    }
  } else {
    const std::uint8_t v = cpu.GetReg8<0, z>();
    if constexpr (x == 1) {
      cpu.SetF(BitFlags<Op>(v, f, v));
    } else {
      cpu.SetReg8<0, z>(Transform<Op>(v, f));
      if constexpr (x == 0) cpu.SetF(f);
    }
  }
}

template <Z80::Road R, int Op>
void Z80::IndexedCBHandler(Z80& cpu) {
  constexpr int x = Op >> 6;
  constexpr int z = Op & 7;
  const std::uint16_t address = cpu.wz;
  std::uint8_t f = Lo(cpu.af);
  const std::uint8_t v = cpu.ReadByte<R>(address);
  cpu.InternalCycle<R>(1, address);
  if constexpr (x == 1) {
    // Every register field tests the memory byte; bits 5 and 3 come from
    // the high byte of the operand address.
    cpu.SetF(BitFlags<Op>(v, f, Hi(address)));
  } else {
    const std::uint8_t result = Transform<Op>(v, f);
    cpu.WriteByte<R>(address, result);
    // The undocumented copy of the result into a register (never IXH/IXL).
    if constexpr (z != 6) cpu.SetReg8<0, z>(result);
    if constexpr (x == 0) cpu.SetF(f);
  }
}

}  // namespace glimz80
