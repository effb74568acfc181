#pragma once
// The debugger's expression evaluator: a utils::Evaluator that knows the
// host's running machine.
//
// Names resolve, in this order: "@" and a machine value (@ts, @z, @border ...),
// a Z80 register by its lower-case name (pc, a, hl', ixh ...), then a label of
// the host's symbol collection. So "c" is the C register and "@c" the carry
// flag, and a label that shadows a register cannot be reached. The operators
// add HIGH, LOW, WORD, a unary "*" that reads a 16-bit word from memory, and
// the word aliases AND, OR, XOR and NOT.
//
// ExpandExpressions rewrites a script text, replacing each "@name" outside the
// script's string literals and long brackets with its current decimal value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Enums.h"
#include "foundation/Evaluator.h"

class DebuggerHost;

class DebuggerEvalExpr : public utils::Evaluator {
 public:
  // The machine values, in table order.
  enum class MachineValueKind {
    rw,
    addr,
    ts,
    tapeblock,
    tapeplaying,
    tapepaused,
    tapestopped,
    beamx,
    beamy,
    totalts,
    zxprinter_state,
    zxprinter_styluspos,
    zxprinter_rollsize,
    ram_page,
    border,
    flag_set,    // F bit `bit` set
    flag_clear,  // F bit `bit` clear
  };
  struct MachineValue {
    std::string_view name;
    MachineValueKind kind;
    int bit = 0;  // the flag tests' bit of F
  };

  explicit DebuggerEvalExpr(DebuggerHost& host);
  ~DebuggerEvalExpr() override;

  // The value of one machine-value entry; false when the host has no machine.
  bool GetMachineValue(const MachineValue& entry, std::int64_t& value) const;

  // Resolves the name that starts at `start` (just after an "@"): the
  // character there and the letters and digits that follow. `length` is the
  // number of characters the value stands for.
  bool ResolveAtName(std::string_view text, std::size_t start, std::int64_t& value, std::size_t& length);

  // Replaces every resolvable "@name" outside strings and long brackets with
  // its value in decimal. Names that do not resolve stay as they are.
  void ExpandExpressions(std::string& text);

  // The place of the label found last.
  const PageDescriptor& GetLookupResult() const { return lookupResult_; }

 protected:
  bool LookupSymbol(std::string_view name, std::int64_t& value) override;
  bool ApplyUserOperator(int id) override;

 private:
  bool LookupMachineValue(std::string_view name, std::int64_t& value) const;
  bool LookupRegister(std::string_view name, std::int64_t& value) const;
  bool LookupLabel(std::string_view name, std::int64_t& value);

  DebuggerHost& host_;
  int peekId_ = -1;
  PageDescriptor lookupResult_;
};
