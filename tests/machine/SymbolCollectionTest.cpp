// The host's labels: the program's symbol files, the ROM slots and the
// machine's system variables, by name and by place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DebuggerTestSupport.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"

namespace {

using debugtest::DebugHost;
using debugtest::DebugMachine;
using debugtest::MakeBreakpoint;

// These tests check how labels resolve to places and places back to names when program symbol
// files, system variables and settings overlap. Each test writes small symbol files, loads them
// through the host's collection, and then asks through Find and Name, which turn a bool and an
// output argument into an optional. The collection belongs to the host, so changes to the settings
// or the attached peripherals show in the next lookup without loading again. SetUp fixes the two
// settings that the expectations depend on.
class SymbolCollectionTest : public debugtest::DebuggerTest {
 protected:
  void SetUp() override {
    settings.DebuggerExposeSysVars = true;
    settings.DebuggerLogLevel = 0;
  }

  std::optional<PageDescriptor> Find(const std::string& label) {
    PageDescriptor where;
    if (!symbols.FindSymbol(label, where)) return std::nullopt;
    return where;
  }
  std::optional<std::string> Name(const PageDescriptor& where) {
    std::string name;
    if (!symbols.FindName(where, name)) return std::nullopt;
    return name;
  }

  SymbolCollection& symbols = host.symbols;
};

TEST_F(SymbolCollectionTest, ProgramLabelsBeforeSystemVariables) {
  // The 128K machine has the 128K and the 48K tables.
  EXPECT_EQ(Find("ERR_NR"), (PageDescriptor{0x5C3A, RAMPage::any, ROMPage::any}));
  EXPECT_EQ(Find("BANK_M"), (PageDescriptor{0x5B5C, RAMPage::any, ROMPage::any}));
  EXPECT_FALSE(Find("VECTOR"));
  EXPECT_FALSE(Find(""));

  // The paged form gives a bank and an offset in it: 02:0123 is offset 0x0123 of bank 2, which
  // sits at 0x8000, hence 0x8123. Once loaded, this ERR_NR hides the system variable of the same
  // name at 0x5C3A.
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::Automatic, Write("game.sym", "02:0123 ERR_NR\n")));
  EXPECT_EQ(symbols.GetSymbolPath(), dir / "game.sym");
  EXPECT_EQ(Find("ERR_NR"), (PageDescriptor{0x8123, RAMPage::page_2, ROMPage::any}));

  // The setting is consulted at lookup time: BANK_M disappears and no table has to be reloaded.
  settings.DebuggerExposeSysVars = false;
  EXPECT_FALSE(Find("BANK_M"));
  settings.DebuggerExposeSysVars = true;

  // With Interface 1 attached its variables join the others.
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true));
  EXPECT_EQ(Find("VECTOR"), (PageDescriptor{0x5CB7, RAMPage::any, ROMPage::any}));
  EXPECT_EQ(Find("FRAMES"), (PageDescriptor{0x5C78, RAMPage::any, ROMPage::any}));
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, false));
  EXPECT_FALSE(Find("VECTOR"));
}

