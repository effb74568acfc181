// Jupiter Ace tapes: the ROM's save and load go through traps on its tape
// routines, a tape opened for auto-loading types the load command that fits
// its first header, and a dictionary saved from one Ace loads into another.
#include <gtest/gtest.h>

#include "foundation/DataSource.h"
#include "models/JupiterDeckHost.h"
#include "models/JupiterTestSupport.h"
#include "support/TestData.h"
#include "tape/TapeImageWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

#define REQUIRE_ACE_ROM() GLIM_REQUIRE_SHARED_FILE(aceROM, "roms/ace.rom")

std::shared_ptr<DataSource> MemorySource(const Bytes& bytes, const std::string& name) {
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(bytes, name);
  return source;
}

// A 26-byte Ace header record (type, ten name bytes, length, start, the
// rest zero) followed by its checksum, as the ROM saves it.
Bytes AceHeader(std::uint8_t type, const std::string& name) {
  Bytes header(25, 0x20);
  header[0] = type;
  std::fill(header.begin() + 1, header.begin() + 11, ' ');
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(name.size(), 10)),
            header.begin() + 1);
  std::uint8_t sum = 0;
  for (const std::uint8_t b : header) sum ^= b;
  header.push_back(sum);
  return header;
}

// A TAP image of Ace records: each is a 16-bit length and the record.
Bytes AceTAP(const std::vector<Bytes>& records) {
  Bytes tap;
  for (const Bytes& record : records) {
    tap.push_back(static_cast<std::uint8_t>(record.size()));
    tap.push_back(static_cast<std::uint8_t>(record.size() >> 8));
    tap.insert(tap.end(), record.begin(), record.end());
  }
  return tap;
}

std::string Dump(Machine& machine) {
  std::string text;
  for (const std::string& line : jupitertest::ScreenText(machine)) text += "|" + line + "|\n";
  return text;
}

// The command typed for the tape's first header: "load" and its name with
// trailing blanks removed and control characters shown as "?"; a bytes file
// (type not 0) is loaded with "0 0 bload". All ten characters of a name
// that fills its field are kept.
TEST(JupiterTape, LoadCommandFitsTheFirstHeader) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    std::string command;
  };
  const Bytes data(40, 0x55);
  const std::vector<Case> cases{
      {"dictionary", {AceHeader(0, "squares"), data}, "load squares"},
      {"bytes", {AceHeader(0x20, "screen"), data}, "0 0 bload screen"},
      {"ten characters", {AceHeader(0, "abcdefghij"), data}, "load abcdefghij"},
      {"ten blanks", {AceHeader(0, ""), data}, "load "},
      {"control character", {AceHeader(0, std::string("ab\x01" "cd", 5)), data}, "load ab?cd"},
      {"no header at all", {}, "load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jupitertest::JupiterDeckHost host;
    ASSERT_TRUE(host.CreateMachineWithDefaultPeripherals(Model::ace));
    if (!c.records.empty()) {
      ASSERT_EQ(host.deck.Load(MemorySource(AceTAP(c.records), "t.tap"), false), Status::ok);
    }
    EXPECT_EQ(host.machine->GetTapeLoadCommand(host.deck), c.command);
  }
}

// A word defined on one Ace is saved (the SAVE trap records the header and
// the dictionary block), written as a TAP image, opened for auto-loading on
// a fresh Ace (which types "load sq" itself) and runs there.
TEST(JupiterTape, SavedDictionaryLoadsIntoAFreshAce) {
  REQUIRE_ACE_ROM();
  testsupport::TempDir dir;
  const std::filesystem::path tape = dir / "sq.tap";
  {
    jupitertest::JupiterDeckHost host;
    Machine* ace = host.CreateMachineWithDefaultPeripherals(Model::ace);
    ASSERT_TRUE(ace);
    ASSERT_TRUE(jupitertest::RunFrames(*ace, 150));
    ASSERT_TRUE(jupitertest::Type(*ace, ": sq dup * ;"));
    host.deck.GetEdgeState().phase = TapePhase::recording;
    ASSERT_TRUE(jupitertest::Type(*ace, "save sq"));
    ASSERT_EQ(host.deck.GetBlockCount(), 2u) << Dump(*ace);
    const auto& header = host.deck.GetBlocks()[0].Payload<CassetteBlock::JupiterTAPBlock>();
    EXPECT_EQ(header.blockType, 0);
    EXPECT_EQ(header.GetFileName(), "sq        ");
    EXPECT_TRUE(jupitertest::ScreenContains(*ace, "save sq  OK")) << Dump(*ace);
    std::string error;
    ASSERT_EQ(SaveTapeImage(host.deck.GetImage(), tape, FileFormat::tap, error), Status::ok) << error;
  }

  jupitertest::JupiterDeckHost host;
  Machine* ace = host.CreateMachineWithDefaultPeripherals(Model::ace);
  ASSERT_TRUE(ace);
  ASSERT_TRUE(jupitertest::RunFrames(*ace, 150));
  ASSERT_EQ(host.deck.Load(MemorySource(testsupport::ReadAll(tape), "sq.tap"), true), Status::ok);
  ASSERT_EQ(host.typed, std::vector<std::string>{"load sq"});
  ace = host.machine.get();
  ASSERT_TRUE(jupitertest::RunUntilTyped(*ace, 100)) << Dump(*ace);
  ASSERT_TRUE(jupitertest::Type(*ace, "7 sq ."));
  EXPECT_TRUE(jupitertest::ScreenContains(*ace, "49  OK")) << Dump(*ace);
}

}  // namespace
