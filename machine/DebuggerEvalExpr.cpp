/*
 * Turns names into numbers read from the host's current machine, for expressions under evaluation
 * and for script text. Two constant tables pair the machine-value and register names with what to
 * read. The base evaluator reaches them through LookupSymbol and ApplyUserOperator;
 * ExpandExpressions scans a script and calls ResolveAtName at each "@" outside quoted text. Both
 * paths end in the same three lookups. The machine is fetched from the host for each lookup and
 * not kept, so a change of machine between lookups is followed.
 */
#include "machine/DebuggerEvalExpr.h"

#include <algorithm>
#include <array>

#include "machine/DebuggerHost.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/SymbolCollection.h"
#include "machine/TapeDeckLink.h"
#include "z80/Z80.h"
#include "z80/Z80Registers.h"

namespace {

using Kind = DebuggerEvalExpr::MachineValueKind;
using Value = DebuggerEvalExpr::MachineValue;

// Names match exactly, in lower case. They may equal register names ("c", "h") or start with a
// digit ("5") because the lookups reach this table through an "@".
constexpr std::array kMachineValues{
    Value{"rw", Kind::rw},
    Value{"addr", Kind::addr},
    Value{"ts", Kind::ts},
    Value{"tapeblock", Kind::tapeblock},
    Value{"tapeplaying", Kind::tapeplaying},
    Value{"tapepaused", Kind::tapepaused},
    Value{"tapestopped", Kind::tapestopped},
    Value{"beamx", Kind::beamx},
    Value{"beamy", Kind::beamy},
    Value{"totalts", Kind::totalts},
    Value{"zxprinter_state", Kind::zxprinter_state},
    Value{"zxprinter_styluspos", Kind::zxprinter_styluspos},
    Value{"zxprinter_rollsize", Kind::zxprinter_rollsize},
    Value{"ram_page", Kind::ram_page},
    Value{"border", Kind::border},
    // The flag tests, each with its complement: S, Z, bit 5, H, bit 3, P/V, N, C.
    Value{"m", Kind::flag_set, 7},
    Value{"p", Kind::flag_clear, 7},
    Value{"z", Kind::flag_set, 6},
    Value{"nz", Kind::flag_clear, 6},
    Value{"5", Kind::flag_set, 5},
    Value{"n5", Kind::flag_clear, 5},
    Value{"h", Kind::flag_set, 4},
    Value{"nh", Kind::flag_clear, 4},
    Value{"3", Kind::flag_set, 3},
    Value{"n3", Kind::flag_clear, 3},
    Value{"pe", Kind::flag_set, 2},
    Value{"po", Kind::flag_clear, 2},
    Value{"n", Kind::flag_set, 1},
    Value{"nn", Kind::flag_clear, 1},
    Value{"c", Kind::flag_set, 0},
    Value{"nc", Kind::flag_clear, 0},
};

// One register name and the part of a 16-bit value it stands for: (raw & mask) >> shift. With AF =
// 0x12C5, "a" gives (0x12C5 & 0xFF00) >> 8 = 0x12 and "f" gives 0xC5.
struct Register {
  std::string_view name;
  // Handed to glimz80::GetRegister, so it must agree with that function's numbering.
  int index;
  std::uint16_t mask;
  int shift;
};

// Rows of three give the pair, its high half and its low half.
constexpr std::array kRegisters{
    Register{"pc", 0, 0xFFFF, 0},     Register{"sp", 1, 0xFFFF, 0},
    Register{"af", 2, 0xFFFF, 0},     Register{"a", 2, 0xFF00, 8},     Register{"f", 2, 0x00FF, 0},
    Register{"bc", 3, 0xFFFF, 0},     Register{"b", 3, 0xFF00, 8},     Register{"c", 3, 0x00FF, 0},
    Register{"de", 4, 0xFFFF, 0},     Register{"d", 4, 0xFF00, 8},     Register{"e", 4, 0x00FF, 0},
    Register{"hl", 5, 0xFFFF, 0},     Register{"h", 5, 0xFF00, 8},     Register{"l", 5, 0x00FF, 0},
    Register{"af'", 6, 0xFFFF, 0},    Register{"a'", 6, 0xFF00, 8},    Register{"f'", 6, 0x00FF, 0},
    Register{"bc'", 7, 0xFFFF, 0},    Register{"b'", 7, 0xFF00, 8},    Register{"c'", 7, 0x00FF, 0},
    Register{"de'", 8, 0xFFFF, 0},    Register{"d'", 8, 0xFF00, 8},    Register{"e'", 8, 0x00FF, 0},
    Register{"hl'", 9, 0xFFFF, 0},    Register{"h'", 9, 0xFF00, 8},    Register{"l'", 9, 0x00FF, 0},
    Register{"ix", 10, 0xFFFF, 0},    Register{"ixh", 10, 0xFF00, 8},  Register{"ixl", 10, 0x00FF, 0},
    Register{"iy", 11, 0xFFFF, 0},    Register{"iyh", 11, 0xFF00, 8},  Register{"iyl", 11, 0x00FF, 0},
    Register{"i", 12, 0xFFFF, 0},     Register{"r", 13, 0xFFFF, 0},    Register{"im", 14, 0xFFFF, 0},
    Register{"wz", 15, 0xFFFF, 0},    Register{"intvec", 16, 0xFFFF, 0},
    Register{"affectedflags", 17, 0xFFFF, 0},
    Register{"iff1", 18, 0xFFFF, 0},  Register{"iff2", 19, 0xFFFF, 0},  Register{"halted", 20, 0xFFFF, 0},
    Register{"postei", 21, 0xFFFF, 0}, Register{"wait", 22, 0xFFFF, 0},
};
// The arrays take their size from their rows, so a lost or doubled row would otherwise compile
// unnoticed. Change the count together with the table.
static_assert(kMachineValues.size() == 31 && kRegisters.size() == 43);

// Plain range tests do not depend on the locale and accept negative char values, which
// std::isalpha does not.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Gives end() when no entry has the name; compare before dereferencing.
template <typename Table>
auto FindEntry(const Table& table, std::string_view name) {
  return std::find_if(table.begin(), table.end(), [name](const auto& entry) { return entry.name == name; });
}

}  // namespace

