// Debugger services of the host: CPU registers by index, full addresses with
// page names, branch conditions, expression text and settings snippets.
#include <cstdlib>
#include <lua.hpp>

#include "foundation/EnumTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/MachineHost.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/Machine.h"
#include "basic/BASICKeywordTable.h"
#include "basic/BASICText.h"
#include "basic/KeywordTables.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaState.h"
#include "z80/Z80.h"
#include "z80/Z80Registers.h"

namespace {

// A page name as typed: the short name without its leading blanks.
std::string_view TrimLeft(const std::string& name) {
  // The view borrows from `name`, so it must not outlive that string. The callers compare it
  // within the same full expression, which would keep even a temporary alive.
  std::string_view view(name);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  return view;
}

struct BranchCondition {
  // Rows with fewer than four opcodes are padded with 0 by aggregate initialisation, which is why
  // the lookup skips zero entries.
  std::uint8_t opcodes[4];
  // Expression that holds, before the instruction runs, exactly when the branch will be followed.
  // With B at 1, DJNZ counts down to 0 and falls through, hence "b != 1" here and "b == 1" in the
  // other text.
  const char* taken;
  const char* notTaken;
};

// Conditional branches by opcode (0 ends a list; no listed opcode is 0).
constexpr BranchCondition kBranchConditions[] = {
    {{0x10}, "b != 1", "b == 1"},  // DJNZ: B is tested before it is decremented
    {{0x20, 0xC0, 0xC2, 0xC4}, "@nz", "@z"},
    {{0x28, 0xC8, 0xCA, 0xCC}, "@z", "@nz"},
    {{0x30, 0xD0, 0xD2, 0xD4}, "@nc", "@c"},
    {{0x38, 0xD8, 0xDA, 0xDC}, "@c", "@nc"},
    {{0xE0, 0xE2, 0xE4}, "@po", "@pe"},
    {{0xE8, 0xEA, 0xEC}, "@pe", "@po"},
    {{0xF0, 0xF2, 0xF4}, "@p", "@m"},
    {{0xF8, 0xFA, 0xFC}, "@m", "@p"},
};

// Splits "expression,format" at the first comma outside quotes; a quote
// character ends a quote only when it is the one that opened it.
void SplitExpression(const std::string& text, std::string& expression, std::optional<std::string>& format) {
  // Holds the quote character currently in force, or 0 outside quotes, where a comma may split.
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      quote = (c == quote) ? 0 : c;
    } else if (c == ',' && quote == 0) {
      // Only the first such comma splits: "5,x" gives "5" and "x", and later commas stay in the
      // format.
      expression = text.substr(0, i);
      format = text.substr(i + 1);
      return;
    }
  }
  // The reset matters because the caller's optional could still hold an earlier format.
  expression = text;
  format.reset();
}

// The count after a format letter: 10 when absent or 0, 100 when negative or
// above 100.
int FormatCount(const std::string& rest) {
  // Text that is not a number converts to 0 and so gives 10. Digits too many for a long long
  // saturate at its limits, and both of these end up as 100.
  const long long n = std::strtoll(rest.c_str(), nullptr, 10);
  if (n == 0) return 10;
  if (n < 0 || n > 100) return 100;
  return static_cast<int>(n);
}

}  // namespace

std::uint16_t MachineHost::GetZ80Register(std::int32_t index) const {
  return machine_ ? glimz80::GetRegister(machine_->GetZ80(), index) : 0;
}

void MachineHost::SetZ80Register(std::int32_t index, std::uint16_t value) {
  if (machine_) glimz80::SetRegister(machine_->GetZ80(), index, value);
}