TEST_F(SymbolCollectionTest, NamesByPlace) {
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::Automatic,
                                  Write("game.sym", "02:0123 LOOP\n:4000 SCREEN\n:5C3A MYERR\n")));
  // Each row is a query and the name expected for it. A label stored with a page needs that same
  // page, while one stored without a page answers for page 5 and for no page alike.
  const struct {
    PageDescriptor where;
    std::optional<std::string> name;
  } cases[] = {
      {{0x8123, RAMPage::page_2, ROMPage::any}, "LOOP"},
      {{0x8123, RAMPage::any, ROMPage::any}, std::nullopt},      // stored with its page
      {{0x8123, RAMPage::page_7, ROMPage::any}, std::nullopt},
      {{0x4000, RAMPage::page_5, ROMPage::any}, "SCREEN"},      // stored for any page
      {{0x4000, RAMPage::any, ROMPage::any}, "SCREEN"},
      {{0x5C3A, RAMPage::page_5, ROMPage::any}, "MYERR"},       // the program's before the system's
      {{0x5C78, RAMPage::page_5, ROMPage::any}, "FRAMES"},
      {{0x5C78, RAMPage::any, ROMPage::any}, std::nullopt},     // system variables need a page
      {{0x0038, RAMPage::any, ROMPage::zx_128k_1}, std::nullopt},  // nothing fills the ROM slots
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Name(c.where), c.name) << c.where.address << " " << static_cast<int>(c.where.ramPage);
  }
  std::string name;
  // The exact search does not fall back to the entry without a page, so SCREEN, which FindName
  // gives for this same place, is not found here.
  EXPECT_FALSE(symbols.FindNameExact({0x4000, RAMPage::page_5, ROMPage::any}, name));
  EXPECT_FALSE(symbols.FindNameExact({0x4000, RAMPage::any, static_cast<ROMPage>(21)}, name));
  settings.DebuggerExposeSysVars = false;
  EXPECT_EQ(Name({0x5C78, RAMPage::page_5, ROMPage::any}), std::nullopt);
}

TEST_F(SymbolCollectionTest, LoadsAddUpUntilTheHostEmptiesTheSlot) {
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::SjAsmPlus, Write("a.sym", "ONE: EQU 0x00008000\n")));
  EXPECT_TRUE(Find("ONE"));
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::SjAsmPlus, Write("b.sym", "TWO: EQU 0x00009000\n")));
  EXPECT_TRUE(Find("ONE"));
  EXPECT_TRUE(Find("TWO"));
  // A failed load still replaces the remembered path, so GetSymbolPath tells which file was tried
  // last, not which one supplied the labels.
  EXPECT_FALSE(symbols.LoadSymbols(AssemblerImportType::Automatic, Write("c.sym", "?")));
  EXPECT_EQ(symbols.GetSymbolPath(), dir / "c.sym");

  ASSERT_TRUE(symbols.LoadListing(AssemblerImportType::Automatic, Write("a.lst", "")));
  EXPECT_EQ(symbols.GetListingPath(), dir / "a.lst");
  // Loading never empties the slot by itself; clearing its reader is what drops labels gathered
  // over several loads.
  symbols.GetReader(SymbolCollection::kProgramSlot)->Clear();
  EXPECT_FALSE(Find("ONE"));
  EXPECT_EQ(symbols.GetReader(0), nullptr);
  EXPECT_EQ(symbols.GetReader(99), nullptr);
}

TEST_F(SymbolCollectionTest, LoadsAreTimedWhenTheDebuggerLogAsks) {
  settings.DebuggerLogLevel = 1;
  const auto path = Write("a.sym", "ONE: EQU 0x00008000\n");
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::Automatic, path));
  const std::string prefix = "[TIMR] SymbolCollection::LoadSymbols from " + path.string() + " took ";
  // Just the start of the line is compared, because the time after "took" differs from run to run.
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                          [&](const scripttest::LogLine& l) { return l.text.rfind(prefix, 0) == 0; }));
}

TEST_F(SymbolCollectionTest, BreakpointsAreDescribedWithTheirLabel) {
  settings.DebuggerResolveInHex = true;
  ASSERT_TRUE(symbols.LoadSymbols(AssemblerImportType::Automatic, Write("game.sym", "02:0123 LOOP\n")));
  Machine::Breakpoint breakpoint = MakeBreakpoint(MachineBreakpointType::op_read, 0x8123);
  breakpoint.id = 3;
  breakpoint.address.ramPage = RAMPage::page_2;
  EXPECT_EQ(machine.DescribeBreakpoint(breakpoint), "[3] Op-Code Read RAM02:$8123 (LOOP)");
  // A port number is not a memory place: with the same address and page, the text loses both the
  // bank and the label.
  breakpoint.type = ToBits(MachineBreakpointType::port_read);
  EXPECT_EQ(machine.DescribeBreakpoint(breakpoint), "[3] Port Read $8123");
}

}  // namespace
