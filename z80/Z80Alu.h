#pragma once
// Flag tables and the arithmetic of the Z80's ALU, shared by the instruction
// groups of glimz80::Z80. Each function returns the result and writes the full
// new F; the callers decide which old flags survive.
#include <array>
#include <cstdint>

namespace glimz80::alu {

inline constexpr std::uint8_t kFlagS = 0x80;
inline constexpr std::uint8_t kFlagZ = 0x40;
inline constexpr std::uint8_t kFlag5 = 0x20;
inline constexpr std::uint8_t kFlagH = 0x10;
inline constexpr std::uint8_t kFlag3 = 0x08;
inline constexpr std::uint8_t kFlagPV = 0x04;
inline constexpr std::uint8_t kFlagN = 0x02;
inline constexpr std::uint8_t kFlagC = 0x01;
inline constexpr std::uint8_t kFlags53 = kFlag5 | kFlag3;
inline constexpr std::uint8_t kFlagsSZPV = kFlagS | kFlagZ | kFlagPV;

struct FlagTables {
  std::array<std::uint8_t, 256> sz53{};   // S, Z and bits 5 and 3 of a byte
  std::array<std::uint8_t, 256> sz53p{};  // the same plus even parity in P/V
  std::array<std::uint8_t, 256> inc{};    // F after INC gave this result (C excluded)
  std::array<std::uint8_t, 256> dec{};    // F after DEC gave this result (C excluded)
};

constexpr FlagTables MakeFlagTables() {
  FlagTables t;
  for (int v = 0; v < 256; ++v) {
    const auto sz53 = static_cast<std::uint8_t>((v & (kFlagS | kFlags53)) | (v == 0 ? kFlagZ : 0));
    int ones = 0;
    for (int bit = 0; bit < 8; ++bit) ones += (v >> bit) & 1;
    t.sz53[v] = sz53;
    t.sz53p[v] = static_cast<std::uint8_t>(sz53 | ((ones & 1) == 0 ? kFlagPV : 0));
    t.inc[v] = static_cast<std::uint8_t>(sz53 | ((v & 0x0F) == 0x00 ? kFlagH : 0) | (v == 0x80 ? kFlagPV : 0));
    t.dec[v] = static_cast<std::uint8_t>(sz53 | kFlagN | ((v & 0x0F) == 0x0F ? kFlagH : 0) |
                                         (v == 0x7F ? kFlagPV : 0));
  }
  return t;
}

inline constexpr FlagTables kTables = MakeFlagTables();

// Halves of a register pair: the first-named register is the high byte.
inline std::uint8_t Hi(std::uint16_t pair) { return static_cast<std::uint8_t>(pair >> 8); }
inline std::uint8_t Lo(std::uint16_t pair) { return static_cast<std::uint8_t>(pair); }
inline void SetHi(std::uint16_t& pair, std::uint8_t v) {
  pair = static_cast<std::uint16_t>((pair & 0x00FF) | (v << 8));
}
inline void SetLo(std::uint16_t& pair, std::uint8_t v) {
  pair = static_cast<std::uint16_t>((pair & 0xFF00) | v);
}

inline std::uint8_t Sz53(std::uint8_t v) { return kTables.sz53[v]; }
inline std::uint8_t Sz53p(std::uint8_t v) { return kTables.sz53p[v]; }
inline bool EvenParity(std::uint8_t v) { return (kTables.sz53p[v] & kFlagPV) != 0; }

// 8-bit addition and subtraction with an incoming carry. H is the carry out of
// bit 3, P/V the signed overflow, C the carry out of bit 7.
inline std::uint8_t Add8(std::uint8_t a, std::uint8_t v, unsigned carry, std::uint8_t& f) {
  const unsigned result = a + v + carry;
  const auto r8 = static_cast<std::uint8_t>(result);
  f = static_cast<std::uint8_t>(kTables.sz53[r8] | ((a ^ v ^ result) & kFlagH) | (result >> 8) |
                                ((((a ^ ~v) & (a ^ result)) >> 5) & kFlagPV));
  return r8;
}

inline std::uint8_t Sub8(std::uint8_t a, std::uint8_t v, unsigned carry, std::uint8_t& f) {
  const unsigned result = static_cast<unsigned>(a - v - static_cast<int>(carry));
  const auto r8 = static_cast<std::uint8_t>(result);
  f = static_cast<std::uint8_t>(kTables.sz53[r8] | kFlagN | ((a ^ v ^ result) & kFlagH) |
                                ((result >> 8) & kFlagC) | ((((a ^ v) & (a ^ result)) >> 5) & kFlagPV));
  return r8;
}

// CP: the flags of SUB, except that bits 5 and 3 come from the operand.
inline std::uint8_t Compare(std::uint8_t a, std::uint8_t v) {
  std::uint8_t f = 0;
  Sub8(a, v, 0, f);
  return static_cast<std::uint8_t>((f & ~kFlags53) | (v & kFlags53));
}

// The eight ALU operations in opcode order (ADD ADC SUB SBC AND XOR OR CP).
// Returns the new A; `f` is the old F on entry (for the carry) and the new F
// on return.
inline std::uint8_t Operate(int operation, std::uint8_t a, std::uint8_t v, std::uint8_t& f) {
  switch (operation & 7) {
    case 0: return Add8(a, v, 0, f);
    case 1: return Add8(a, v, f & kFlagC, f);
    case 2: return Sub8(a, v, 0, f);
    case 3: return Sub8(a, v, f & kFlagC, f);
    case 4: a &= v; f = static_cast<std::uint8_t>(kTables.sz53p[a] | kFlagH); return a;
    case 5: a ^= v; f = kTables.sz53p[a]; return a;
    case 6: a |= v; f = kTables.sz53p[a]; return a;
    default: f = Compare(a, v); return a;
  }
}

// ADD HL,rr: S, Z and P/V survive; bits 5 and 3 from the high byte of the
// result, H from bit 11, C from bit 15.
inline std::uint16_t Add16(std::uint16_t a, std::uint16_t v, std::uint8_t& f) {
  const unsigned result = a + v;
  f = static_cast<std::uint8_t>((f & kFlagsSZPV) | ((result >> 8) & kFlags53) |
                                (((a ^ v ^ result) >> 8) & kFlagH) | (result >> 16));
  return static_cast<std::uint16_t>(result);
}

inline std::uint16_t Adc16(std::uint16_t a, std::uint16_t v, std::uint8_t& f) {
  const unsigned result = a + v + (f & kFlagC);
  const auto r16 = static_cast<std::uint16_t>(result);
  f = static_cast<std::uint8_t>(((result >> 8) & (kFlagS | kFlags53)) | (r16 == 0 ? kFlagZ : 0) |
                                (((a ^ v ^ result) >> 8) & kFlagH) | (result >> 16) |
                                ((((a ^ ~v) & (a ^ result)) >> 13) & kFlagPV));
  return r16;
}

inline std::uint16_t Sbc16(std::uint16_t a, std::uint16_t v, std::uint8_t& f) {
  const unsigned result = static_cast<unsigned>(a - v - (f & kFlagC));
  const auto r16 = static_cast<std::uint16_t>(result);
  f = static_cast<std::uint8_t>(((result >> 8) & (kFlagS | kFlags53)) | (r16 == 0 ? kFlagZ : 0) | kFlagN |
                                (((a ^ v ^ result) >> 8) & kFlagH) | ((result >> 16) & kFlagC) |
                                ((((a ^ v) & (a ^ result)) >> 13) & kFlagPV));
  return r16;
}

// Rotates and shifts of the CB group, selected by bits 3-5 of the opcode
// (RLC RRC RL RR SLA SRA SLL SRL). `f` holds the old F on entry (for the
// carry) and the new F on return: SZ53P of the result, C shifted out.
inline std::uint8_t Shift(int operation, std::uint8_t v, std::uint8_t& f) {
  unsigned result = 0;
  unsigned carry = 0;
  switch (operation & 7) {
    case 0: carry = v >> 7; result = (v << 1) | carry; break;
    case 1: carry = v & 1u; result = (v >> 1) | (carry << 7); break;
    case 2: carry = v >> 7; result = (v << 1) | (f & kFlagC); break;
    case 3: carry = v & 1u; result = (v >> 1) | ((f & kFlagC) << 7); break;
    case 4: carry = v >> 7; result = v << 1; break;
    case 5: carry = v & 1u; result = (v >> 1) | (v & 0x80u); break;
    case 6: carry = v >> 7; result = (v << 1) | 1u; break;
    default: carry = v & 1u; result = v >> 1; break;
  }
  const auto r8 = static_cast<std::uint8_t>(result);
  f = static_cast<std::uint8_t>(kTables.sz53p[r8] | carry);
  return r8;
}

}  // namespace glimz80::alu