DebuggerEvalExpr::DebuggerEvalExpr(DebuggerHost& host) : host_(host) {
  AddWordOperators();
  // Where an operand is expected "*" reads memory; after one it stays the product.
  Operator peek{"*", 0, true, false};
  // If the registration is refused, peekId_ stays -1, which ApplyUserOperator cannot match because
  // it turns negative ids away first.
  if (RegisterUserOperator(peek)) peekId_ = peek.id;
}

DebuggerEvalExpr::~DebuggerEvalExpr() = default;

// A missing tape deck, tape or printer still gives a value and true; failure is kept for a missing
// machine. Yes-or-no values come out as 1 or 0.
bool DebuggerEvalExpr::GetMachineValue(const MachineValue& entry, std::int64_t& value) const {
  Machine* machine = host_.GetMachine();
  if (!machine) return false;
  // Without a deck a default EdgeState stands in, so the tape cases need no null test.
  const auto tapeState = [machine] {
    TapeDeckLink* deck = machine->GetTapeDeck();
    return deck ? deck->GetEdgeState() : TapeDeckLink::EdgeState{};
  };
  switch (entry.kind) {
    case Kind::rw:
      value = machine->GetLastAccessValue();
      return true;
    case Kind::addr:
      value = machine->GetLastAccessAddress();
      return true;
    case Kind::ts:
      value = machine->GetFrameTStates();
      return true;
    case Kind::tapeblock: {
      const auto block = host_.GetCurrentTapeBlock();
      // Index 0 reads as 1, which leaves 0 to mean that no tape is loaded. Widening before the
      // addition keeps the largest index from wrapping to 0.
      value = block ? std::int64_t{*block} + 1 : 0;
      return true;
    }
    case Kind::tapeplaying:
      value = IsTapeActive(tapeState().phase) ? 1 : 0;
      return true;
    case Kind::tapepaused: {
      // One copy serves both tests, so the pause and the phase belong to the same moment.
      const TapeDeckLink::EdgeState state = tapeState();
      value = state.paused && IsTapeActive(state.phase) ? 1 : 0;
      return true;
    }
    case Kind::tapestopped: {
      const TapePhase phase = tapeState().phase;
      value = phase == TapePhase::stopped_by_block || phase == TapePhase::stopped ? 1 : 0;
      return true;
    }
    case Kind::beamx:
    case Kind::beamy: {
      int column = -1;
      int line = -1;
      machine->GetBeamPosition(column, line);
      value = entry.kind == Kind::beamx ? column : line;
      return true;
    }
    case Kind::totalts:
      value = static_cast<std::int64_t>(machine->GetTotalTStates());
      return true;
    case Kind::zxprinter_state:
    case Kind::zxprinter_styluspos:
    case Kind::zxprinter_rollsize: {
      // The stylus position is the pixel counter less one, taken in 32 bits: counter 1 reads as 0.
      // 65535 means that the stylus is not crossing the paper.
      const auto printer = host_.GetPrinterState();
      if (!printer) {
        value = 0;
      } else if (entry.kind == Kind::zxprinter_state) {
        value = printer->stylusState;
      } else if (entry.kind == Kind::zxprinter_rollsize) {
        value = printer->rowsPrinted;
      } else {
        // Only while the stylus crosses the paper has it a position.
        value = printer->stylusState == 2 ? std::int64_t{static_cast<std::uint32_t>(printer->stylusPosition - 1)}
                                          : 65535;
      }
      return true;
    }
    case Kind::ram_page:
      value = machine->GetPagedRAMPage();
      return true;
    case Kind::border:
      value = host_.GetBorderColour();
      return true;
    case Kind::flag_set:
    case Kind::flag_clear: {
      // F is the low byte of AF, so the table's bit number is the shift. With F = 0x41, bit 6 is
      // set: "z" gives 1 and "nz" gives 0.
      const bool set = ((machine->GetZ80().af >> entry.bit) & 1) != 0;
      value = set == (entry.kind == Kind::flag_set) ? 1 : 0;
      return true;
    }
  }
  return false;
}

