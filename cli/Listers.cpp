/*
 * Prints the listings that glimcli can be asked for: names from the Lua interface and the
 * assembler, rows of the database log, and what is on the tape, on a Microdrive cartridge or in
 * the machine's memory. Each lister fetches its data, turns it into lines for the console's output
 * stream and returns whether the step succeeded. The BASIC sources all end in one printing
 * routine, which also turns a failed status into an error message. The tape and BASIC listers
 * report failure on the error stream, the cartridge lister through the log.
 */
#include "cli/Listers.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/Z80Assembler.h"
#include "cli/ConsoleOutput.h"
#include "foundation/Database.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "foundation/TextFormat.h"
#include "basic/BASICListing.h"
#include "machine/Machine.h"
#include "basic/SysVar.h"
#include "machine/MachinePeripheral.h"
#include "machine/MicrodriveUnits.h"
#include "peripherals/microdrive/MicrodriveUnit.h"
#include "platform/Console.h"
#include "basic/BASICText.h"
#include "scripting/LuaInterface.h"
#include "scripting/glim/GlimFunctions.h"
#include "tape/CassetteDeck.h"

bool ListLuaFunctions() {
  const unsigned width = ConsoleListWidth();
  std::ostream& out = *Console().out;
  out << "Lua extension functions supplied by " << ProductName << ":" << std::endl << std::endl;
  std::vector<std::string_view> names;
  for (const GlimFunction& entry : GlimFunctionTable())
    if (entry.name[0] != '_') names.push_back(entry.name);
  PrintHeadingAndColumns(names, width, "Functions in the glim table:");
  return true;
}

bool ListLuaConstants() {
  const unsigned width = ConsoleListWidth();
  std::ostream& out = *Console().out;
  out << "Lua extension constants supplied by " << ProductName << ":" << std::endl << std::endl;
  // The names are views, so they are printed inside the loop, while the range-for surely still
  // holds the list they came from.
  for (const ConstantTable& table : BuildConstantsList()) {
    std::vector<std::string_view> names;
    for (const LuaConstant& constant : table.entries) names.push_back(constant.name);
    PrintHeadingAndColumns(names, width, "glim." + std::string(table.name) + ":");
  }
  return true;
}

bool ListAssemblerDirectives() {
  const unsigned width = ConsoleListWidth();
  // The table is the assembler's own; an assembler that never runs reports nothing.
  glimz80::Z80Assembler assembler([](MessageStyle, const std::string&) {});
  const std::vector<std::string> names = assembler.GetDirectiveNames();
  // The items are views into the strings of names, which must stay alive and unchanged until the
  // columns are printed.
  std::vector<std::string_view> items(names.begin(), names.end());
  PrintHeadingAndColumns(items, width, "Assembler Directives:");
  return true;
}

bool ListDBLogEntries(Database& database) {
  std::ostream& out = *Console().out;
  // Tells "no entry seen yet" from level 0, the starting value of level; without it a first entry
  // of level 0 would set no colour. Both variables live outside the callback, so the colour
  // carries over from one batch of entries to the next. Levels 0, 0, 1 set the colour twice.
  bool haveLevel = false;
  int level = 0;
  database.ReadLog([&](const std::vector<GlimmyLog::Entry>& entries) {
    for (const GlimmyLog::Entry& entry : entries) {
      if (!haveLevel || entry.level != level) {
        haveLevel = true;
        level = entry.level;
        SetConsoleColourForStyle(level);
      }
      out << entry.time << ' ' << platform::ConsoleSafeText(entry.text) << std::endl;
    }
    return true;
  });
  // The last entry's colour is still in force here. The text goes out first, then the default
  // colour is restored, so that later output doesn't inherit it.
  out.flush();
  ConsoleDefaultColour(out);
  return true;
}