// Accepts "page:expression" or a bare expression. Without a page name the pages in `out` stay as
// the caller set them. They are written before the expression is evaluated, so on false `out` may
// already be changed and should not be used.
bool MachineHost::ParseFullAddress(std::string_view text, PageDescriptor& out) {
  std::string_view expression = text;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view name = text.substr(0, colon);
    expression = text.substr(colon + 1);
    if (!name.empty()) {
      bool found = false;
      // ROM names are tried first, so a name shared by both kinds selects the ROM page.
      for (std::uint32_t rom = 0; rom <= 20 && !found; ++rom) {
        if (TrimLeft(utils::GetROMPageShortName(static_cast<ROMPage>(rom))) == name) {
          out.romPage = static_cast<ROMPage>(rom);
          // Naming one kind of page resets the other to `any`, so no earlier choice lingers in
          // `out`.
          out.ramPage = RAMPage::any;
          found = true;
        }
      }
      for (std::uint32_t ram = 0; ram <= 9 && !found; ++ram) {
        if (TrimLeft(utils::GetRAMPageShortName(static_cast<RAMPage>(ram))) == name) {
          out.ramPage = static_cast<RAMPage>(ram);
          out.romPage = ROMPage::any;
          found = true;
        }
      }
      if (!found) return false;
    }
  }
  if (expression.empty() || expression.front() == ' ' || expression.front() == '\t') return false;
  std::int64_t value = 0;
  // The range is tested before narrowing: 65535 is accepted, while 65536 fails instead of wrapping
  // to address 0.
  if (!evaluator_->Evaluate(expression, value) || value < 0 || value > 0xFFFF) return false;
  out.address = static_cast<std::uint16_t>(value);
  return true;
}

std::string MachineHost::MakeBranchCondition(PageDescriptor location, bool taken) {
  if (!machine_) return {};
  const std::uint8_t opcode = machine_->ReadPagedByte(location);
  for (const BranchCondition& condition : kBranchConditions) {
    for (const std::uint8_t listed : condition.opcodes) {
      // Without the test for 0, an opcode of 0 (NOP) would match the padding of the DJNZ row and
      // be reported as a conditional branch.
      if (listed != 0 && listed == opcode) return taken ? condition.taken : condition.notTaken;
    }
  }
  return {};
}

