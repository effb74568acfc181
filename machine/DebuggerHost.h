#pragma once
// What the debugger's machinery (breakpoint hits, the debugger evaluator, the
// symbol collection) asks of the host that owns the machine, beyond the
// machine's own services (MachineHostServices). The host
// implements it and hands it out through MachineHostServices::GetDebuggerHost;
// the machine framework never sees the host's own class.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class DebuggerEvalExpr;
class Machine;
class SymbolCollection;
struct MachineSettings;

class DebuggerHost {
 public:
  // The stylus and paper of an attached ZX Printer.
  struct PrinterState {
    std::int32_t stylusState = 0;      // 2 while the stylus crosses the paper
    std::uint32_t stylusPosition = 0;  // pixel counter of the current row
    std::uint32_t rowsPrinted = 0;     // 32-byte rows of paper printed
    // The rows themselves, oldest first; pixel n of a row is bit (n AND 7)
    // of byte n >> 3. They belong to the printer: valid until it prints
    // again or leaves the machine.
    std::span<const std::array<std::uint8_t, 32>> rows;
  };

  DebuggerHost() = default;
  virtual ~DebuggerHost() = default;
  DebuggerHost(const DebuggerHost&) = delete;
  DebuggerHost& operator=(const DebuggerHost&) = delete;

  // The host's own settings (the debugger's options and log level).
  virtual const MachineSettings& GetSettings() const = 0;
  // The machine the host runs now; null while it has none.
  virtual Machine* GetMachine() = 0;
  virtual DebuggerEvalExpr& GetDebuggerEvaluator() = 0;
  virtual SymbolCollection& GetSymbolCollection() = 0;
  // Raises or lowers the breakpoint-snippet depth; while it is above 0 the
  // host refuses to create machines or load files.
  virtual void ChangeBreakpointSnippetDepth(int delta) = 0;
  // Runs the text as a chunk in the host's scripting state; the scripting
  // status: 0 ok, 1 yield, above 1 an error.
  virtual int RunScriptText(std::string_view text) = 0;
  // The code of Lua snippet `number` (1..10); empty when there is no snippet
  // of that number.
  virtual std::optional<std::string> GetSnippetCode(std::uint32_t number) = 0;
  // Index of the tape deck's current block; empty when no tape is loaded.
  virtual std::optional<std::uint32_t> GetCurrentTapeBlock() = 0;
  // Empty when no ZX Printer is attached.
  virtual std::optional<PrinterState> GetPrinterState() = 0;
  // Border colour 0..7 of a Spectrum model (the low bits of the last byte
  // written to the ULA port); -1 on other machines.
  virtual std::int32_t GetBorderColour() = 0;
};