bool ListTapeBlocks(CassetteDeck& deck) {
  if (!deck.IsLoaded()) {
    *Console().err << "Unable to dump tape blocks - no tape loaded" << std::endl;
    return false;
  }
  std::ostream& out = *Console().out;
  out << "The tape image contains " << deck.GetBlockCount() << " blocks" << std::endl;
  std::size_t number = 0;
  for (CassetteBlock& block : deck.GetBlocks()) {
    // Blocks count from 1, and a block's detail lines repeat its number: block 7 gives "  7: " and
    // then "  7:   " before each detail.
    ++number;
    // The verdict is in the text too: colour is lost in a pipe or a file.
    if (block.checksumError) out << ConsoleRed;
    out << fmt::format("{:>3}: ", number) << platform::ConsoleSafeText(block.GetDescription());
    // The colour is reset before the line ends, so the detail lines of a bad block are not red.
    if (block.checksumError) out << " [checksum FAIL]" << ConsoleDefaultColour;
    out << std::endl;
    for (const std::string& line : block.detailLines)
      out << fmt::format("{:>3}:   ", number) << platform::ConsoleSafeText(line) << std::endl;
  }
  out << "End of tape" << std::endl;
  return true;
}

// The listing is looked at only when the status is ok; otherwise the status text is the whole
// output. A listing without blocks still prints its header and footer.
bool ShowBASICListing(Status status, const BASICListing& machineText) {
  if (status != Status::ok) {
    *Console().err << "Unable to dump BASIC listing: " << utils::GetStatusText(status) << std::endl;
    return false;
  }
  // The listers keep the machine's character set (the pound sign as 0xA3);
  // the console gets UTF-8.
  const BASICListing listing = basic::ListingToUtf8(machineText);
  std::ostream& out = *Console().out;
  // Names and lines come from the tape or memory: printed terminal-safe.
  const auto safe = [](const std::string& text) { return platform::ConsoleSafeText(text); };
  out << safe(listing.header) << std::endl;
  for (const BASICListingBlock& block : listing.blocks) {
    // A block may hold only a program or only variables; the heading of an empty part is left out
    // with it.
    if (!block.programLines.empty()) {
      out << safe(block.programHeader) << std::endl;
      for (const BASICLine& line : block.programLines) out << safe(line.text) << std::endl;
    }
    if (!block.variableLines.empty()) {
      out << safe(block.variablesHeader) << std::endl;
      for (const auto& [name, value] : block.variableLines) out << safe(name) << '=' << safe(value) << std::endl;
    }
  }
  out << safe(listing.footer) << std::endl;
  return true;
}

// Only the tape decides the result: a tape that can't be listed gives false, though the cartridge
// and memory are still tried. With no tape loaded the result is true, whatever the other two hold.
bool ListBasicProgram(Machine& machine, const CassetteDeck& deck) {
  bool ok = true;
  if (deck.IsLoaded()) {
    BASICListing tape;
    const Status status = machine.GetBASICProgramsFromTape(deck, tape);
    ok = ShowBASICListing(status, tape);
  }
  // The cartridge in unit 1, when there is one; no Interface 1 is no fault.
  MachinePeripheral* interface1 = machine.GetPeripheral(PeripheralType::zx_if1);
  if (const MicrodriveUnits* device = interface1 ? interface1->GetMicrodriveUnits() : nullptr) {
    const MicrodriveUnit* unit = device->GetUnit(1);
    if (unit && unit->IsCartridgePresent()) {
      BASICListing cartridge;
      unit->ListBASICPrograms(cartridge);
      ShowBASICListing(Status::ok, cartridge);
    }
  }
  BASICListing memory;
  // Memory that holds no readable BASIC prints nothing here.
  const Status status = machine.ListBASICInMemory(memory, false);
  // The status is tested here, before the call, because ShowBASICListing would print an error for
  // a failed one.
  if (status == Status::ok) ShowBASICListing(status, memory);
  return ok;
}

bool ListBasicVariables(Machine& machine) {
  std::vector<std::pair<std::string, std::string>> variables;
  const Status status = machine.DumpBASICVariables(variables);
  // Unreadable variables are an error here, whereas ListBasicProgram passes over unreadable memory
  // in silence.
  if (status != Status::ok) {
    *Console().err << "Unable to list BASIC variables: " << utils::GetStatusText(status) << std::endl;
    return false;
  }
  std::ostream& out = *Console().out;
  for (const auto& [name, value] : variables)
    out << platform::ConsoleSafeText(name) << '=' << platform::ConsoleSafeText(value) << std::endl;
  return true;
}