bool DebuggerEvalExpr::LookupMachineValue(std::string_view name, std::int64_t& value) const {
  const auto entry = FindEntry(kMachineValues, name);
  return entry != kMachineValues.end() && GetMachineValue(*entry, value);
}

// Without a machine a register name still resolves, to 0, whereas machine values and labels fail.
bool DebuggerEvalExpr::LookupRegister(std::string_view name, std::int64_t& value) const {
  const auto entry = FindEntry(kRegisters, name);
  if (entry == kRegisters.end()) return false;
  Machine* machine = host_.GetMachine();
  const auto raw = static_cast<std::uint16_t>(machine ? glimz80::GetRegister(machine->GetZ80(), entry->index) : 0);
  value = (raw & entry->mask) >> entry->shift;
  return true;
}

// The value is just the address; the whole descriptor stays in lookupResult_ for GetLookupResult
// until another search uses it.
bool DebuggerEvalExpr::LookupLabel(std::string_view name, std::int64_t& value) {
  if (!host_.GetMachine()) return false;
  if (!host_.GetSymbolCollection().FindSymbol(std::string(name), lookupResult_)) return false;
  value = lookupResult_.address;
  return true;
}

// A leading "@" commits to the machine values: "@hl" fails here, with no fallback to registers or
// labels, while ResolveAtName tries all three.
bool DebuggerEvalExpr::LookupSymbol(std::string_view name, std::int64_t& value) {
  if (!name.empty() && name.front() == '@') {
    return name.size() > 1 && LookupMachineValue(name.substr(1), value);
  }
  if (!name.empty() && IsAsciiLetter(name.front()) && LookupRegister(name, value)) return true;
  return LookupLabel(name, value);
}

