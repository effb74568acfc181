// What the state report shows of the breakpoint list: one line per
// breakpoint, with its type's name, its address (resolved to a symbol where
// the debugger knows one), mask, condition, snippet and comment.
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

#include "foundation/AddressText.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/DebuggerHost.h"
#include "machine/MachineBreakpoints.h"
#include "machine/MachineHostServices.h"
#include "machine/SymbolCollection.h"

namespace {

using Breakpoint = MachineBreakpoint;
using Type = MachineBreakpointType;

struct TypeName {
  Type type;
  std::string_view name;
};

// Describe looks a type up here by its whole value, so a combination has a name only if it has its
// own entry, as 3 and 12 do.
constexpr std::array kTypeNames{
    TypeName{Type::mem_read, "Memory Read"},        TypeName{Type::mem_write, "Memory Write"},
    TypeName{Type::mem_readwrite, "Memory Read/Write"}, TypeName{Type::port_read, "Port Read"},
    TypeName{Type::port_write, "Port Write"},       TypeName{Type::port_readwrite, "Port Read/Write"},
    TypeName{Type::op_read, "Op-Code Read"},        TypeName{Type::r_countdown, "R-Countdown"},
    TypeName{Type::int_taken, "Int. Taken"},        TypeName{Type::di_halt, "DI/HALT"},
    TypeName{Type::condition, "Condition"},         TypeName{Type::int_retriggered, "Re-triggered Int"},
    TypeName{Type::nmi_taken, "NMI Taken"},
};

std::string NumberText(std::uint16_t value, bool hex) { return hex ? utils::Hex16(value) : std::to_string(value); }

}  // namespace

// Lists disabled and internal breakpoints too, in list order, whereas the kind mask holds the bits
// of enabled ones only. Reading the report leaves the changed flag as it was.
MachineBreakpoints::Report MachineBreakpoints::GetReport() const {
  Report report;
  report.dirty = changed_;
  report.kindMask = kindMask_;
  for (const Breakpoint& breakpoint : list_) report.descriptions.push_back(Describe(breakpoint));
  return report;
}

// Builds the line from left to right and leaves out parts that are empty or at their default. With
// decimal numbers, a port write breakpoint with id 3, address 254, mask 255 and snippet 2 gives
// "[3] Port Write 254. Mask: 255. Snip #2".
std::string MachineBreakpoints::Describe(const Breakpoint& breakpoint) const {
  const bool hex = host_.GetSettings().DebuggerResolveInHex;
  std::string text = fmt::format("[{}] ", breakpoint.id);
  const auto named = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                  [&](const TypeName& n) { return ToBits(n.type) == breakpoint.type; });
  if (named != kTypeNames.end()) text += named->name;
  // Event types from 32 up, such as int_taken (64), share no bit with 31, so their address and
  // mask are not shown.
  const bool hasAddress = (breakpoint.type & Breakpoint::kAddressTypes) != 0;
  if (hasAddress) {
    text += ' ';
    // The switch also takes the whole value: type 17 (op_read with mem_read) reaches the default
    // branch and shows a plain number, without page or symbol.
    switch (static_cast<Type>(breakpoint.type)) {
      case Type::mem_read:
      case Type::mem_write:
      case Type::mem_readwrite:
      case Type::op_read: {
        text += utils::GetMemoryMapEntryText(breakpoint.address, hex);
        std::string name;
        DebuggerHost* debugger = host_.GetDebuggerHost();
        // Without a debugger host, or when no symbol is found, the address stands alone.
        if (debugger && debugger->GetSymbolCollection().FindName(breakpoint.address, name)) {
          text += " (" + name + ")";
        }
        break;
      }
      default:
        text += NumberText(breakpoint.address.address, hex);
        break;
    }
    // 0xFFFF compares every address bit and is the default, so only a narrower mask is worth
    // showing.
    if (breakpoint.address_mask != 0xFFFF) text += ". Mask: " + NumberText(breakpoint.address_mask, hex);
  }
  if (!breakpoint.condition.empty()) text += ". When " + breakpoint.condition;
  if (breakpoint.snippet != 0) text += fmt::format(". Snip #{}", breakpoint.snippet);
  if (!breakpoint.comment.empty()) text += ". " + breakpoint.comment;
  return text;
}