bool ListSystemVariables(Machine& machine, bool showValues, bool hex) {
  std::ostream& out = *Console().out;
  // Formats the address and size columns only: 23552 prints as "$5C00" with hex set, else as
  // "23552". The value column comes ready formatted from the machine.
  const auto number = [hex](std::uint32_t value) { return hex ? utils::Hex16(value) : std::to_string(value); };
  for (const SysVar* table : machine.GetSysVarTables()) {
    if (table == nullptr) continue;
    // An entry with address 0 ends each table, so a table without one would be read past its end.
    for (const SysVar* variable = table; variable->address != 0; ++variable) {
      out << variable->name << '\t' << number(variable->address) << '\t' << number(GetSysVarSize(*variable))
          << '\t';
      // The value brings its own tab, so a line has four columns without values and five with
      // them.
      if (showValues) out << machine.FormatMemoryDump(*variable) << '\t';
      out << variable->description << std::endl;
    }
  }
  return true;
}

namespace {

// Unit `number` (from 1) of the machine's Interface 1; none, with a warning
// in the log, when there is no interface or no such unit.
const MicrodriveUnit* GetMicrodriveUnit(Machine& machine, std::uint32_t number) {
  MachinePeripheral* interface1 = machine.GetPeripheral(PeripheralType::zx_if1);
  const MicrodriveUnits* device = interface1 ? interface1->GetMicrodriveUnits() : nullptr;
  if (device == nullptr) {
    GlimmyLog::Instance().Log(1, "[CLI ] No Interface 1 present");
    return nullptr;
  }
  const MicrodriveUnit* unit = device->GetUnit(number);
  if (unit == nullptr) GlimmyLog::Instance().Log(1, "[CLI ] No Microdrive unit: #" + std::to_string(number));
  return unit;
}

}  // namespace

std::string GetTapeFileTypeName(std::uint8_t type) {
  static constexpr std::array<const char*, 4> kNames{"Program", "Number Array", "Character Array", "Bytes"};
  // The type is the index into the names: 0 gives "Program", 3 gives "Bytes", and 4 is the first
  // to fall through to "<FileType #4>".
  if (type < kNames.size()) return kNames[type];
  return "<FileType #" + std::to_string(type) + ">";
}

bool ListMicrodriveCart(Machine& machine, std::uint32_t number) {
  const MicrodriveUnit* unit = GetMicrodriveUnit(machine, number);
  if (unit == nullptr) return false;
  if (!unit->IsCartridgePresent()) {
    GlimmyLog::Instance().Log(1, "[CLIM] No cartridge inserted in Microdrive #" + std::to_string(number));
    return false;
  }
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit->GetCatalogue(catalogue);
  std::ostream& out = *Console().out;
  // Names come from the cartridge: printed terminal-safe.
  const auto safe = [](const std::string& text) { return platform::ConsoleSafeText(text); };
  out << fmt::format("Cartridge name: {}, contains {} files.\n", safe(unit->GetVolumeName()), catalogue.size());
  // Zero is a real line number or address and prints as "0"; only an absent value prints as "n/a".
  const auto optional = [](const std::optional<std::uint16_t>& value) {
    return value ? std::to_string(*value) : std::string("n/a");
  };
  for (const MicrodriveCatalogueEntry& entry : catalogue) {
    out << fmt::format("Filename: {:12s} Type: {:12s} Size: {:6d}  Autorun LINE: {:5s}  Load Address: {}\n",
                       safe(entry.filename), GetTapeFileTypeName(entry.type), entry.length,
                       optional(entry.autorun_line), optional(entry.load_address));
  }
  // The lines above end in a plain newline, which doesn't flush, so the whole catalogue is flushed
  // once here.
  out << std::flush;
  return true;
}
