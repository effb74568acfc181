/*
 * Checks the text a machine produces from its memory and screen: the debugger's memory dump, the
 * listing of the BASIC program and variables held in memory, and the screen saved as a text file.
 * Each test builds a machine over a FakeHost, puts bytes, lines or screen text into it, and
 * compares the result with exact strings. The number base of a dump comes from a process-wide
 * setting, so tests that depend on it hold a HexGuard while they format. The listing tests replace
 * the two dump methods, so the framing is checked apart from the decoding of BASIC.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "foundation/SettingsStore.h"
#include "basic/BASICListing.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::TestMachine;

// Sets the process-wide number base for one scope. The earlier value is saved before the new one
// is written and put back by the destructor, so a test that returns early on a failed ASSERT does
// not change the base for later tests.
class HexGuard {
 public:
  explicit HexGuard(bool hex) : saved_(SettingsStore::Instance().DebuggerResolveInHex) {
    SettingsStore::Instance().DebuggerResolveInHex = hex;
  }
  ~HexGuard() { SettingsStore::Instance().DebuggerResolveInHex = saved_; }

 private:
  bool saved_;
};

// The address is 16 bits wide, so a run that goes past 0xFFFF carries on at 0x0000.
void Poke(Machine& machine, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  for (const std::uint8_t byte : bytes) machine.WriteByte(address++, byte);
}

// Every row is formatted twice from the same memory, once in decimal and once in hex, on a machine
// of its own, so bytes from one row cannot show up in the next.
TEST(MachineText, MemoryDumpOfEveryKind) {
  struct Case {
    const char* what;
    SysVarType kind;
    std::uint16_t address;
    std::uint16_t count;
    // May hold fewer bytes than the dump reads; in the row "address counted in bytes" the seven
    // bytes after 0xAA are expected as zeros.
    std::vector<std::uint8_t> bytes;
    const char* decimal;
    const char* hex;
  };
  // Words are stored low byte first: 0x34, 0x12 gives 0x1234, which is 4660. Byte dumps stop after
  // eight values and add dots when the count is larger. An address row reads a pointer and then
  // eight bytes from where it points: 0x10, 0x80 gives 0x8010, sixteen bytes after 0x8000, where
  // the 9 lies. A three-byte counter is still printed with eight hex digits, and five-byte numbers
  // look the same in both bases.
  const std::vector<Case> cases = {
      {"bytes", SysVarType::bytes, 0x8000, 3, {1, 2, 255}, "1, 2, 255", "$01, $02, $FF"},
      {"eight bytes of ten", SysVarType::bytes, 0x8000, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "1, 2, 3, 4, 5, 6, 7, 8...", "$01, $02, $03, $04, $05, $06, $07, $08..."},
      {"no bytes", SysVarType::bytes, 0x8000, 0, {}, "", ""},
      {"word across the top", SysVarType::word, 0xFFFF, 1, {0x34}, "4660", "$1234"},
      {"words", SysVarType::word, 0x8000, 2, {0x34, 0x12, 0x78, 0x56}, "4660, 22136", "$1234, $5678"},
      {"three-byte counter", SysVarType::counter3, 0x8000, 1, {0x00, 0x00, 0x01}, "65536", "$00010000"},
      {"four-byte counter", SysVarType::counter4, 0x8000, 1, {0x01, 0x00, 0x00, 0x80}, "2147483649",
       "$80000001"},
      {"address", SysVarType::address, 0x8000, 1, {0x10, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7,
                                                    6, 5, 4, 3, 2, 1},
       "32784 -> 9, 8, 7, 6, 5, 4, 3, 2", "$8010 -> $09, $08, $07, $06, $05, $04, $03, $02"},
      {"address counted in bytes", SysVarType::address_byte, 0x8000, 4, {0x02, 0x80, 0xAA},
       "32770 -> 170, 0, 0, 0, 0, 0, 0, 0", "$8002 -> $AA, $00, $00, $00, $00, $00, $00, $00"},
      {"five-byte numbers", SysVarType::number5, 0x8000, 2, {0, 0, 10, 0, 0, 0x81, 0, 0, 0, 0}, "10, 1.000000",
       "10, 1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    TestMachine machine(host, Layout::flat);
    // Serves the row "word across the top": its low byte 0x34 is at 0xFFFF and its high byte is
    // taken from address 0, giving 0x1234.
    machine.WriteByte(0x0000, 0x12);
    Poke(machine, c.address, c.bytes);
    const SysVar variable{"V", c.address, c.count, c.kind, ""};
    {
      HexGuard decimal(false);
      EXPECT_EQ(machine.FormatMemoryDump(variable), c.decimal);
    }
    HexGuard hex(true);
    EXPECT_EQ(machine.FormatMemoryDump(variable), c.hex);
  }
}

// The pointer bytes 0xFE, 0xFF give 0xFFFE, so two of the eight bytes come from the top of memory
// and the other six from 0x0000 onwards.
TEST(MachineText, APointerNearTheTopReadsOnFromAddressZero) {
  HexGuard hex(true);
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  Poke(machine, 0x8000, {0xFE, 0xFF});
  Poke(machine, 0xFFFE, {0xA1, 0xA2});
  Poke(machine, 0x0000, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6});
  EXPECT_EQ(machine.FormatMemoryDump({"P", 0x8000, 1, SysVarType::address, ""}),
            "$FFFE -> $A1, $A2, $B1, $B2, $B3, $B4, $B5, $B6");
}

TEST(MachineText, MemoryDumpReadsWhatTheCPUSees) {
  HexGuard hex(true);
  FakeHost host;
  TestMachine machine(host, Layout::spectrum48);
  // ROM: the test machine's 48K ROM is filled with 0xF3.
  EXPECT_EQ(machine.FormatMemoryDump({"R", 0x0010, 2, SysVarType::bytes, ""}), "$F3, $F3");
}

// A machine with a program and variables in memory, and results to report.
class ListingMachine final : public TestMachine {
 public:
  explicit ListingMachine(FakeHost& host) : TestMachine(host, Layout::flat) {}
  // The lines are handed over whatever the status says, so a test can have a dump that fails after
  // delivering part of its output.
  Status DumpBASICArea(std::vector<BASICLine>& lines) override {
    lines.insert(lines.end(), program.begin(), program.end());
    return programStatus;
  }
  Status DumpBASICVariables(std::vector<std::pair<std::string, std::string>>& out) override {
    out.insert(out.end(), variables.begin(), variables.end());
    return variablesStatus;
  }
  std::vector<BASICLine> program;
  std::vector<std::pair<std::string, std::string>> variables;
  Status programStatus = Status::ok;
  Status variablesStatus = Status::ok;
};

TEST(MachineText, BASICInMemoryIsFramedAsOneBlock) {
  FakeHost host;
  {
    TestMachine machine(host, Layout::flat);
    BASICListing listing;
    // The plain test machine has no BASIC dump to offer, yet the header and footer are filled in,
    // so a caller can print the frame even when the status is not ok.
    EXPECT_EQ(machine.ListBASICInMemory(listing, false), Status::unsupported);
    EXPECT_EQ(listing.header, "--- Start ZX Spectrum 48k BASIC In Memory ---");
    EXPECT_EQ(listing.footer, "--- End ZX Spectrum 48k BASIC In Memory ---");
    EXPECT_TRUE(listing.blocks.empty()) << "nothing listed, nothing added";
    // The second argument asks for a block even when there is nothing to put in it. The same
    // listing is used again, and as the first call added no block, the count of one belongs to
    // this call.
    EXPECT_EQ(machine.ListBASICInMemory(listing, true), Status::unsupported);
    EXPECT_EQ(listing.blocks.size(), 1u) << "an empty block when asked for";
  }
  {
    TestMachine machine(host, Layout::flat, Model::zx81);
    BASICListing listing;
    // Only the machine name in the header matters here, so the status is not looked at.
    machine.ListBASICInMemory(listing, false);
    EXPECT_EQ(listing.header, "--- Start ZX81 BASIC In Memory ---");
  }

  struct Case {
    Status program;
    Status variables;
    bool lines;
    bool vars;
    Status result;
    std::size_t blocks;
  };
  // A block appears when there are lines or variables, whatever the statuses are. When both dumps
  // fail, the program's status is returned: bad_param with unsupported gives bad_param. When only
  // the variables fail, their status is returned and the program lines stay in the block.
  const Case cases[] = {
      {Status::ok, Status::ok, true, true, Status::ok, 1},
      {Status::ok, Status::ok, false, false, Status::ok, 0},
      {Status::ok, Status::ok, false, true, Status::ok, 1},
      {Status::bad_param, Status::unsupported, true, false, Status::bad_param, 1},  // the program's first
      {Status::ok, Status::bad_param, true, false, Status::bad_param, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.program) << "/" << static_cast<int>(c.variables) << " "
                                    << c.lines << c.vars);
    ListingMachine machine(host);
    machine.programStatus = c.program;
    machine.variablesStatus = c.variables;
    if (c.lines) machine.program = {{10, "  10 PRINT 1"}, {20, "  20 GO TO 10"}};
    if (c.vars) machine.variables = {{"a", "1"}};
    BASICListing listing;
    EXPECT_EQ(machine.ListBASICInMemory(listing, false), c.result);
    // This has to be an ASSERT, because the checks below index blocks[0].
    ASSERT_EQ(listing.blocks.size(), c.blocks);
    if (c.blocks == 1) {
      EXPECT_EQ(listing.blocks[0].programLines.size(), c.lines ? 2u : 0u);
      EXPECT_EQ(listing.blocks[0].variableLines.size(), c.vars ? 1u : 0u);
    }
  }
}

TEST(MachineText, ScreenTextIsSavedWithCRLF) {
  testsupport::TempDir dir;
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  machine.screenText = {"HELLO", "", " 2"};
  const std::filesystem::path path = dir / "screen.txt";
  // The old content is 15 bytes and the new text 13, so a save that wrote over the start without
  // cutting the file would leave two old bytes at the end.
  testsupport::WriteAll(path, {'o', 'l', 'd', ' ', 't', 'e', 'x', 't', ' ', 'l', 'o', 'n', 'g', 'e', 'r'});
  ASSERT_EQ(machine.SaveScreenAsText(path), Status::ok);
  const std::string expected = "HELLO\r\n\r\n 2\r\n";
  EXPECT_EQ(testsupport::ReadAll(path), std::vector<std::uint8_t>(expected.begin(), expected.end()));

  // A screen with no lines still succeeds and replaces the earlier text with an empty file.
  machine.screenText.clear();
  ASSERT_EQ(machine.SaveScreenAsText(path), Status::ok);
  EXPECT_TRUE(testsupport::ReadAll(path).empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(MachineText, ScreenTextThatCannotBeSavedLeavesNoFile) {
  testsupport::TempDir dir;
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  machine.screenText = {"HELLO"};
  // The parent folder does not exist, and saving reports an error without creating it; the count
  // of entries at the end of the test would show it.
  EXPECT_EQ(machine.SaveScreenAsText(dir / "missing" / "screen.txt"), Status::error_saving_file);
  // A folder in the file's place cannot be replaced.
  std::filesystem::create_directory(dir / "taken");
  EXPECT_EQ(machine.SaveScreenAsText(dir / "taken"), Status::error_saving_file);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  // The one entry is the folder "taken", so neither failed save left a partial or temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