bool DebuggerEvalExpr::ApplyUserOperator(int id) {
  if (id < 0) return false;
  // The inherited word operators get the first chance at the id; what they decline is compared
  // with the peek operator.
  if (ApplyWordOperator(id)) return true;
  if (id == peekId_) {
    Machine* machine = host_.GetMachine();
    // Leaves before PopValue, so the operand is still on the stack when there is no machine.
    // Below, the address is cut to 16 bits: 0x10005 reads from 0x0005.
    if (!machine) return false;
    // Through the current read pages: no contention, no breakpoint check.
    PushValue(machine->PeekWord(static_cast<std::uint16_t>(PopValue())));
    return true;
  }
  return false;
}

bool DebuggerEvalExpr::ResolveAtName(std::string_view text, std::size_t start, std::int64_t& value,
                                     std::size_t& length) {
  if (start >= text.size()) return false;
  // The first character is taken whatever it is; after it, anything but an ASCII letter or digit
  // ends the name, an apostrophe or underscore included.
  std::size_t end = start + 1;
  while (end < text.size() && IsAsciiAlnum(text[end])) ++end;
  const std::string_view name = text.substr(start, end - start);
  if (name.size() < 2) return false;
  // The whole name has to match, since no shorter prefix is tried. `length` is set on success
  // alone and leaves out the "@".
  if (LookupMachineValue(name, value) || (IsAsciiLetter(name.front()) && LookupRegister(name, value)) ||
      LookupLabel(name, value)) {
    length = name.size();
    return true;
  }
  return false;
}

// Edits the text in place in one pass from left to right. A string or long bracket still open at
// the end leaves the rest of the text unchanged.
void DebuggerEvalExpr::ExpandExpressions(std::string& text) {
  enum class State { outside, single_quoted, double_quoted, long_bracket };
  State state = State::outside;
  std::size_t level = 0;  // the "=" count of the open long bracket
  // The "=" signs from `from` on, then whether a `close` follows them.
  const auto equalsThen = [&text](std::size_t from, char close, std::size_t& count) {
    std::size_t at = from;
    while (at < text.size() && text[at] == '=') ++at;
    count = at - from;
    return at < text.size() && text[at] == close ? at : std::string::npos;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (state) {
      case State::single_quoted:
      case State::double_quoted:
        if (c == (state == State::single_quoted ? '\'' : '"')) state = State::outside;
        ++i;
        break;
      case State::long_bracket: {
        std::size_t count = 0;
        // The bracket closes only on the "=" count it opened with. Otherwise the scan moves one
        // character, because the second "]" may start the real close: at level 2, "]=]==]" fails
        // at its first "]" and closes from the next one.
        const std::size_t close = c == ']' ? equalsThen(i + 1, ']', count) : std::string::npos;
        if (close != std::string::npos && count == level) {
          state = State::outside;
          i = close + 1;
        } else {
          ++i;
        }
        break;
      }
      case State::outside: {
        if (c == '\'' || c == '"') {
          state = c == '\'' ? State::single_quoted : State::double_quoted;
          ++i;
          break;
        }
        if (c == '[') {
          std::size_t count = 0;
          // For "[==[" at 0 the count is 2 and `open` is 3, so scanning resumes at 4. A plain
          // index such as "t[1]" finds no second "[" and stays ordinary text.
          const std::size_t open = equalsThen(i + 1, '[', count);
          if (open != std::string::npos) {
            state = State::long_bracket;
            level = count;
            i = open + 1;
          } else {
            ++i;
          }
          break;
        }
        std::int64_t value = 0;
        std::size_t length = 0;
        if (c == '@' && ResolveAtName(text, i + 1, value, length)) {
          const std::string digits = std::to_string(value);
          // The extra character is the "@". With @ts at 100, "x=@ts+1" becomes "x=100+1" and i
          // moves from 2 to 5, past the digits, so inserted text is not scanned again.
          text.replace(i, length + 1, digits);
          i += digits.size();
        } else {
          ++i;
        }
        break;
      }
    }
  }
}