bool MachineHost::EvalToString(const std::string& text, std::int64_t& value, std::string& result) {
  std::string expression;
  std::optional<std::string> format;
  SplitExpression(text, expression, format);
  // A trailing comma with nothing after it, as in "5,", counts as no format. This also guarantees
  // a first character to read below.
  if (format && format->empty()) format.reset();

  char letter = 0;
  int count = 10;
  if (format) {
    letter = (*format)[0];
    if (std::string_view("bdixywaAcCsSzZeEtT").find(letter) == std::string_view::npos) {
      result = "<bad format>";
      return false;
    }
    // Everything after the letter is the count: "w4" asks for four words, plain "w" for ten.
    count = FormatCount(format->substr(1));
  }

  if (!evaluator_->Evaluate(expression, value)) {
    result = utils::Evaluator::ResultText(evaluator_->GetLastResult());
    return false;
  }

  const bool hex = SettingsStore::Instance().DebuggerResolveInHex;
  // Memory formats use the low 16 bits: for y, w and a, a value of -1 reads from 0xFFFF. The
  // character formats reject such values further down.
  const auto address = static_cast<std::uint16_t>(value);
  const auto readByte = [this](std::uint16_t at) -> std::uint8_t { return machine_ ? machine_->ReadByte(at) : 0xFF; };

  switch (letter) {
    case 0:
      result = utils::NumberToBase(value, hex ? 16 : 10);
      return true;
    case 'b':
      result = utils::NumberToBase(value, 2);
      return true;
    case 'd':
    case 'i':
      result = utils::NumberToBase(value, 10);
      return true;
    case 'x':
      result = utils::NumberToBase(value, 16);
      return true;
    case 'y':
    case 'w': {
      result.clear();
      for (int i = 0; i < count; ++i) {
        if (i != 0) result += ", ";
        if (letter == 'y') {
          const std::uint8_t byte = readByte(static_cast<std::uint16_t>(address + i));
          result += hex ? utils::Hex8(byte) : std::to_string(byte);
        } else {
          // Words are little-endian: bytes 34 12 (hex) give 0x1234. The casts wrap addresses, so a
          // word at 0xFFFF takes its high byte from address 0.
          const auto at = static_cast<std::uint16_t>(address + 2 * i);
          const std::uint16_t word = machine_ ? static_cast<std::uint16_t>(
                                                    readByte(at) | (readByte(static_cast<std::uint16_t>(at + 1)) << 8))
                                              : 0xFFFF;
          result += hex ? utils::Hex16(word) : std::to_string(word);
        }
      }
      return true;
    }
    case 'a':
    case 'A': {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      result.clear();
      for (int i = 0; i < count; ++i) {
        const std::uint8_t byte = readByte(static_cast<std::uint16_t>(address + i));
        // Two digits per byte with no separator, whatever the hex setting: bytes 3E and 01 become
        // "3E01".
        result += kDigits[byte >> 4];
        result += kDigits[byte & 15];
      }
      return true;
    }
    default:
      break;
  }

  // The letters that turn memory (or the value itself) into characters.
  const bool isChar = letter == 'c' || letter == 'C';
  // For c the value is itself the character and must fit a byte; for the others it is an address.
  if (value < 0 || value > (isChar ? 0xFF : 0xFFFF)) {
    result = "<out of range>";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  switch (letter) {
    case 'c':
    case 'C':
      bytes.push_back(static_cast<std::uint8_t>(value));
      break;
    case 's':
    case 'S':
      for (int i = 0; i < count; ++i) bytes.push_back(readByte(static_cast<std::uint16_t>(address + i)));
      break;
    default:  // z, e, t in either case: up to a terminator, at most 100 bytes
      for (int i = 0; i < 100; ++i) {
        const std::uint8_t byte = readByte(static_cast<std::uint16_t>(address + i));
        // Setting bit 5 lowers an ASCII letter, so 'T' (0x54) and 't' (0x74) share one terminator
        // rule.
        const char kind = static_cast<char>(letter | 0x20);
        if (kind == 'z' && byte == 0) break;
        if (kind == 'e' && byte == 0x80) break;
        if (kind == 't' && (byte & 0x80) != 0) {
          // Bit 7 marks the last character, which belongs to the text: 0x41 0xC2 yields "AB". The
          // terminators of z and e are left out instead.
          bytes.push_back(byte & 0x7F);
          break;
        }
        bytes.push_back(byte);
      }
      break;
  }
  // Case picks the rendering: lower case shows the bytes with control codes escaped, upper case
  // expands them through the current model's BASIC keyword table.
  const bool upper = letter >= 'A' && letter <= 'Z';
  if (!upper) {
    result = utils::EscapeControlCodes(memview(bytes));
    return true;
  }
  const BASICKeywordTable* table = machine_ ? GetBASICKeywordTable(machine_->GetModel()) : nullptr;
  result = table ? table->Detokenise(bytes.data(), bytes.size()) : "<not supported>";
  return true;
}

std::optional<std::string> MachineHost::GetSnippetCode(std::uint32_t number) {
  const auto& snippets = SettingsStore::Instance().Snippets;
  // Numbers start at 1 here, so 0 must be refused before the subtraction below. RunSnippet counts
  // from 0.
  if (number == 0 || number > snippets.size()) return std::nullopt;
  return snippets[number - 1].code;
}

Status MachineHost::RunSnippet(std::uint64_t index) {
  if (index >= SettingsStore::kSnippetCount) {
    MessageForUser("RunSnippet - snippet out of range: " + std::to_string(index), MessageStyle::warning, 0);
    return Status::bad_param;
  }
  const std::string& code = SettingsStore::Instance().Snippets[index].code;
  const int status = RunScriptText(code);
  // A yield is no error: the script is suspended and Update resumes it later. A script that ended
  // as asked is not reported either.
  if (status == LUA_OK || status == LUA_YIELD || lua_->EndedAsAsked()) return Status::ok;
  const LuaState* state = lua_->BuiltState();
  MessageForUser("Error while executing snippet: " + (state ? state->ErrorText() : std::string()),
                 MessageStyle::warning, 0);
  return Status::script_error;
}
